// Shared page services: desktop bridge access, escaping, toasts, the one
// modal, theme, full screen and external links.

const THEME_STORAGE_KEY = 'sorvel_dorovavi_theme';
var appTheme = 'dark';
var desktopFullscreen = false;

// Desktop mode is the presence of the host's bridge, checked at every use.
function isDesktopMode() {
  return Boolean(window.desktopBridge);
}

function invokeDesktop(command, args = {}) {
  return Promise.resolve().then(() => window.desktopBridge.invoke(command, args));
}

function escapeAttr(value) {
  return String(value)
    .replace(/&/g, '&amp;')
    .replace(/"/g, '&quot;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;');
}

// A value inside an inline handler's script: a JSON string literal, escaped
// for the double-quoted attribute. Use without surrounding quotes:
//   onclick="selectLoginUser(${jsArg(user.id)})"
function jsArg(value) {
  return escapeAttr(JSON.stringify(String(value)));
}

// The value of a form field, or '' when the field is not there.
function fieldValue(id) {
  const element = document.getElementById(id);
  return element ? String(element.value) : '';
}

// The text of a failure for the user; plain rejections (a host command's
// text) carry no message of their own and get the fallback.
function errorMessage(error, fallback) {
  return error && typeof error.message === 'string' && error.message ? error.message : fallback;
}

// How long a toast stays on screen.
const TOAST_SHOWN_MS = 3000;
const TOAST_STYLES = {
  success: { classes: 'bg-emerald-600 text-white border-emerald-400', icon: 'fa-circle-check' },
  error: { classes: 'bg-rose-600 text-white border-rose-400', icon: 'fa-circle-exclamation' },
  warning: { classes: 'bg-amber-500 text-luxury-950 border-amber-300', icon: 'fa-triangle-exclamation' },
  info: { classes: 'bg-slate-800 text-white border-slate-600', icon: 'fa-circle-info' },
};

// `message` is markup: callers escape the user data inside it.
function showToast(message, type = 'success') {
  const container = document.getElementById('toast-container');
  if (!container) return;
  const style = TOAST_STYLES[type] || TOAST_STYLES.success;
  const toast = document.createElement('div');
  toast.className = 'pointer-events-auto flex items-center gap-2.5 px-4 py-3 rounded-2xl shadow-xl border text-xs font-bold '
    + 'transition-all transform translate-y-0 ' + style.classes;
  toast.innerHTML = `<i class="fa-solid ${style.icon} text-base"></i><span>${message}</span>`;
  container.appendChild(toast);
  setTimeout(() => {
    toast.style.opacity = '0';
    toast.style.transform = 'translateY(-10px)';
    setTimeout(() => toast.remove(), 300);
  }, TOAST_SHOWN_MS);
}

const MODAL_LAYOUT_CLASSES = ['product-editor-modal', 'pos-addon-modal'];

function openModal(markup) {
  const content = document.getElementById('modal-content');
  const backdrop = document.getElementById('modal-backdrop');
  content.classList.remove(...MODAL_LAYOUT_CLASSES);
  content.innerHTML = markup;
  backdrop.classList.remove('hidden');
  backdrop.classList.add('flex');
}

function closeModal() {
  const content = document.getElementById('modal-content');
  const backdrop = document.getElementById('modal-backdrop');
  backdrop.classList.add('hidden');
  backdrop.classList.remove('flex');
  content.classList.remove(...MODAL_LAYOUT_CLASSES);
}

function isModalOpen() {
  const backdrop = document.getElementById('modal-backdrop');
  return Boolean(backdrop && backdrop.classList.contains('flex'));
}

// The close button of the shell's own dialogs.
function modalCloseButtonHtml() {
  return '<button type="button" onclick="closeModal()" aria-label="إغلاق" '
    + 'class="touch-btn w-9 h-9 shrink-0 rounded-xl bg-slate-800 text-slate-300 flex items-center justify-center">'
    + '<i class="fa-solid fa-xmark"></i></button>';
}

// The header row of a dialog: icon, title (markup) and the close button.
function modalHeaderHtml(iconClasses, title) {
  return '<div class="flex items-center justify-between gap-3 mb-5">'
    + `<h3 class="text-lg font-black text-white flex items-center gap-2"><i class="fa-solid ${iconClasses}"></i><span>${title}</span></h3>`
    + modalCloseButtonHtml() + '</div>';
}

function installModalBackdropListener() {
  const backdrop = document.getElementById('modal-backdrop');
  if (!backdrop) return;
  backdrop.addEventListener('click', (event) => {
    if (event.target === backdrop) closeModal();
  });
}

function applyAppTheme(theme) {
  appTheme = theme === 'light' ? 'light' : 'dark';
  const light = appTheme === 'light';
  document.documentElement.classList.toggle('theme-light', light);
  const label = light ? 'التبديل إلى الوضع الليلي' : 'التبديل إلى الوضع النهاري';
  document.querySelectorAll('[data-theme-toggle]').forEach((button) => {
    button.setAttribute('aria-pressed', light ? 'true' : 'false');
    button.setAttribute('aria-label', label);
    button.setAttribute('title', label);
    button.innerHTML = `<i class="fa-solid ${light ? 'fa-moon' : 'fa-sun'}" aria-hidden="true"></i>`;
  });
}

function toggleAppTheme() {
  applyAppTheme(appTheme === 'light' ? 'dark' : 'light');
  try {
    localStorage.setItem(THEME_STORAGE_KEY, appTheme);
  } catch (error) {
    console.error('تعذر حفظ اختيار الوضع:', error);
    showToast('تعذر حفظ اختيار الوضع؛ سيُستخدم حتى إغلاق التطبيق فقط.', 'warning');
  }
}

// A choice kept in this browser's storage; null where there is none or the
// storage cannot be read.
function storedChoice(key, failureText) {
  try {
    return localStorage.getItem(key);
  } catch (error) {
    console.error(failureText, error);
    return null;
  }
}

function applyStoredTheme() {
  applyAppTheme(storedChoice(THEME_STORAGE_KEY, 'تعذر تحميل اختيار الوضع المحفوظ:'));
}

function browserFullscreenSupported() {
  return Boolean(document.fullscreenEnabled
    && typeof document.documentElement.requestFullscreen === 'function'
    && typeof document.exitFullscreen === 'function');
}

function updateFullscreenButtons() {
  const desktop = isDesktopMode();
  const supported = desktop || browserFullscreenSupported();
  const active = desktop ? desktopFullscreen : Boolean(document.fullscreenElement);
  let label = 'ملء الشاشة';
  if (!supported) label = 'ملء الشاشة غير مدعوم في هذا المتصفح';
  else if (active) label = 'الخروج من ملء الشاشة';
  document.querySelectorAll('[data-fullscreen-toggle]').forEach((button) => {
    button.disabled = !supported;
    button.setAttribute('aria-label', label);
    button.setAttribute('title', label);
    button.setAttribute('aria-pressed', active ? 'true' : 'false');
    const icon = button.querySelector('i');
    if (icon) icon.className = active ? 'fa-solid fa-compress' : 'fa-solid fa-expand';
  });
}

async function toggleFullscreen() {
  try {
    if (isDesktopMode()) {
      // Ask the host each time: the mirror may be stale.
      const current = await invokeDesktop('desktop_get_fullscreen');
      const next = !current;
      await invokeDesktop('desktop_set_fullscreen', { fullscreen: next });
      desktopFullscreen = next;
    } else if (document.fullscreenElement) {
      await document.exitFullscreen();
    } else {
      await document.documentElement.requestFullscreen();
    }
    updateFullscreenButtons();
  } catch (error) {
    console.error('تعذر تغيير وضع ملء الشاشة:', error);
    showToast('تعذر تغيير وضع ملء الشاشة. تحقق من إعدادات المتصفح.', 'error');
  }
}

function handleFullscreenEscape(event) {
  if (event.key !== 'Escape' || !isDesktopMode() || !desktopFullscreen) return;
  invokeDesktop('desktop_set_fullscreen', { fullscreen: false })
    .then(() => {
      desktopFullscreen = false;
      updateFullscreenButtons();
    })
    .catch((error) => {
      console.error('تعذر الخروج من ملء الشاشة:', error);
      showToast('تعذر الخروج من ملء الشاشة.', 'error');
    });
}

function handleExternalLinkClick(event) {
  if (!isDesktopMode()) return;
  const target = event.target;
  const link = target && typeof target.closest === 'function' ? target.closest('a[href]') : null;
  if (!link) return;
  const href = link.getAttribute('href');
  if (!/^(https|mailto):/i.test(href)) return;
  event.preventDefault();
  // The absolute URL as the document resolves the attribute.
  const url = typeof link.href === 'string' ? link.href : href;
  invokeDesktop('desktop_open_link', { url }).catch((error) => {
    console.error('تعذر فتح الرابط:', error);
    showToast('تعذر فتح الرابط في التطبيق الخارجي.', 'error');
  });
}

function installFullscreenAndLinkHandlers() {
  document.addEventListener('fullscreenchange', updateFullscreenButtons);
  document.addEventListener('click', handleExternalLinkClick);
  document.addEventListener('keydown', handleFullscreenEscape);
  updateFullscreenButtons();
  if (!isDesktopMode()) return;
  invokeDesktop('desktop_get_fullscreen')
    .then((fullscreen) => {
      desktopFullscreen = fullscreen === true;
      updateFullscreenButtons();
    })
    .catch((error) => {
      console.error('تعذر قراءة وضع ملء الشاشة:', error);
      showToast('تعذر قراءة وضع ملء الشاشة.', 'error');
    });
}
