// Backup export, restore from a backup file and factory reset. Each replaces
// or copies the whole state; a successful restore or reset reloads the page
// so that it only ever runs on a state it loaded at start-up.

const BACKUP_FILE_PREFIX = 'sorvel_dorovavi_backup_';
const BACKUP_INVALID_TEXT = 'ملف النسخة الاحتياطية غير صالح';
const BACKUP_NO_ADMIN_TEXT = 'لم تتم الاستعادة: النسخة الاحتياطية لا تترك أي مدير نشط يمكنه الدخول.';
const BACKUP_READ_ERROR_TEXT = 'خطأ في قراءة الملف';
const BACKUP_BUSY_TEXT = 'عملية استعادة أو إعادة ضبط قيد التنفيذ؛ انتظر حتى تنتهي.';
const BACKUP_SAVE_FAILED_TEXT = 'تعذر حفظ ملف النسخة الاحتياطية:';
const BACKUP_RELOAD_DELAY_MS = 1000;
// Members a stored state may hold, by the kind the screens expect of them.
const BACKUP_LIST_MEMBERS = ['users', 'printers', 'categories', 'products', 'addons', 'tables', 'drivers',
  'pastShifts', 'orders', 'zones', 'heldOrders', 'purchases'];
const BACKUP_RECORD_MEMBERS = ['settings', 'currentShift', 'receipt'];

// One restore or reset at a time; it stays set until the page reloads.
var backupOperationPending = false;

function backupColumnHtml() {
  const button = 'touch-btn flex-1 min-w-[9rem] py-3 px-4 rounded-xl font-bold text-sm flex items-center justify-center gap-2';
  return '<div id="backup-column" class="space-y-4">'
    + '<h3 class="text-lg font-black text-white flex items-center gap-2"><i class="fa-solid fa-database text-amber-400"></i><span>النسخ الاحتياطي وإدارة البيانات</span></h3>'
    + '<p class="text-sm text-slate-400 leading-relaxed">يتم حفظ جميع العمليات تلقائياً في قاعدة البيانات المحلية. يمكنك تصدير نسخة احتياطية أو استعادتها في أي وقت.</p>'
    + '<div class="flex flex-wrap gap-3">'
    + `<button type="button" id="backup-export" onclick="exportBackup()" class="${button} bg-slate-800 hover:bg-slate-700 border border-slate-700 text-white"><i class="fa-solid fa-download text-sky-400"></i><span>تصدير نسخة (JSON)</span></button>`
    + `<button type="button" id="backup-import" onclick="document.getElementById('backup-file-input').click()" class="${button} bg-slate-800 hover:bg-slate-700 border border-slate-700 text-white"><i class="fa-solid fa-upload text-emerald-400"></i><span>استيراد نسخة</span></button>`
    + '<input type="file" id="backup-file-input" accept=".json" class="hidden" onchange="importBackup(event)">'
    + `<button type="button" id="backup-reset" onclick="resetDemoData()" class="${button} bg-rose-500/10 hover:bg-rose-500/20 border border-rose-500/30 text-rose-400"><i class="fa-solid fa-rotate-left"></i><span>إعادة ضبط المصنع</span></button>`
    + '</div></div>';
}

function backupFileName(now = new Date()) {
  return BACKUP_FILE_PREFIX + now.toISOString().slice(0, 10) + '.json';
}

// A blob rather than a data URL: a year of orders is tens of megabytes,
// far past what a browser accepts in one URL.
function exportBackup() {
  if (!requireAdmin()) return;
  let url;
  try {
    const blob = new Blob([JSON.stringify(db, null, 2)], { type: 'application/json;charset=utf-8' });
    url = URL.createObjectURL(blob);
  } catch (error) {
    console.error('تعذر تجهيز النسخة الاحتياطية:', error);
    showToast('تعذر تجهيز النسخة الاحتياطية.', 'error');
    return;
  }
  const link = document.createElement('a');
  link.href = url;
  link.download = backupFileName();
  document.body.appendChild(link);
  link.click();
  link.remove();
  // Released later: the download reads the blob after the click returns.
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
  showToast('تم تحميل ملف النسخة الاحتياطية', 'success');
}

// The desktop program saves the export where its save dialog was told and
// calls this when the file could not be written; `reason` is the system's text.
function showDownloadSaveFailure(reason) {
  console.error(BACKUP_SAVE_FAILED_TEXT, reason);
  showToast(`<span>${BACKUP_SAVE_FAILED_TEXT}</span> <span data-no-translate dir="auto">${escapeAttr(String(reason))}</span>`, 'error');
}

function isUsableAdmin(user) {
  return isPlainRecord(user) && isAdminRole(user.role) && isUserActive(user) && PIN_PATTERN.test(String(user.pin));
}

