// Local database client: start-up, the serial write queue and transactional
// changes. Every request goes to "/api/database", through the host in
// desktop mode and over HTTP to the page's own origin in browser mode.

const DATABASE_PATH = '/api/database';
const DATABASE_CONNECTING_TEXT = 'جارٍ الاتصال بقاعدة البيانات المحلية...';

// The hosts refuse a body above this many UTF-8 bytes before the service sees
// it. The page checks too, so the toast says why in desktop mode as well, where
// a host's refusal arrives as a bare rejection.
const MAX_REQUEST_BODY_BYTES = 256 * 1024 * 1024;
const BODY_TOO_LARGE_TEXT = 'البيانات أكبر من الحد الذي يمكن حفظه (256 ميغابايت)، ولم يُحفظ شيء.';

function exceedsBodyCeiling(body) {
  // A UTF-16 unit takes one to three UTF-8 bytes: only the band between needs counting.
  if (body.length * 3 <= MAX_REQUEST_BODY_BYTES) return false;
  if (body.length > MAX_REQUEST_BODY_BYTES) return true;
  return new TextEncoder().encode(body).length > MAX_REQUEST_BODY_BYTES;
}

// Chromium sends a long text about twice as fast from a Blob as from a string;
// the bytes on the wire are the same (both carry the text as UTF-8).
const BLOB_BODY_MIN_LENGTH = 1 << 20;

function browserFetch(path, options) {
  const { body } = options;
  if (typeof body !== 'string' || body.length < BLOB_BODY_MIN_LENGTH) return fetch(path, options);
  const headers = new Headers(options.headers);
  // A Blob without a type would send no Content-Type where the string sent one.
  const type = headers.get('Content-Type') || 'text/plain;charset=UTF-8';
  return fetch(path, { ...options, body: new Blob([body], { type }) });
}

// Database requests begun and not answered yet: closing the program waits
// for them, and closing the tab asks first, so a confirmed sale is not cut off.
let databaseRequestsOnTheWay = 0;
// Set once the program is ending: no request starts from then on.
let programEnding = false;
const PROGRAM_ENDING_TEXT = 'جارٍ حفظ البيانات قبل إغلاق البرنامج...';
const PROGRAM_ENDING_REFUSAL_TEXT = 'البرنامج قيد الإغلاق؛ لم يُرسل الطلب.';

// A request that failed while the program was ending, or whose failure was
// still on screen when it began to: after a window's close the program then
// stays, with the failure on the page.
let databaseEndFailed = false;
let lastDatabaseFailureAt = 0;

// `send` fails by throwing, by answering false, or with a refused answer.
async function countedOnTheWay(send) {
  databaseRequestsOnTheWay += 1;
  let failed = true;
  try {
    const result = await send();
    failed = result === false || (result instanceof Response && !result.ok);
    return result;
  } finally {
    databaseRequestsOnTheWay -= 1;
    // A start-up's failure stays on its own screen, and loses nothing.
    if (failed && databaseReady) {
      lastDatabaseFailureAt = Date.now();
      if (programEnding) databaseEndFailed = true;
    }
  }
}

function applicationFetch(path, options = {}) {
  if (programEnding) return Promise.reject(new Error(PROGRAM_ENDING_REFUSAL_TEXT));
  return countedOnTheWay(() => sendDatabaseRequest(path, options));
}

// Called by the desktop program when it is asked to end (its window closed,
// a signal, a shutdown): it waits while this answers more than 0. Requests
// already begun go on, saving's message covers the page while they do, and
// none starts. `keepOnFailure` (a window's close): once none is on its way and
// one of them failed, the end is called off and -1 answered; the failure
// stays on the page, which works on, and a further close ends the program.
function endDatabaseRequests(keepOnFailure = false) {
  if (!programEnding) databaseEndFailed = Date.now() - lastDatabaseFailureAt < TOAST_SHOWN_MS;
  programEnding = true;
  if (keepOnFailure && databaseEndFailed && databaseRequestsOnTheWay === 0) {
    // Seen now: a further close ends the program.
    programEnding = false;
    databaseEndFailed = false;
    lastDatabaseFailureAt = 0;
    setDatabaseOverlayVisible(false);
    return -1;
  }
  if (databaseRequestsOnTheWay > 0) {
    setDatabaseLoading(PROGRAM_ENDING_TEXT);
    setDatabaseOverlayVisible(true);
  }
  return databaseRequestsOnTheWay;
}

// In a browser tab, leaving with a request on its way asks first, with the browser's own prompt.
function askBeforeLeavingWhileSaving(event) {
  if (isDesktopMode() || databaseRequestsOnTheWay === 0) return;
  event.preventDefault();
  event.returnValue = '';
}

