import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const SOURCE_PATH = new URL('../../web/js/translations.js', import.meta.url);
const source = readFileSync(SOURCE_PATH, 'utf8');
const i18nSource = readFileSync(new URL('../../web/js/i18n.js', import.meta.url), 'utf8');

// The file is a classic script: its top-level const lives in the realm's script scope,
// so a second script in the same context can read it.
function loadRows() {
  const context = vm.createContext({});
  vm.runInContext(source, context, { filename: 'translations.js' });
  return vm.runInContext('LANGUAGE_TRANSLATION_ROWS', context);
}

const rows = loadRows();
const LANGS = ['fr', 'en'];
const ARABIC_BLOCK = /[\u0600-\u06FF]/;
const ARABIC_LETTER = /[\u0621-\u064A\u066E-\u06D3\u06FA-\u06FC]/;
const TRACKING_KEY = 'يجب تتبع مخزون المنتج المُنشأ من فاتورة مشتريات.';
const KEPT_ARABIC_IN_ENGLISH = 'المحافظة على البيانات';

const fold = (list) => {
  const map = new Map();
  for (const [key, text] of list) map.set(key, text);
  return map;
};

test('declares one constant holding fr then en lists of text pairs', () => {
  const declarations = source.match(/^(?:const|let|var|function|class)\s/gm) || [];
  assert.equal(declarations.length, 1);
  assert.doesNotMatch(source, /^\s*(?:import|export)\s/m);
  assert.deepEqual(Object.keys(rows), LANGS);
  for (const lang of LANGS) {
    assert.ok(Array.isArray(rows[lang]) && rows[lang].length > 0, lang);
    for (const row of rows[lang]) {
      assert.ok(Array.isArray(row) && row.length === 2, `${lang}: ${JSON.stringify(row)}`);
      assert.equal(typeof row[0], 'string');
      assert.equal(typeof row[1], 'string');
    }
  }
});