// Why a parsed backup cannot become the stored state, or null when it can:
// products and users present, every list a list of records, settings and
// shifts records, and someone left who can sign in unless the state waits
// for setup.
function backupRefusalText(value) {
  if (!isPlainRecord(value) || !value.products || !value.users) return BACKUP_INVALID_TEXT;
  for (const key of BACKUP_LIST_MEMBERS) {
    if (Object.hasOwn(value, key) && !(Array.isArray(value[key]) && value[key].every(isPlainRecord))) return BACKUP_INVALID_TEXT;
  }
  for (const key of BACKUP_RECORD_MEMBERS) {
    if (Object.hasOwn(value, key) && !isPlainRecord(value[key])) return BACKUP_INVALID_TEXT;
  }
  return value.setupPending === true || value.users.some(isUsableAdmin) ? null : BACKUP_NO_ADMIN_TEXT;
}

// Makes `next` the state and stores it; on failure the previous state comes
// back whole. The shell stays inert meanwhile so that nothing is changed on
// a state that may yet be dropped.
async function replaceStoredState(next, operation, begunBeforeEnd = false) {
  const previous = db;
  db = next;
  setShellInert(true);
  const saved = await saveDB(operation, begunBeforeEnd);
  if (saved === true) return true;
  db = previous;
  refreshHeaderIndicators();
  setShellInert(false);
  return false;
}

function claimBackupOperation() {
  if (!requireAdmin()) return false;
  if (backupOperationPending) {
    showToast(BACKUP_BUSY_TEXT, 'error');
    return false;
  }
  backupOperationPending = true;
  return true;
}

async function importBackup(event) {
  const input = event && event.target;
  const file = input && input.files ? input.files[0] : null;
  if (!file) return;
  // The same file can be chosen again after a refusal.
  input.value = '';
  if (!claimBackupOperation()) return;
  // On its way from the file's choice: reading a year of orders takes seconds,
  // and the program's end waits for the import as for a save.
  await countedOnTheWay(() => importBackupFile(file));
}

async function importBackupFile(file) {
  let restored = false;
  try {
    let parsed;
    try {
      parsed = JSON.parse(await file.text());
    } catch (error) {
      console.error('تعذر قراءة ملف النسخة الاحتياطية:', error);
      showToast(BACKUP_READ_ERROR_TEXT, 'error');
      return false;
    }
    const refusal = backupRefusalText(parsed);
    if (refusal) {
      showToast(refusal, 'error');
      return false;
    }
    // The running generation keeps the signed-in session valid across the reload.
    if (db.sessionGeneration) parsed.sessionGeneration = db.sessionGeneration;
    restored = await replaceStoredState(normalizeApplicationState(fillMissingStateMembers(parsed)), 'import', true);
    if (!restored) return false;
    showToast('تمت استعادة البيانات بنجاح! جاري التحديث...', 'success');
    setTimeout(() => window.location.reload(), BACKUP_RELOAD_DELAY_MS);
    return true;
  } finally {
    if (!restored) backupOperationPending = false;
  }
}

function resetDemoData() {
  if (!requireAdmin()) return;
  openModal('<div class="flex items-center justify-between gap-3 mb-4">'
    + '<h3 class="text-lg font-black text-rose-400 flex items-center gap-2"><i class="fa-solid fa-triangle-exclamation"></i><span>تأكيد إعادة ضبط المصنع</span></h3>'
    + modalCloseButtonHtml() + '</div>'
    + '<p class="text-sm text-slate-300 leading-relaxed">سيتم حذف جميع بيانات المطعم نهائياً وسيعود التطبيق إلى الإعداد الأول.</p>'
    + '<div class="flex gap-3 mt-6">'
    + '<button type="button" onclick="closeModal()" class="touch-btn flex-1 py-3 rounded-xl bg-slate-800 text-slate-300 font-bold">إلغاء</button>'
    + '<button type="button" id="reset-confirm" onclick="confirmResetDemo()" class="touch-btn flex-1 py-3 rounded-xl bg-rose-600 hover:bg-rose-500 text-white font-black">نعم، إعادة الضبط</button>'
    + '</div>');
}

// The sign-in key and the old browser copy belong to the erased installation.
function forgetClientCopies() {
  try {
    sessionStorage.removeItem(LOGIN_SESSION_KEY);
    localStorage.removeItem(STORAGE_KEY);
  } catch (error) {
    console.error('تعذر مسح بيانات المتصفح:', error);
  }
}

async function confirmResetDemo() {
  if (!claimBackupOperation()) return;
  let reset = false;
  try {
    reset = await replaceStoredState(cloneDefaultDB(), 'reset');
  } finally {
    if (!reset) backupOperationPending = false;
  }
  if (!reset) return;
  forgetClientCopies();
  window.location.reload();
}
