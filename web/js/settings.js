// Settings screen: the general settings and the print stations, each bound
// in desktop mode to one of the machine's printers as the host lists them.

const PR_CASHIER_ID = 'pr_cashier';
const STATION_NOT_FOUND_TEXT = 'تعذر العثور على القسم المطلوب.';
const PRINTERS_LOADING_TEXT = 'جارٍ تحميل الطابعات...';
const PRINTERS_FAILED_TEXT = 'تعذر تحميل الطابعات';
const SETTINGS_FIELD_CLASSES = 'w-full px-4 py-3 rounded-xl bg-slate-800 border border-slate-700 text-white focus:border-amber-500 outline-none';

function storedStations() {
  return stateRecords('printers');
}

function findPrintStation(id) {
  return storedStations().find((station) => station.id === id) || null;
}

// The cashier station's own name and section, shown until the owner types others.
const STATION_DEFAULT_TEXTS = Object.freeze({ [PR_CASHIER_ID]: Object.freeze({ name: 'الكاشير', station: 'إيصال الزبون' }) });

function impliedCashierStation() {
  return { id: PR_CASHIER_ID, ...STATION_DEFAULT_TEXTS[PR_CASHIER_ID] };
}

// As with the receipt's texts: a name or section still equal to its default is
// the program's own and reads in the page's language, saved or not; only what
// the owner typed is shown as typed.
function isDefaultStationText(station, key) {
  if (station.implied) return true;
  const defaults = STATION_DEFAULT_TEXTS[station.id];
  return Boolean(defaults) && station[key] === defaults[key];
}

// For markup: a default is left to the page's live translation.
function stationTextHtml(station, key) {
  const own = isDefaultStationText(station, key) ? '' : ' data-no-translate';
  return `<span${own}>${escapeAttr(station[key] || '')}</span>`;
}

// For a field or an option, which the live translation does not reach.
function stationText(station, key) {
  const text = station[key] || '';
  return isDefaultStationText(station, key) ? translateUiText(text) : text;
}

// A field left at the default as the form showed it stays the default.
function typedStationText(id, key, typed) {
  const defaults = STATION_DEFAULT_TEXTS[id];
  if (defaults && (typed === defaults[key] || typed === translateUiText(defaults[key]))) return defaults[key];
  return typed;
}

// Any id survives the trip through an inline handler: URL-encoded, with the
// apostrophe that encodeURIComponent leaves alone encoded too.
function encodedStationArg(id) {
  return `decodeURIComponent('${encodeURIComponent(String(id)).replace(/'/g, '%27')}')`;
}

function setSettingsField(id, value) {
  const element = document.getElementById(id);
  if (element) element.value = value;
}

function stationEntryHtml(station) {
  const desktop = isDesktopMode();
  const arg = encodedStationArg(station.id);
  let printerLine = '';
  if (desktop) {
    printerLine = station.systemPrinter
      ? `<p class="text-xs text-emerald-400 mt-0.5"><span>طابعة النظام:</span> <span data-no-translate>${escapeAttr(station.systemPrinter)}</span></p>`
      : '<p class="text-xs text-amber-400 mt-0.5">لم تُربط بطابعة النظام</p>';
  }
  const remove = station.id === PR_CASHIER_ID
    ? ''
    : `<button type="button" onclick="deletePrinter(${arg})" aria-label="حذف" title="حذف" class="touch-btn w-9 h-9 rounded-xl bg-rose-500/10 hover:bg-rose-500/20 text-rose-400 flex items-center justify-center"><i class="fa-solid fa-trash-can"></i></button>`;
  return `<div class="station-entry flex items-center gap-3 p-3 rounded-xl bg-slate-800/60 border border-slate-700" data-station-id="${escapeAttr(station.id)}">`
    + '<span class="w-10 h-10 shrink-0 rounded-xl bg-slate-900/70 flex items-center justify-center text-amber-400"><i class="fa-solid fa-print"></i></span>'
    + '<div class="flex-1 min-w-0">'
    + `<p class="station-name text-sm font-black text-white truncate">${stationTextHtml(station, 'name')}</p>`
    + `<p class="text-xs text-slate-400 mt-0.5"><span>القسم:</span> ${stationTextHtml(station, 'station')}</p>`
    + printerLine + '</div>'
    + `<button type="button" onclick="openPrinterModal(${arg})" aria-label="تعديل" title="تعديل" class="touch-btn w-9 h-9 rounded-xl bg-slate-800 hover:bg-slate-700 text-sky-400 flex items-center justify-center"><i class="fa-solid fa-pen"></i></button>`
    + remove + '</div>';
}

