// Interface language. The page is written in Arabic; French and English are
// produced at display time from LANGUAGE_TRANSLATION_ROWS, remembering each
// node's Arabic source so the language can change back and forth.

const SUPPORTED_LANGUAGES = ['ar', 'fr', 'en'];
const LANGUAGE_LOCALES = { ar: 'ar-DZ', fr: 'fr-FR', en: 'en-US' };
const TRANSLATED_ATTRIBUTES = ['placeholder', 'title', 'aria-label', 'alt'];
const NON_TRANSLATED_TAGS = new Set(['SCRIPT', 'STYLE', 'NOSCRIPT']);
const AUTO_DIRECTION_SELECTOR = '[data-no-translate]:not([dir]), input[type="text"]:not([dir]), textarea:not([dir])';
const ARABIC_CHARACTER = /[\u0600-\u06FF]/;

var appLanguage = 'ar';
var LANGUAGE_TRANSLATIONS = { fr: new Map(), en: new Map() };
// Phrase-pass order per language: longest key first, table order within a length.
var languagePhraseKeys = { fr: [], en: [] };
var languageTextCache = { fr: new Map(), en: new Map() };
var languageObserver = null;

const textSource = new WeakMap();
const textRendered = new WeakMap();
const attributeSources = new WeakMap();
const attributeRendered = new WeakMap();

// French sets "!", "?", ":" and ";" apart with a space that must not break, or
// "bon appétit !" can wrap before its "!". Only a space already written before
// the mark becomes a no-break one, so URLs, times (12:30) and ratios stay as
// they are.
const FRENCH_SPACE_BEFORE_MARK = / (?=[!?:;])/g;

function typesetTranslation(language, translation) {
  return language === 'fr' ? translation.replace(FRENCH_SPACE_BEFORE_MARK, '\u00A0') : translation;
}

function buildLanguageTranslations() {
  const translations = {};
  const phraseKeys = {};
  for (const language of Object.keys(LANGUAGE_TRANSLATION_ROWS)) {
    // Map.set keeps a repeated key in its first place with the later translation.
    const map = new Map();
    for (const [key, translation] of LANGUAGE_TRANSLATION_ROWS[language]) map.set(key, typesetTranslation(language, translation));
    translations[language] = map;
    phraseKeys[language] = [...map.keys()]
      .map((key, index) => ({ key, index, length: [...key].length }))
      .sort((a, b) => b.length - a.length || a.index - b.index)
      .map((entry) => entry.key);
  }
  LANGUAGE_TRANSLATIONS = translations;
  languagePhraseKeys = phraseKeys;
  languageTextCache = {};
  for (const language of Object.keys(translations)) languageTextCache[language] = new Map();
}

function normalizedLanguage(language) {
  return SUPPORTED_LANGUAGES.includes(language) ? language : 'ar';
}

function localeForLanguage() {
  return LANGUAGE_LOCALES[appLanguage] || LANGUAGE_LOCALES.ar;
}

function isOutsideArabicBlock(text, index) {
  if (index < 0 || index >= text.length) return true;
  const code = text.charCodeAt(index);
  return code < 0x0600 || code > 0x06ff;
}

// Replaces the occurrences of `key` in `text`. A key without white space only
// replaces occurrences that do not touch an Arabic character on either side.
function replaceTranslationPhrase(text, key, translation) {
  const bounded = !/\s/.test(key);
  let result = '';
  let from = 0;
  let index = text.indexOf(key, from);
  while (index !== -1) {
    const end = index + key.length;
    if (!bounded || (isOutsideArabicBlock(text, index - 1) && isOutsideArabicBlock(text, end))) {
      result += text.slice(from, index) + translation;
      from = end;
    } else {
      result += text.slice(from, index + 1);
      from = index + 1;
    }
    index = text.indexOf(key, from);
  }
  return result + text.slice(from);
}

function translateTrimmedText(trimmed, language) {
  const map = LANGUAGE_TRANSLATIONS[language];
  if (map.has(trimmed)) return map.get(trimmed);
  // Every key holds an Arabic letter, so a text without one cannot match.
  if (!ARABIC_CHARACTER.test(trimmed)) return trimmed;
  const cache = languageTextCache[language];
  if (cache.has(trimmed)) return cache.get(trimmed);
  let result = trimmed;
  for (const key of languagePhraseKeys[language]) {
    if (result.includes(key)) result = replaceTranslationPhrase(result, key, map.get(key));
  }
  if (cache.size > 5000) cache.clear();
  cache.set(trimmed, result);
  return result;
}

