// Touch sign-in: account tiles, the PIN keypad, the sign-in session kept in
// session storage across reloads, sign-out and the role applied to the page.

const PIN_LENGTH = 4;
// A PIN is exactly four digits wherever one is typed or checked.
const PIN_PATTERN = /^[0-9]{4}$/;
const LOGIN_TILE_PLAIN_CLASSES = ['border-slate-700', 'bg-slate-800/30'];
const LOGIN_TILE_SELECTED_CLASSES = ['border-amber-500', 'bg-slate-800', 'shadow-lg', 'shadow-amber-500/10'];
const PIN_DOT_FILLED_CLASSES = 'is-filled bg-amber-400 border-amber-400 scale-110 shadow-[0_0_14px_rgba(251,191,36,0.65)]';
const PIN_DOT_EMPTY_CLASSES = 'bg-transparent border-slate-600';

var loginClockTimer = null;
// The automatic submit after the fourth digit, until it runs or the entry is
// decided or cleared otherwise: one entry gets one answer.
var pendingLoginSubmit = null;

function cancelPendingLoginSubmit() {
  if (pendingLoginSubmit === null) return;
  clearTimeout(pendingLoginSubmit);
  pendingLoginSubmit = null;
}

function isUserActive(user) {
  return Boolean(user) && user.active !== false;
}

function findUserById(id) {
  const users = Array.isArray(db.users) ? db.users : [];
  return users.find((user) => user && user.id === id) || null;
}

// Every administrator action checks the signed-in role itself: a handler can
// be called whatever screen is on show.
function requireAdmin() {
  if (isAdminUser()) return true;
  showToast(ADMIN_ONLY_TEXT, 'error');
  return false;
}

// The token names the user and the installation's generation, never the PIN.
function loginSessionToken(user) {
  if (db.sessionGeneration) {
    return JSON.stringify({ userId: String(user.id), generation: String(db.sessionGeneration) });
  }
  return String(user.id);
}

function userRoleIconHtml(user) {
  return isAdminRole(user.role)
    ? '<i class="fa-solid fa-user-tie text-amber-400"></i>'
    : '<i class="fa-solid fa-user text-sky-400"></i>';
}

function loginTileHtml(user) {
  const role = isAdminRole(user.role) ? 'مدير النظام (صلاحيات كاملة)' : 'نادل / كاشير';
  return `<button type="button" id="login-user-${escapeAttr(user.id)}" onclick="selectLoginUser(${jsArg(user.id)})" `
    + `class="login-user-tile touch-btn w-full flex items-center gap-4 p-4 rounded-2xl border-2 ${LOGIN_TILE_PLAIN_CLASSES.join(' ')} text-start">`
    + `<span class="w-12 h-12 shrink-0 rounded-xl bg-slate-950/50 flex items-center justify-center text-xl">${userRoleIconHtml(user)}</span>`
    + '<span class="flex-1 min-w-0">'
    + `<span class="block text-base font-black text-white truncate" data-no-translate>${escapeAttr(user.name)}</span>`
    + `<span class="block text-xs text-slate-400 mt-0.5">${role}</span></span>`
    + '<i class="fa-solid fa-chevron-left text-slate-500 login-tile-chevron"></i></button>';
}

function initLoginScreen() {
  const list = document.getElementById('login-users-list');
  const users = (Array.isArray(db.users) ? db.users : []).filter((user) => user && isUserActive(user));
  if (list) list.innerHTML = users.map(loginTileHtml).join('');
  if (users.length) {
    selectLoginUser(users[0].id);
  } else {
    selectedLoginUserId = null;
    enteredPin = '';
    updatePinDots();
    setLoginBadgeText(null);
  }
  startLoginClock();
}

function startLoginClock() {
  if (loginClockTimer !== null) return;
  loginClockTimer = setInterval(() => {
    const clock = document.getElementById('login-clock');
    if (!clock) return;
    // Written only when the minute changes: an idle page changes nothing.
    const time = new Date().toLocaleTimeString(localeForLanguage(), { hour: '2-digit', minute: '2-digit' });
    if (clock.textContent !== time) clock.textContent = time;
  }, 1000);
}

// The chosen user's name is user data; only the words around it are translated.
function setLoginBadgeText(user) {
  const badge = document.getElementById('selected-user-badge');
  if (!badge) return;
  if (user) badge.innerHTML = `المستخدم: <span data-no-translate>${escapeAttr(user.name)}</span>`;
  else badge.textContent = 'يرجى اختيار مستخدم أولاً';
}

function selectLoginUser(id) {
  cancelPendingLoginSubmit();
  selectedLoginUserId = id;
  enteredPin = '';
  updatePinDots();
  document.querySelectorAll('#login-users-list .login-user-tile').forEach((tile) => {
    tile.classList.remove(...LOGIN_TILE_SELECTED_CLASSES);
    tile.classList.add(...LOGIN_TILE_PLAIN_CLASSES);
  });
  const chosen = document.getElementById('login-user-' + id);
  if (chosen) {
    chosen.classList.remove(...LOGIN_TILE_PLAIN_CLASSES);
    chosen.classList.add(...LOGIN_TILE_SELECTED_CLASSES);
  }
  setLoginBadgeText(findUserById(id));
}