test('keys are trimmed Arabic interface texts; translations hold no Arabic', () => {
  for (const lang of LANGS) {
    for (const [key, text] of rows[lang]) {
      assert.equal(key, key.trim(), `${lang} key has outer white space: ${JSON.stringify(key)}`);
      assert.match(key, ARABIC_LETTER, `${lang} key without an Arabic letter: ${key}`);
      assert.ok(text.length > 0 && text === text.trim(), `${lang} translation of ${key}: ${JSON.stringify(text)}`);
      assert.doesNotMatch(text, ARABIC_BLOCK, `${lang} translation of ${key} holds Arabic: ${text}`);
      assert.doesNotMatch(text, /'/, `${lang} translation of ${key} uses a straight apostrophe`);
    }
  }
});

test('French puts a space before : ; ! and ?', () => {
  for (const [key, text] of rows.fr) {
    for (const match of text.matchAll(/[:;!?]/g)) {
      assert.equal(text[match.index - 1], ' ', `"${text}" (${key})`);
    }
  }
});

// The maps the page builds from the rows, with its typesetting.
function loadBuiltTranslations() {
  const context = vm.createContext({});
  vm.runInContext(source, context, { filename: 'translations.js' });
  vm.runInContext(i18nSource, context, { filename: 'i18n.js' });
  vm.runInContext('buildLanguageTranslations()', context);
  return { maps: vm.runInContext('LANGUAGE_TRANSLATIONS', context), typeset: vm.runInContext('typesetTranslation', context) };
}

test('French shows a no-break space before every : ; ! and ?, and English is left as written', () => {
  const { maps, typeset } = loadBuiltTranslations();
  let marks = 0;
  for (const [key, text] of maps.fr) {
    for (const match of text.matchAll(/[:;!?]/g)) {
      marks += 1;
      assert.equal(text[match.index - 1], '\u00A0', `"${text}" (${key})`);
    }
    assert.equal(text.replace(/\u00A0/g, ' '), fold(rows.fr).get(key), key);
  }
  assert.ok(marks > 50, `only ${marks} marks seen`);
  assert.equal(maps.fr.get('شكراً لزيارتكم ونتمنى لكم وجبة شهية!'), 'Merci de votre visite et bon appétit\u00A0!');
  for (const [key, text] of maps.en) assert.equal(text, fold(rows.en).get(key), key);
  // Only a space written before a mark changes: addresses, times and ratios keep theirs.
  const cases = [
    ['Voir https://exemple.fr/a:b ?', 'Voir https://exemple.fr/a:b\u00A0?'],
    ['Ouvert de 12:30 à 14:00 ; fermé ensuite !', 'Ouvert de 12:30 à 14:00\u00A0; fermé ensuite\u00A0!'],
    ['Mélange 1:2', 'Mélange 1:2'],
    ['Total : 12', 'Total\u00A0: 12'],
  ];
  for (const [written, shown] of cases) assert.equal(typeset('fr', written), shown, written);
  assert.equal(typeset('en', 'Total : 12'), 'Total : 12');
});

test('stated translations are kept word for word', () => {
  const cases = [
    // [key, French, English]; null = the language has no row
    [TRACKING_KEY, 'Un produit créé depuis une facture d’achat doit suivre son stock.', 'A product created from a purchase invoice must track inventory.'],
    [KEPT_ARABIC_IN_ENGLISH, 'Conservation des données', null],
    ['بيع عادي', 'Vente à emporter', 'Takeaway'],
    ['بيع عادي (سفري)', 'Vente à emporter', 'Takeaway'],
    ['إغلاق', 'Fermer', 'Close'],
    ['تم إرسال الطلب إلى', 'La commande a été envoyée à', 'Order sent to'],
    ['طاولة', 'Table', 'Table'],
    ['والمطبخ', 'et à la cuisine', 'and the kitchen'],
    ['طلب', 'commande', 'order'],
    ['طلبات', 'commandes', 'orders'],
    ['مقاعد', 'places', 'seats'],
    ['أصناف', 'articles', 'items'],
    // The word after a count has a singular and a plural row; the count's plural rules pick one.
    ['مقعد', 'place', 'seat'],
    ['صنف', 'article', 'item'],
    ['وحدة', 'unité', 'unit'],
    ['وحدات', 'unités', 'units'],
    ['مرحباً بك،', 'Bienvenue,', 'Welcome,'],
    ['نفد المخزون:', 'Rupture de stock :', 'Out of stock:'],
    ['٤ أرقام', '4 chiffres', '4 digits'],
    // The product is "Sorvel zadidar" in every language, as its other rows write it.
    ['مرحباً بك في سورفل zadidar', 'Bienvenue sur Sorvel zadidar', 'Welcome to Sorvel zadidar'],
    ['سورفل zadidar', 'Sorvel zadidar', 'Sorvel zadidar'],
  ];
  const maps = { fr: fold(rows.fr), en: fold(rows.en) };
  for (const [key, fr, en] of cases) {
    assert.equal(maps.fr.get(key), fr, `fr: ${key}`);
    if (en === null) assert.equal(maps.en.has(key), false, `en should have no row for ${key}`);
    else assert.equal(maps.en.get(key), en, `en: ${key}`);
  }
});

test('English covers every French key except the one kept in Arabic', () => {
  const frKeys = new Set(rows.fr.map(([key]) => key));
  const enKeys = new Set(rows.en.map(([key]) => key));
  assert.ok(frKeys.has(KEPT_ARABIC_IN_ENGLISH));
  assert.equal(enKeys.has(KEPT_ARABIC_IN_ENGLISH), false);
  const missing = [...frKeys].filter((key) => !enKeys.has(key));
  const extra = [...enKeys].filter((key) => !frKeys.has(key));
  assert.deepEqual(missing, [KEPT_ARABIC_IN_ENGLISH]);
  assert.deepEqual(extra, []);
});

test('a repeated key keeps its translation, except the tracking rule whose later row wins', () => {
  for (const lang of LANGS) {
    const seen = new Map();
    for (const [key, text] of rows[lang]) {
      if (seen.has(key) && key !== TRACKING_KEY) {
        assert.equal(text, seen.get(key), `${lang}: ${key} repeated with another translation`);
      }
      if (!seen.has(key)) seen.set(key, text);
    }
    const trackingRows = rows[lang].filter(([key]) => key === TRACKING_KEY).map(([, text]) => text);
    assert.equal(trackingRows.length, 2, lang);
    assert.notEqual(trackingRows[0], trackingRows[1], lang);
    assert.equal(fold(rows[lang]).get(TRACKING_KEY), trackingRows[1], lang);
  }
});

test('the desktop host\'s refusals and the page transport\'s failure have French and English rows', () => {
  // [source file, constant]: the texts as the host and the web process extension write them.
  const sources = [
    ['src/shell/gtk_shell.cpp', 'kNotAllowedText'],
    ['src/shell/transport_frame.hpp', 'kAddressTooLongText'],
    ['src/shell/transport_frame.hpp', 'kAddressNotTextText'],
    ['src/shell/web_extension/transport_link.hpp', 'kClosedText'],
  ];
  const maps = { fr: fold(rows.fr), en: fold(rows.en) };
  for (const [file, name] of sources) {
    const text = readFileSync(new URL(`../../${file}`, import.meta.url), 'utf8');
    const found = text.match(new RegExp(`${name} = "([^"]+)"`));
    assert.ok(found, `${name} in ${file}`);
    for (const lang of LANGS) assert.ok(maps[lang].has(found[1]), `${lang}: ${found[1]}`);
  }
});