async function sendDatabaseRequest(path, options) {
  if (!isDesktopMode()) return browserFetch(path, options);
  const body = options.body === undefined || options.body === null || options.body === '' ? null : options.body;
  const method = options.method || 'GET';
  const bridge = window.desktopBridge;
  // The program's own bridge carries a whole state as bytes; any other goes by its command.
  const result = typeof bridge.request === 'function'
    ? await bridge.request(path, method, body)
    : await bridge.invoke('desktop_request', { path, method, body });
  const status = result && result.status !== undefined ? result.status : 200;
  // Read like a fetch answer in both modes; a status outside 200..599 throws here.
  const response = new Response('', { status, headers: { 'Content-Type': 'application/json' } });
  // The bridge has parsed the answer already: a whole state is not written out and read again.
  const answer = result ? result.body : undefined;
  response.json = () => (answer === undefined
    ? Promise.reject(new SyntaxError('Unexpected end of JSON input'))
    : Promise.resolve(answer));
  response.text = () => Promise.resolve(answer === undefined ? '' : JSON.stringify(answer));
  return response;
}

async function readJsonBody(response) {
  try {
    return await response.json();
  } catch {
    return null;
  }
}

function serviceErrorText(body, fallback) {
  return body && typeof body === 'object' && typeof body.error === 'string' && body.error ? body.error : fallback;
}

function setDatabaseLoading(message, isError = false) {
  const icon = document.getElementById('database-loading-icon');
  const text = document.getElementById('database-loading-message');
  const retry = document.getElementById('database-retry');
  if (icon) {
    icon.classList.toggle('fa-database', !isError);
    icon.classList.toggle('text-amber-400', !isError);
    icon.classList.toggle('fa-triangle-exclamation', isError);
    icon.classList.toggle('text-rose-400', isError);
  }
  if (text) text.textContent = message;
  if (retry) retry.classList.toggle('hidden', !isError);
}

function setDatabaseOverlayVisible(visible) {
  const overlay = document.getElementById('database-loading');
  if (!overlay) return;
  overlay.classList.toggle('hidden', !visible);
  overlay.classList.toggle('flex', visible);
}

// The old browser-stored copy from before the local database service.
function readLegacyState() {
  const legacy = { raw: null, parsed: false, value: undefined, error: null };
  try {
    legacy.raw = localStorage.getItem(STORAGE_KEY);
    if (legacy.raw) {
      legacy.value = JSON.parse(legacy.raw);
      legacy.parsed = true;
      if (!isValidApplicationState(legacy.value)) throw new Error('البيانات القديمة لا تطابق بنية قاعدة التطبيق.');
    }
  } catch (error) {
    legacy.error = error;
  }
  return legacy;
}

async function createFirstState(seed) {
  const response = await applicationFetch(DATABASE_PATH, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ initialize: true, data: seed }),
  });
  const answer = await readJsonBody(response);
  if (!response.ok) throw new Error(serviceErrorText(answer, 'تعذر نقل البيانات إلى SQLite.'));
  return answer && typeof answer === 'object' ? answer : {};
}

function showFirstScreen(state) {
  if (state.setupPending === true) {
    document.getElementById('setup-screen').classList.remove('hidden');
    if (typeof renderSetup === 'function') renderSetup();
    return;
  }
  document.getElementById('login-screen').classList.remove('hidden');
  if (typeof initLoginScreen === 'function') initLoginScreen();
  if (typeof restoreLoginSession === 'function') restoreLoginSession();
}

async function initializeDatabase() {
  try {
    setDatabaseOverlayVisible(true);
    setDatabaseLoading(DATABASE_CONNECTING_TEXT);

    const loadResponse = await applicationFetch(DATABASE_PATH, { method: 'GET', cache: 'no-store' });
    const loaded = await loadResponse.json();
    if (!loadResponse.ok) throw new Error(serviceErrorText(loaded, 'تعذر قراءة قاعدة البيانات.'));

    const legacy = readLegacyState();
    let state = loaded && typeof loaded === 'object' ? loaded.data : undefined;
    let conflict = false;
    if (state === null) {
      if (legacy.error) throw legacy.error;
      const seed = legacy.parsed ? legacy.value : cloneDefaultDB();
      const created = await createFirstState(seed);
      state = created.data;
      conflict = created.created !== true && legacy.parsed && JSON.stringify(legacy.value) !== JSON.stringify(state);
    } else if (legacy.parsed) {
      conflict = JSON.stringify(legacy.value) !== JSON.stringify(state);
    } else if (legacy.error) {
      conflict = true;
    }

    if (!isValidApplicationState(state)) throw new Error('قاعدة SQLite تحتوي بيانات غير صالحة.');
    db = normalizeApplicationState(fillMissingStateMembers(state));
    applyAppLanguage(db.settings ? db.settings.language : 'ar');

    if (db.setupPending === true && db.clearClientData === true) {
      // Runs once per browser profile: the marker is never removed.
      if (localStorage.getItem(CLEAR_APPLIED_KEY) !== '1') {
        localStorage.removeItem(STORAGE_KEY);
        sessionStorage.removeItem(LOGIN_SESSION_KEY);
        localStorage.setItem(CLEAR_APPLIED_KEY, '1');
      }
      conflict = false;
    }

    databaseReady = true;
    // A differing copy stays in the browser untouched.
    if (legacy.raw && !conflict) localStorage.removeItem(STORAGE_KEY);
    setDatabaseOverlayVisible(false);
    showFirstScreen(db);
    if (conflict) showToast('تم اعتماد SQLite مع الاحتفاظ بالبيانات القديمة في هذا المتصفح دون استبدالها.', 'warning');
  } catch (error) {
    console.error('تعذر تهيئة قاعدة SQLite:', error);
    setDatabaseOverlayVisible(true);
    setDatabaseLoading(errorMessage(error, 'تعذر الاتصال بقاعدة البيانات المحلية.'), true);
  }
}