function renderSettingsView() {
  const settings = db.settings || {};
  setSettingsField('setting-store-name', settings.storeName || '');
  setSettingsField('setting-currency', settings.currency || '');
  setSettingsField('setting-delivery-fee', settings.defaultDeliveryFee === undefined || settings.defaultDeliveryFee === null ? '' : settings.defaultDeliveryFee);
  setSettingsField('setting-language', normalizedLanguage(settings.language));

  renderZonesList();
  const backupColumn = document.getElementById('settings-backup-column');
  if (backupColumn) backupColumn.innerHTML = backupColumnHtml();

  const note = document.getElementById('printers-mode-note');
  if (note) {
    note.textContent = isDesktopMode()
      ? 'ثبّت طابعات USB في النظام أولاً، ثم اختر طابعة لكل قسم وطابعة لإيصال الزبون.'
      : 'في المتصفح اختر طابعة USB من نافذة الطباعة؛ التوجيه التلقائي متاح في نسخة سطح المكتب.';
  }
  const list = document.getElementById('printers-list');
  if (!list) return;
  const stations = storedStations();
  if (!stations.some((station) => station.id === PR_CASHIER_ID)) stations.unshift(impliedCashierStation());
  list.innerHTML = stations.map(stationEntryHtml).join('');
}

function openPrinterModal(printerId = '') {
  if (!requireAdmin()) return Promise.resolve();
  const id = printerId ? String(printerId) : '';
  let station = null;
  if (id) {
    station = findPrintStation(id);
    if (!station && id === PR_CASHIER_ID) station = impliedCashierStation();
    if (!station) {
      showToast(STATION_NOT_FOUND_TEXT, 'error');
      return Promise.resolve();
    }
  }
  const desktop = isDesktopMode();
  const hint = desktop
    ? 'اختر طابعة مثبتة في النظام؛ لا تحتاج طابعة USB إلى عنوان IP.'
    : 'اختر طابعة USB عند ظهور نافذة الطباعة في المتصفح.';
  const systemBlock = desktop
    ? '<label class="block"><span class="block text-xs font-bold text-slate-400 mb-1.5">طابعة النظام</span>'
      + `<select id="pr-system" disabled class="${SETTINGS_FIELD_CLASSES} disabled:opacity-60"><option value="">${PRINTERS_LOADING_TEXT}</option></select></label>`
      + '<div class="flex items-center justify-between gap-3">'
      + `<p id="pr-system-status" role="status" aria-live="polite" class="text-xs text-slate-400">${PRINTERS_LOADING_TEXT}</p>`
      + '<button type="button" onclick="loadSystemPrinters()" class="touch-btn shrink-0 px-3 py-2 rounded-xl bg-slate-800 hover:bg-slate-700 text-sky-400 text-xs font-bold flex items-center gap-1.5"><i class="fa-solid fa-rotate"></i><span>تحديث قائمة الطابعات</span></button>'
      + '</div>'
      + '<div id="pr-system-error" class="hidden items-start justify-between gap-3 px-3 py-2 rounded-xl bg-rose-500/10 border border-rose-500/20">'
      + '<p id="pr-system-error-text" class="text-xs text-rose-400 break-words min-w-0"></p>'
      + '<button type="button" onclick="loadSystemPrinters()" class="touch-btn shrink-0 px-3 py-1.5 rounded-lg bg-rose-500/20 hover:bg-rose-500/30 text-rose-300 text-xs font-bold">إعادة المحاولة</button>'
      + '</div>'
    : '';
  openModal(modalHeaderHtml('fa-print text-amber-400', id ? 'تعديل قسم الطباعة' : 'إضافة قسم طباعة')
    + `<p class="text-xs text-sky-400 bg-sky-500/10 border border-sky-500/20 rounded-xl px-3 py-2 mb-4">${hint}</p>`
    + '<div class="space-y-4">'
    + '<label class="block"><span class="block text-xs font-bold text-slate-400 mb-1.5">اسم القسم (مثال: طابعة المشاوي)</span>'
    + `<input type="text" id="pr-name" value="${escapeAttr(station ? stationText(station, 'name') : '')}" autocomplete="off" data-no-translate class="${SETTINGS_FIELD_CLASSES}"></label>`
    + '<label class="block"><span class="block text-xs font-bold text-slate-400 mb-1.5">القسم / المحطة</span>'
    + `<input type="text" id="pr-station" value="${escapeAttr(station ? stationText(station, 'station') : '')}" placeholder="قسم الشواء" autocomplete="off" class="${SETTINGS_FIELD_CLASSES}"></label>`
    + systemBlock + '</div>'
    + '<div class="flex gap-3 mt-6">'
    + '<button type="button" onclick="closeModal()" class="touch-btn flex-1 py-3 rounded-xl bg-slate-800 text-slate-300 font-bold">إلغاء</button>'
    + `<button type="button" id="pr-save" onclick="savePrinter(${encodedStationArg(id)})"${desktop ? ' disabled' : ''} class="touch-btn flex-1 py-3 rounded-xl bg-amber-500 hover:bg-amber-400 text-luxury-950 font-black disabled:opacity-50 disabled:cursor-not-allowed">حفظ القسم</button>`
    + '</div>');
  if (!desktop) return Promise.resolve();
  return loadSystemPrinters(station && station.systemPrinter ? station.systemPrinter : '');
}