function translateUiText(text) {
  if (appLanguage === 'ar' || !text || !LANGUAGE_TRANSLATIONS[appLanguage]) return text;
  const value = String(text);
  const leading = /^\s*/.exec(value)[0];
  const rest = value.slice(leading.length);
  const trailing = /\s*$/.exec(rest)[0];
  const trimmed = rest.slice(0, rest.length - trailing.length);
  if (!trimmed) return text;
  return leading + translateTrimmedText(trimmed, appLanguage) + trailing;
}

function isInsideNoTranslate(element) {
  return Boolean(element && element.closest('[data-no-translate]'));
}

function localizeTextNode(node) {
  const parent = node.parentElement;
  if (parent && isInsideNoTranslate(parent)) return;
  const current = node.nodeValue;
  // A text that differs from what was last rendered was written by the page.
  if (!textSource.has(node) || current !== textRendered.get(node)) textSource.set(node, current);
  const result = translateUiText(textSource.get(node));
  if (result !== current) node.nodeValue = result;
  textRendered.set(node, result);
}

function localizeElement(element) {
  if (!element || element.nodeType !== Node.ELEMENT_NODE || isInsideNoTranslate(element)) return;
  for (const name of TRANSLATED_ATTRIBUTES) {
    if (!element.hasAttribute(name)) continue;
    let sources = attributeSources.get(element);
    let rendered = attributeRendered.get(element);
    if (!sources) {
      sources = new Map();
      rendered = new Map();
      attributeSources.set(element, sources);
      attributeRendered.set(element, rendered);
    }
    const current = element.getAttribute(name);
    if (!sources.has(name) || current !== rendered.get(name)) sources.set(name, current);
    const result = translateUiText(sources.get(name));
    if (result !== current) element.setAttribute(name, result);
    rendered.set(name, result);
  }
}

function applyAutoDirection(node) {
  const element = node && node.nodeType === Node.DOCUMENT_NODE ? node.documentElement : node;
  if (!element || element.nodeType !== Node.ELEMENT_NODE) return;
  if (element.matches(AUTO_DIRECTION_SELECTOR)) element.setAttribute('dir', 'auto');
  element.querySelectorAll(AUTO_DIRECTION_SELECTOR).forEach((match) => match.setAttribute('dir', 'auto'));
}

function localizeSubtree(root = document.body) {
  if (!root) return;
  if (root.nodeType === Node.TEXT_NODE) {
    localizeTextNode(root);
    return;
  }
  const element = root.nodeType === Node.DOCUMENT_NODE ? root.documentElement : root;
  if (!element || element.nodeType !== Node.ELEMENT_NODE) return;
  applyAutoDirection(element);
  if (isInsideNoTranslate(element)) return;
  if (!NON_TRANSLATED_TAGS.has(element.tagName)) localizeElement(element);
  // Marked user data and script-like elements are skipped with everything inside.
  const walker = document.createTreeWalker(element, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT, {
    acceptNode(node) {
      if (node.nodeType === Node.TEXT_NODE) return NodeFilter.FILTER_ACCEPT;
      if (node.hasAttribute('data-no-translate')) return NodeFilter.FILTER_REJECT;
      return NON_TRANSLATED_TAGS.has(node.tagName) ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT;
    },
  });
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (node.nodeType === Node.TEXT_NODE) localizeTextNode(node);
    else localizeElement(node);
  }
}

// The last language shown, for the screens before the state is read (a
// start-up that cannot read the database says why in the staff's language).
const LANGUAGE_STORAGE_KEY = 'sorvel_dorovavi_language';

function applyStoredLanguage() {
  const stored = storedChoice(LANGUAGE_STORAGE_KEY, 'تعذر تحميل اللغة المحفوظة:');
  if (stored) applyAppLanguage(stored);
}

function applyAppLanguage(language) {
  appLanguage = normalizedLanguage(language);
  try {
    localStorage.setItem(LANGUAGE_STORAGE_KEY, appLanguage);
  } catch {
    // Only the start-up's screens lose it.
  }
  const root = document.documentElement;
  root.setAttribute('lang', appLanguage);
  root.setAttribute('dir', appLanguage === 'ar' ? 'rtl' : 'ltr');
  for (const id of ['setup-language', 'setting-language']) {
    const select = document.getElementById(id);
    if (select && select.value !== appLanguage) select.value = appLanguage;
  }
  localizeSubtree(document.body);
}

function previewAppLanguage(language) {
  applyAppLanguage(language);
}

function handleLanguageMutations(records) {
  for (const record of records) {
    if (record.type === 'childList') {
      // localizeSubtree gives the direction itself.
      record.addedNodes.forEach((node) => {
        if (appLanguage === 'ar') applyAutoDirection(node);
        else localizeSubtree(node);
      });
    } else if (appLanguage === 'ar') {
      continue;
    } else if (record.type === 'characterData') {
      localizeTextNode(record.target);
    } else if (record.type === 'attributes') {
      localizeElement(record.target);
    }
  }
}