function refreshHeaderIndicators() {
  updateShiftHeaderUI();
  updateNotificationBadge();
  updateHeldBadge();
}

async function writeDatabaseSnapshot(body) {
  if (exceedsBodyCeiling(body)) throw new Error(BODY_TOO_LARGE_TEXT);
  // Counted by saveDB, and sent even once the program is ending: it was begun before.
  const response = await sendDatabaseRequest(DATABASE_PATH, {
    method: 'PUT',
    headers: { 'Content-Type': 'application/json' },
    body,
  });
  const answer = await readJsonBody(response);
  if (!response.ok) throw new Error(serviceErrorText(answer, 'تعذر حفظ قاعدة البيانات.'));
  if (!answer || answer.success !== true) throw new Error('لم تؤكد قاعدة البيانات حفظ التغييرات.');
  return true;
}

function reportSaveFailure(error) {
  console.error('تعذر حفظ البيانات في SQLite:', error);
  showToast(escapeAttr(errorMessage(error, 'تعذر حفظ البيانات في SQLite.')), 'error');
  return false;
}

// `begunBeforeEnd`: part of work counted as on its way since before the
// program began to end (an import whose file was being read), so still sent.
function saveDB(operation = 'save', begunBeforeEnd = false) {
  refreshHeaderIndicators();
  if (!databaseReady) {
    showToast('قاعدة البيانات غير جاهزة؛ لم يتم حفظ التغييرات.', 'error');
    return Promise.resolve(false);
  }
  if (programEnding && !begunBeforeEnd) return Promise.resolve(reportSaveFailure(new Error(PROGRAM_ENDING_REFUSAL_TEXT)));
  let snapshot;
  try {
    snapshot = JSON.stringify(db);
  } catch (error) {
    console.error('تعذر تجهيز بيانات SQLite للحفظ:', error);
    showToast('تعذر تجهيز البيانات للحفظ.', 'error');
    return Promise.resolve(false);
  }
  // The snapshot is taken now: later changes go out with a later call.
  const body = '{"data":' + snapshot + ',"operation":' + JSON.stringify(operation) + '}';
  // Counted from now, while it waits its turn too: the program's end waits for it.
  const previous = databaseSaveQueue;
  databaseSaveQueue = countedOnTheWay(() => previous.catch(() => false).then(() => writeDatabaseSnapshot(body)))
    .catch(reportSaveFailure);
  return databaseSaveQueue;
}

function setShellInert(inert) {
  for (const id of ['main-app', 'modal-backdrop', 'quick-nav-fab']) {
    const element = document.getElementById(id);
    if (element) element.inert = inert;
  }
}

async function commitDatabaseChange(change, operation = 'save') {
  if (databaseChangePending) return false;
  databaseChangePending = true;
  setShellInert(true);
  try {
    await databaseSaveQueue;
    // Kept as text and parsed only when it is needed: most changes save.
    let rollback = null;
    let saved = false;
    try {
      rollback = JSON.stringify(db);
      change();
      saved = await saveDB(operation);
    } catch (error) {
      console.error('تعذر تنفيذ العملية:', error);
      showToast('تعذر تنفيذ العملية؛ لم تُحفظ التغييرات.', 'error');
    }
    if (saved === true) return true;
    if (rollback !== null) db = JSON.parse(rollback);
    if (currentUser && Array.isArray(db.users)) {
      const restored = db.users.find((user) => user && user.id === currentUser.id);
      if (restored) currentUser = restored;
    }
    refreshHeaderIndicators();
    return false;
  } finally {
    setShellInert(false);
    databaseChangePending = false;
  }
}