async function loadSystemPrinters(selectedName) {
  const select = document.getElementById('pr-system');
  const status = document.getElementById('pr-system-status');
  const save = document.getElementById('pr-save');
  if (!select || !status || !save) return;
  // Until a list arrives the choice holds no printer names: the name to
  // select waits on the choice itself, so a retry still selects it.
  let wanted = select.value;
  if (selectedName !== undefined && selectedName !== null) wanted = String(selectedName);
  else if (select.dataset.wanted !== undefined) wanted = select.dataset.wanted;
  select.dataset.wanted = wanted;
  select.disabled = true;
  save.disabled = true;
  status.textContent = PRINTERS_LOADING_TEXT;
  showSystemPrintersFailure(null);
  // An answer for a dialog that was closed or replaced meanwhile is dropped.
  const stillShown = () => select.isConnected && isModalOpen();
  let names;
  try {
    const answer = await invokeDesktop('desktop_list_printers');
    names = Array.isArray(answer) ? answer.map(String) : [];
  } catch (error) {
    if (!stillShown()) return;
    const text = typeof error === 'string' ? error : errorMessage(error, String(error));
    select.removeAttribute('data-no-translate');
    select.innerHTML = `<option value="">${PRINTERS_FAILED_TEXT}</option>`;
    status.textContent = 'تعذر تحميل الطابعات؛ تحقق من خدمة الطباعة وأعد المحاولة.';
    showSystemPrintersFailure(text);
    console.error('تعذر تحميل الطابعات:', error);
    showToast(escapeAttr(text), 'error');
    return;
  }
  if (!stillShown()) return;
  const missing = wanted !== '' && !names.includes(wanted);
  let options = `<option value="">${escapeAttr(translateUiText('اختر طابعة النظام'))}</option>`;
  options += names.map((name) => `<option value="${escapeAttr(name)}">${escapeAttr(name)}</option>`).join('');
  if (missing) {
    options += `<option value="${escapeAttr(wanted)}">${escapeAttr(wanted + ' (' + translateUiText('غير متاحة') + ')')}</option>`;
  }
  select.innerHTML = options;
  select.setAttribute('data-no-translate', '');
  select.value = wanted;
  delete select.dataset.wanted;
  select.disabled = false;
  save.disabled = false;
  if (names.length === 0) status.textContent = 'لم يُعثر على طابعات. ثبّت طابعة USB في النظام ثم حدّث القائمة.';
  else if (missing) status.textContent = 'الطابعة المحفوظة غير متاحة حالياً؛ اختر طابعة أخرى أو أعد توصيلها.';
  else status.textContent = 'اختر الطابعة التي تظهر في إعدادات الطابعات في النظام.';
}

