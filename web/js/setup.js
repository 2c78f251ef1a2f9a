// First-run setup: the restaurant's name, currency and language and the first
// administrator, merged into the current state and stored in one awaited save.

const SETUP_FIELDS_WARNING = 'أدخل اسم المطعم والعملة واسم المدير ورمز دخول من 4 أرقام.';
const SETUP_FINISHING_TEXT = 'جارٍ إكمال الإعداد...';
const SETUP_FINISH_LABEL = 'حفظ وبدء الاستخدام';

var setupSteps = ['basic'];
var setupStep = 0;
var setupLanguageInitialized = false;

function setupStepCounterText() {
  const number = setupStep + 1;
  const total = setupSteps.length;
  if (appLanguage === 'fr') return `Étape ${number} sur ${total}`;
  if (appLanguage === 'en') return `Step ${number} of ${total}`;
  return `الخطوة ${number} من ${total}`;
}

// Written per language, outside the translation tables; rewritten whenever the
// language changes while the wizard shows, so it never stays in another language.
function writeSetupCounter() {
  const counter = document.getElementById('setup-progress');
  if (counter) counter.textContent = setupStepCounterText();
}

function previewSetupLanguage(language) {
  previewAppLanguage(language);
  writeSetupCounter();
}

function renderSetup() {
  if (!setupLanguageInitialized) {
    setupLanguageInitialized = true;
    const select = document.getElementById('setup-language');
    if (select) select.value = normalizedLanguage(db.settings ? db.settings.language : 'ar');
  }
  setupSteps.forEach((name, index) => {
    const section = document.getElementById('setup-' + name);
    if (section) section.classList.toggle('hidden', index !== setupStep);
    const indicator = document.getElementById('setup-indicator-' + name);
    if (!indicator) return;
    indicator.classList.toggle('is-current', index === setupStep);
    indicator.classList.toggle('is-done', index < setupStep);
    if (index === setupStep) indicator.setAttribute('aria-current', 'step');
    else indicator.removeAttribute('aria-current');
  });
  writeSetupCounter();
  const last = setupStep === setupSteps.length - 1;
  document.getElementById('setup-back').classList.toggle('hidden', setupStep === 0);
  document.getElementById('setup-next').classList.toggle('hidden', last);
  document.getElementById('setup-finish').classList.toggle('hidden', !last);
  localizeSubtree(document.getElementById('setup-screen'));
}

function validSetupBasic() {
  const complete = fieldValue('setup-store').trim() !== ''
    && fieldValue('setup-currency').trim() !== ''
    && fieldValue('setup-admin').trim() !== ''
    && PIN_PATTERN.test(fieldValue('setup-pin'));
  if (!complete) showToast(SETUP_FIELDS_WARNING, 'warning');
  return complete;
}

function changeSetupStep(direction) {
  if (direction > 0 && setupStep === 0 && !validSetupBasic()) return;
  setupStep = Math.min(Math.max(setupStep + direction, 0), setupSteps.length - 1);
  renderSetup();
  const screen = document.getElementById('setup-screen');
  if (screen) screen.scrollTop = 0;
}

function setSetupBusy(busy, label) {
  const screen = document.getElementById('setup-screen');
  const finish = document.getElementById('setup-finish');
  const text = document.getElementById('setup-finish-label');
  finish.disabled = busy;
  if (busy) finish.setAttribute('aria-busy', 'true');
  else finish.removeAttribute('aria-busy');
  if (text) text.textContent = label;
  if (screen) screen.inert = busy;
}

async function finishSetup() {
  // Setup replaces every user: once done, only a factory reset opens it again.
  if (!db || db.setupPending !== true) return;
  if (!validSetupBasic()) return;
  setSetupBusy(true, SETUP_FINISHING_TEXT);
  const previous = db;
  // A failed finish puts back the previous state and with it its own language,
  // not the one being previewed.
  const restorePrevious = () => {
    db = previous;
    applyAppLanguage(previous && previous.settings ? previous.settings.language : 'ar');
    writeSetupCounter();
  };
  try {
    const language = normalizedLanguage(fieldValue('setup-language'));
    const next = {
      ...previous,
      setupPending: false,
      sessionGeneration: crypto.randomUUID(),
      settings: {
        ...previous.settings,
        storeName: fieldValue('setup-store').trim(),
        currency: fieldValue('setup-currency').trim(),
        language,
      },
      users: [{ id: 'u1', name: fieldValue('setup-admin').trim(), role: 'admin', pin: fieldValue('setup-pin') }],
    };
    delete next.clearClientData;
    db = next;
    applyAppLanguage(language);
    const saved = await saveDB('setup');
    if (!saved) {
      restorePrevious();
    } else {
      document.getElementById('setup-pin').value = '';
      document.getElementById('setup-screen').classList.add('hidden');
      document.getElementById('login-screen').classList.remove('hidden');
      initLoginScreen();
      showToast('تم إعداد المطعم. أدخل رمز المدير للمتابعة.', 'success');
    }
  } catch (error) {
    restorePrevious();
    console.error('تعذر إكمال الإعداد:', error);
    showToast(escapeAttr(errorMessage(error, 'تعذر إكمال الإعداد.')), 'error');
  } finally {
    // The Arabic source goes back; the translation layer renders it again.
    setSetupBusy(false, SETUP_FINISH_LABEL);
  }
}