function enterPin(digit) {
  if (!selectedLoginUserId) {
    showToast('اختر مستخدماً أولاً', 'warning');
    return;
  }
  if (enteredPin.length >= PIN_LENGTH) return;
  enteredPin += String(digit);
  updatePinDots();
  // The fourth dot shows filled before the answer comes.
  if (enteredPin.length === PIN_LENGTH) {
    cancelPendingLoginSubmit();
    pendingLoginSubmit = setTimeout(submitLogin, 150);
  }
}

function clearPin() {
  cancelPendingLoginSubmit();
  enteredPin = '';
  updatePinDots();
}

function updatePinDots() {
  const dots = document.getElementById('pin-dots');
  if (!dots) return;
  let markup = '';
  for (let index = 0; index < PIN_LENGTH; index += 1) {
    const look = index < enteredPin.length ? PIN_DOT_FILLED_CLASSES : PIN_DOT_EMPTY_CLASSES;
    markup += `<span class="pin-dot w-5 h-5 rounded-full border-2 transition-all duration-150 ${look}"></span>`;
  }
  dots.innerHTML = markup;
}

function submitLogin() {
  cancelPendingLoginSubmit();
  const user = findUserById(selectedLoginUserId);
  if (!user || !isUserActive(user)) return;
  // Only a full four-digit entry can match: an account whose stored PIN is
  // empty or malformed is never opened by a short entry.
  const matches = PIN_PATTERN.test(enteredPin) && String(user.pin) === enteredPin;
  // The typed digits are not kept once the attempt is decided.
  enteredPin = '';
  if (!matches) {
    showToast('الرمز السري غير صحيح!', 'error');
    updatePinDots();
    return;
  }
  updatePinDots();
  try {
    sessionStorage.setItem(LOGIN_SESSION_KEY, loginSessionToken(user));
    loginSessionStored = true;
  } catch (error) {
    console.error('تعذر حفظ جلسة الدخول:', error);
    showToast('تعذر الاحتفاظ بتسجيل الدخول بعد تحديث الصفحة.', 'warning');
  }
  startUserSession(user, true);
}

function startUserSession(user, welcome = false) {
  currentUser = user;
  document.getElementById('login-screen').classList.add('hidden');
  document.getElementById('main-app').classList.remove('hidden');
  const fab = document.getElementById('quick-nav-fab');
  if (fab) fab.classList.replace('hidden', 'flex');
  setupUserPermissions();
  if (welcome) showToast(`مرحباً بك، <span data-no-translate>${escapeAttr(user.name)}</span>`, 'success');
  goHome();
}

// The header's user name and store line carry data-no-translate: what is
// written there is user data; the role line is interface text.
function setHeaderText(id, text) {
  const element = document.getElementById(id);
  if (element) element.textContent = String(text);
}

function setupUserPermissions() {
  if (!currentUser) return;
  const admin = isAdminRole(currentUser.role);
  setHeaderText('current-user-name', currentUser.name);
  setHeaderText('current-user-role', admin ? 'مدير النظام' : 'نادل / نقطة بيع');
  setHeaderText('header-store-name', db.settings && db.settings.storeName !== undefined ? db.settings.storeName : '');
  document.querySelectorAll('[data-role="admin"]').forEach((element) => element.classList.toggle('hidden', !admin));
  refreshHeaderIndicators();
}

// Removes the stored token; answers the storage's failure, or null.
function removeLoginSessionToken() {
  try {
    sessionStorage.removeItem(LOGIN_SESSION_KEY);
    loginSessionStored = false;
    return null;
  } catch (error) {
    return error;
  }
}

function restoreLoginSession() {
  let stored;
  try {
    stored = sessionStorage.getItem(LOGIN_SESSION_KEY);
  } catch (error) {
    console.error('تعذر قراءة جلسة الدخول:', error);
    showToast('تعذر استعادة جلسة الدخول؛ أدخل الرمز السري.', 'warning');
    return;
  }
  if (stored === null || stored === undefined) return;
  loginSessionStored = true;
  const users = Array.isArray(db.users) ? db.users : [];
  const user = users.find((candidate) => candidate && isUserActive(candidate) && loginSessionToken(candidate) === stored);
  if (!user) {
    const failure = removeLoginSessionToken();
    if (failure) {
      console.error('تعذر إزالة جلسة الدخول المنتهية:', failure);
      showToast('تعذر إزالة جلسة الدخول القديمة.', 'error');
    }
    return;
  }
  startUserSession(user);
}

function logout() {
  if (loginSessionStored) {
    const failure = removeLoginSessionToken();
    if (failure) {
      console.error('تعذر إنهاء جلسة الدخول:', failure);
      showToast('تعذر تسجيل الخروج؛ لم تُحذف جلسة الدخول.', 'error');
      return;
    }
  }
  currentUser = null;
  cancelPendingLoginSubmit();
  enteredPin = '';
  updatePinDots();
  document.getElementById('main-app').classList.add('hidden');
  const fab = document.getElementById('quick-nav-fab');
  if (fab) fab.classList.replace('flex', 'hidden');
  closeModal();
  document.getElementById('login-screen').classList.remove('hidden');
}