// The host's text under the choice (its cause first, the system's words
// after), with a retry; null hides it.
function showSystemPrintersFailure(text) {
  const box = document.getElementById('pr-system-error');
  const line = document.getElementById('pr-system-error-text');
  if (!box || !line) return;
  line.textContent = text || '';
  box.classList.toggle('hidden', !text);
  box.classList.toggle('flex', Boolean(text));
}

async function savePrinter(printerId = '') {
  if (!requireAdmin()) return;
  const id = printerId ? String(printerId) : '';
  const name = typedStationText(id, 'name', fieldValue('pr-name').trim());
  const section = typedStationText(id, 'station', fieldValue('pr-station').trim());
  const chosen = fieldValue('pr-system');
  const desktop = isDesktopMode();
  if (!name) {
    showToast('أدخل اسم الطابعة', 'warning');
    return;
  }
  if (desktop && !chosen) {
    showToast('اختر طابعة النظام', 'warning');
    return;
  }
  if (id && id !== PR_CASHIER_ID && !findPrintStation(id)) {
    showToast(STATION_NOT_FOUND_TEXT, 'error');
    return;
  }
  const saved = await commitDatabaseChange(() => {
    if (!Array.isArray(db.printers)) db.printers = [];
    const stored = id ? findPrintStation(id) : null;
    const record = stored || {};
    record.id = id || 'pr_' + crypto.randomUUID();
    record.name = name;
    record.station = section;
    if (desktop) record.systemPrinter = chosen;
    if (!stored) db.printers.push(record);
  });
  if (!saved) return;
  closeModal();
  renderSettingsView();
  showToast('تم حفظ قسم الطباعة', 'success');
}

async function deletePrinter(id) {
  if (!requireAdmin()) return;
  const products = Array.isArray(db.products) ? db.products : [];
  if (products.some((product) => product && product.printerId === id)) {
    showToast('لا يمكن حذف القسم المرتبط بمنتجات؛ غيّر قسم المنتجات أولاً.', 'warning');
    return;
  }
  const saved = await commitDatabaseChange(() => {
    db.printers = (Array.isArray(db.printers) ? db.printers : []).filter((station) => !station || station.id !== id);
  });
  if (!saved) return;
  renderSettingsView();
  showToast('تم حذف قسم الطباعة', 'success');
}

function writeHeaderStoreName(name) {
  const header = document.getElementById('header-store-name');
  if (header) header.textContent = name;
}

// The number as entered, below 0 too; an empty field counts as 0.
function readDeliveryFeeText(text) {
  const trimmed = String(text).trim();
  if (trimmed === '') return 0;
  const fee = Number(trimmed);
  return Number.isFinite(fee) ? fee : null;
}

async function saveGeneralSettings() {
  if (!requireAdmin()) return;
  // A number field reads as empty for text it cannot take; that is refused, not stored as 0.
  const feeField = document.getElementById('setting-delivery-fee');
  const fee = feeField && feeField.validity && feeField.validity.badInput ? null : readDeliveryFeeText(fieldValue('setting-delivery-fee'));
  if (fee === null) {
    showToast(ZONE_FEE_INVALID_TEXT, 'warning');
    return;
  }
  const previous = { ...db.settings };
  db.settings.storeName = fieldValue('setting-store-name').trim() || 'سورفل zadidar';
  db.settings.currency = fieldValue('setting-currency').trim() || 'د.ج';
  db.settings.defaultDeliveryFee = fee;
  db.settings.language = normalizedLanguage(fieldValue('setting-language'));
  applyAppLanguage(db.settings.language);
  const saved = await saveDB('save');
  if (!saved) {
    db.settings = previous;
    applyAppLanguage(previous.language);
    writeHeaderStoreName(previous.storeName);
    return;
  }
  writeHeaderStoreName(db.settings.storeName);
  showToast('تم حفظ إعدادات المطعم بنجاح', 'success');
}