function startLanguageObserver() {
  if (languageObserver) return;
  languageObserver = new MutationObserver(handleLanguageMutations);
  languageObserver.observe(document, {
    childList: true,
    characterData: true,
    attributes: true,
    attributeFilter: TRANSLATED_ATTRIBUTES,
    subtree: true,
  });
  applyAutoDirection(document);
}

// The words written after a count, as their Arabic singular and plural rows:
// each row translates to the French and English form of the same number.
const COUNT_WORDS = {
  order: ['طلب', 'طلبات'],
  unit: ['وحدة', 'وحدات'],
  item: ['صنف', 'أصناف'],
  seat: ['مقعد', 'مقاعد'],
};

// The word after a count of `noun`. French and English take the form their
// plural rules ask for, so 1 reads "1 commande" and 10 "10 commandes". Arabic
// keeps the word the screen writes after its counts (`arabicWord`).
function countWord(count, noun, arabicWord = COUNT_WORDS[noun][0]) {
  if (appLanguage === 'ar') return arabicWord;
  const [singular, plural] = COUNT_WORDS[noun];
  return new Intl.PluralRules(localeForLanguage()).select(Number(count)) === 'one' ? singular : plural;
}

// Money is shown as a number in the interface locale, a space and the
// currency label. The label is user data and comes back escaped, since
// callers place this text into generated markup.
// Lists of orders format thousands of amounts; a formatter per locale and
// sign display is built once.
const moneyFormatters = new Map();

function moneyFormatter(locale, signDisplay) {
  const key = locale + ' ' + signDisplay;
  let formatter = moneyFormatters.get(key);
  if (!formatter) {
    formatter = new Intl.NumberFormat(locale, { minimumFractionDigits: 0, maximumFractionDigits: 2, signDisplay });
    moneyFormatters.set(key, formatter);
  }
  return formatter;
}

// A money text isolated in the page's own direction: an Arabic currency label
// or the text around it can then never move the sign or the label to the
// other side of the number. The mark of the page's direction before it gives
// an element of automatic direction holding an amount the page's direction
// even where the engine finds a Latin label's letters first (WebKitGTK).
function isolatedMoneyText(text) {
  return (appLanguage === 'ar' ? '\u200f\u2067' : '\u200e\u2066') + text + '\u2069';
}

// The currency label in an isolate of its own, so it counts as one neutral
// piece beside the number whatever its script: a Latin label ("DA") would
// otherwise join the left-to-right run of a signed Arabic amount and stand
// on the other side of it than beside an unsigned one.
function isolatedCurrencyLabel(label) {
  return '\u2068' + label + '\u2069';
}

function moneyText(value, signDisplay) {
  const currency = db && db.settings && db.settings.currency ? db.settings.currency : 'د.ج';
  return isolatedMoneyText(moneyFormatter(localeForLanguage(), signDisplay).format(value) + ' ' + isolatedCurrencyLabel(escapeAttr(currency)));
}

function formatMoney(amount) {
  const number = Number(amount);
  return moneyText(Number.isNaN(number) || !number ? 0 : number, 'auto');
}

// Every signed amount (a sale with "+", an expense with "-", a difference)
// takes its sign from the locale, which writes it where it writes the minus
// of a negative amount: one form per language. In Arabic the locale puts a
// left-to-right mark before the sign, so the sign stays against the left of
// the number as in "-50". "always" signs 0 too (an expense of -0 reads "-0");
// "exceptZero" leaves 0 unsigned.
function formatSignedMoney(amount, signDisplay = 'always') {
  const number = Number(amount);
  return moneyText(Number.isNaN(number) ? 0 : number, signDisplay);
}

// Text for an element that cannot hold markup (an <option>): the user's
// text isolated inside it, after a mark that gives the whole text the
// page's direction even where the engine or the native menu guesses the
// direction from the first strong letter.
function directedOptionText(userText, rest) {
  return (appLanguage === 'ar' ? '\u200f' : '\u200e') + '\u2068' + userText + '\u2069' + rest;
}

// A phone number, escaped, as left-to-right text isolated from whatever
// surrounds it: in an Arabic line its digit groups would otherwise be laid
// out right to left ("33 22 11 0555"). Characters rather than markup, so it
// serves in an <option> as well as in a screen or a print.
function phoneText(phone) {
  const text = phone === undefined || phone === null ? '' : String(phone);
  return text ? '\u2066' + escapeAttr(text) + '\u2069' : '';
}
