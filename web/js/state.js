// Application state: the one object `db`, its defaults and the page-wide
// variables that several screens share.

const STORAGE_KEY = 'sorvel_dorovavi_db_v1';
const CLEAR_APPLIED_KEY = 'sorvel_dorovavi_clear_applied';
const LOGIN_SESSION_KEY = 'sorvel_dorovavi_login_user';

const defaultDB = Object.freeze({
  setupPending: true,
  settings: Object.freeze({ storeName: '', currency: 'د.ج', language: 'ar', defaultDeliveryFee: 0 }),
  users: Object.freeze([]),
  printers: Object.freeze([]),
  categories: Object.freeze([]),
  products: Object.freeze([]),
  addons: Object.freeze([]),
  tables: Object.freeze([]),
  drivers: Object.freeze([]),
  currentShift: Object.freeze({ isOpen: false }),
  pastShifts: Object.freeze([]),
  orders: Object.freeze([]),
});

function cloneDefaultDB() {
  return JSON.parse(JSON.stringify(defaultDB));
}

// Shared variables are declared with `var` so that a screen file which also
// declares one of them (with `var`) does not break the concatenated script.
var db = cloneDefaultDB();
var currentUser = null;
var loginSessionStored = false;
var selectedLoginUserId = null;
var enteredPin = '';
var databaseReady = false;
var databaseSaveQueue = Promise.resolve(true);
var databaseChangePending = false;

function isPlainRecord(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function isValidApplicationState(data) {
  return isPlainRecord(data) && Array.isArray(data.products) && Array.isArray(data.users);
}

function normalizeApplicationState(data) {
  if (!Array.isArray(data.addons)) data.addons = [];
  if (Array.isArray(data.products)) {
    for (const product of data.products) {
      if (isPlainRecord(product) && !Array.isArray(product.addonIds)) product.addonIds = [];
    }
  }
  return data;
}

// Every screen reads settings, currentShift and the lists without checking
// them; a stored state that lacks one (or holds the wrong kind of value) gets
// the default for that member only. Members that are present and usable stay;
// `setupPending` is left alone (absent means setup is done).
function fillMissingStateMembers(data) {
  const defaults = cloneDefaultDB();
  for (const key of Object.keys(defaults)) {
    const fallback = defaults[key];
    const value = data[key];
    if (Array.isArray(fallback)) {
      if (!Array.isArray(value)) data[key] = fallback;
    } else if (isPlainRecord(fallback)) {
      if (!isPlainRecord(value)) data[key] = fallback;
      else for (const inner of Object.keys(fallback)) if (!(inner in value)) value[inner] = fallback[inner];
    }
  }
  return data;
}

const ORDER_MODE_LABELS = { takeaway: 'سفري', delivery: 'توصيل', dinein: 'طاولة' };

// A stored amount as a finite number; anything else counts as 0.
function finiteAmount(value) {
  const number = Number(value);
  return Number.isFinite(number) ? number : 0;
}

// The usable records of one list of the state; a missing list or a stray
// non-record entry is left out rather than breaking a screen.
function stateRecords(name) {
  return Array.isArray(db[name]) ? db[name].filter(isPlainRecord) : [];
}

function tracksStock(product) {
  return !product || product.trackStock !== false;
}
