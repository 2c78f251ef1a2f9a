// Interface language: translation from the remembered Arabic sources, the
// document observer, attributes, user data, money and page direction.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { seedState } from './harness.mjs';
import { useSharedPage, withServerPage } from './page-core-support.mjs';

const FIXTURE = `
  <p id="t-close"> إغلاق </p>
  <p id="t-toast">تم إرسال الطلب إلى طاولة 3 والمطبخ</p>
  <p id="t-count">3 طلبات</p>
  <p id="t-inside-word">الطلب</p>
  <p id="t-welcome">مرحباً بك، سارة</p>
  <p id="t-mixed"><i class="fa-solid fa-house"></i>نقطة البيع<b>الطاولات</b></p>
  <input id="t-input" type="text" placeholder="إغلاق" title="نقطة البيع" aria-label="الطاولات" value="إغلاق" data-label="إغلاق">
  <img id="t-img" alt="الصندوق" src="images/product-default.svg">
  <textarea id="t-area"></textarea>
  <div id="t-user" data-no-translate title="إغلاق">إغلاق <span id="t-user-inner" title="الطاولات">الطاولات</span></div>
  <span id="t-user-rtl" data-no-translate dir="rtl">طاولة</span>
  <select id="setting-language"><option value="ar">ar</option><option value="fr">fr</option><option value="en">en</option></select>`;

let page;
const shared = useSharedPage({
  prepare: async (opened) => {
    page = opened;
    await page.evaluate((markup) => {
      const box = document.createElement('div');
      box.id = 'lang-fixture';
      box.innerHTML = markup;
      document.body.appendChild(box);
    }, FIXTURE);
  },
});

// The page's own fixed markup and the fixture (the sign-in clock ticks, so
// the whole body is not compared).
function shellMarkup() {
  return page.evaluate(() => ['lang-fixture', 'database-loading', 'main-app', 'quick-nav-fab', 'modal-backdrop', 'print-modal']
    .map((id) => document.getElementById(id).outerHTML).join('\n'));
}

function setLanguage(code) {
  return page.evaluate((language) => applyAppLanguage(language), code);
}

function readFixture() {
  return page.evaluate(() => {
    const text = (id) => document.getElementById(id).textContent;
    const input = document.getElementById('t-input');
    return {
      close: text('t-close'),
      toast: text('t-toast'),
      count: text('t-count'),
      insideWord: text('t-inside-word'),
      welcome: text('t-welcome'),
      mixed: text('t-mixed'),
      input: [input.placeholder, input.title, input.getAttribute('aria-label'), input.value, input.getAttribute('data-label')],
      alt: document.getElementById('t-img').alt,
      user: [text('t-user'), document.getElementById('t-user').title, document.getElementById('t-user-inner').title],
      select: document.getElementById('setting-language').value,
      root: [document.documentElement.lang, document.documentElement.dir],
    };
  });
}

test('French, English and back to Arabic: each from the Arabic source, Arabic restored exactly', async () => {
  await setLanguage('ar');
  const arabicMarkup = await shellMarkup();
  const arabic = await readFixture();
  assert.deepEqual(await page.evaluate(() => ['t-user', 't-input', 't-area', 't-user-rtl'].map((id) => document.getElementById(id).getAttribute('dir'))),
    ['auto', 'auto', 'auto', 'rtl'], 'user data and text fields take their own direction; an existing dir stays');

  const translated = {
    fr: [' Fermer ', 'La commande a été envoyée à Table 3 et à la cuisine', '3 commandes', 'Bienvenue, سارة',
      'Point de venteTables', ['Fermer', 'Point de vente', 'Tables'], 'Caisse'],
    en: [' Close ', 'Order sent to Table 3 and the kitchen', '3 orders', 'Welcome, سارة',
      'Point of saleTables', ['Close', 'Point of sale', 'Tables'], 'Register'],
  };
  for (const [language, [close, toast, count, welcome, mixed, attributes, alt]] of Object.entries(translated)) {
    await setLanguage(language);
    assert.deepEqual(await readFixture(), {
      close,
      toast,
      count,
      insideWord: 'الطلب',
      welcome,
      mixed,
      input: [...attributes, 'إغلاق', 'إغلاق'],
      alt,
      user: arabic.user,
      select: language,
      root: [language, 'ltr'],
    }, language);
  }

  await setLanguage('ar');
  assert.deepEqual(await readFixture(), arabic);
  assert.equal(await shellMarkup(), arabicMarkup);
});

test('markup added or changed later is translated before the page is drawn', async () => {
  await setLanguage('fr');
  const seen = await page.evaluate(async () => {
    const box = document.getElementById('lang-fixture');
    box.insertAdjacentHTML('beforeend', '<button id="t-added" title="إغلاق">نقطة البيع</button><span id="t-added-user" data-no-translate>إغلاق</span>');
    const close = document.getElementById('t-close');
    close.textContent = 'الطاولات';
    document.getElementById('t-img').setAttribute('alt', 'نقطة البيع');
    document.getElementById('t-mixed').lastChild.firstChild.data = 'الصندوق';
    await null;
    return {
      added: [document.getElementById('t-added').textContent, document.getElementById('t-added').title],
      addedUser: [document.getElementById('t-added-user').textContent, document.getElementById('t-added-user').getAttribute('dir')],
      rewritten: close.textContent,
      alt: document.getElementById('t-img').alt,
      changedText: document.getElementById('t-mixed').lastChild.textContent,
    };
  });
  assert.deepEqual(seen, {
    added: ['Point de vente', 'Fermer'],
    addedUser: ['إغلاق', 'auto'],
    rewritten: 'Tables',
    alt: 'Point de vente',
    changedText: 'Caisse',
  });
  // The texts the page wrote while in French are the new sources.
  await setLanguage('ar');
  assert.deepEqual(await page.evaluate(() => [
    document.getElementById('t-close').textContent,
    document.getElementById('t-img').alt,
    document.getElementById('t-added').textContent,
    document.getElementById('t-mixed').lastChild.textContent,
  ]), ['الطاولات', 'نقطة البيع', 'نقطة البيع', 'الصندوق']);
});

test('an unknown language code gives Arabic', async () => {
  for (const code of ['FR', 'de', null, 'en-US']) {
    await setLanguage('fr');
    await setLanguage(code);
    assert.deepEqual(await page.evaluate(() => [appLanguage, document.documentElement.dir, localeForLanguage()]), ['ar', 'rtl', 'ar-DZ'], String(code));
  }
});

test('formatMoney uses the locale of the language, at most two decimals, then the currency label', async () => {
  const amounts = [1234.5, 12.3456, 5, 0, -7.1, '42.129', '', null, undefined, 'abc'];
  for (const [language, locale] of [['ar', 'ar-DZ'], ['fr', 'fr-FR'], ['en', 'en-US']]) {
    await setLanguage(language);
    const { shown, expected } = await page.evaluate(({ amounts, locale }) => {
      const format = new Intl.NumberFormat(locale, { minimumFractionDigits: 0, maximumFractionDigits: 2 });
      return {
        shown: amounts.map((amount) => formatMoney(amount)),
        expected: amounts.map((amount) => format.format(Number(amount) || 0) + ' \u2068د.ج\u2069'),
      };
    }, { amounts, locale });
    // The text is isolated in the page's direction after a mark of it, the label in its own direction.
    const [open, close] = [language === 'ar' ? '\u200f\u2067' : '\u200e\u2066', '\u2069'];
    assert.deepEqual(shown, expected.map((text) => open + text + close), language);
  }
  await setLanguage('en');
  assert.deepEqual(await page.evaluate(() => [formatMoney(1234.5), formatMoney(12.3456), formatMoney(5), formatMoney()]),
    ['1,234.5', '12.35', '5', '0'].map((text) => `\u200e\u2066${text} \u2068د.ج\u2069\u2069`));
  await setLanguage('ar');
});

// A sign written by the program and the minus of a negative amount are one
// form: the locale's, with no space, against the number.
test('formatSignedMoney writes every sign as the locale writes a negative amount', async () => {
  const cases = [
    // [language, amount, sign display, number inside the isolate, before the label]
    ['en', -1250.5, undefined, '-1,250.5'],
    ['en', 300, undefined, '+300'],
    ['en', -0, undefined, '-0'],
    ['en', 0, 'exceptZero', '0'],
    ['en', 'abc', undefined, '+0'],
    ['fr', -1250.5, undefined, '-1\u202f250,5'],
    ['ar', -1250.5, undefined, '\u200e-1.250,5'],
    ['ar', 50, 'exceptZero', '\u200e+50'],
  ];
  for (const [language, amount, display, text] of cases) {
    await setLanguage(language);
    const open = language === 'ar' ? '\u200f\u2067' : '\u200e\u2066';
    const shown = await page.evaluate(([value, how]) => formatSignedMoney(value, how), [amount, display]);
    assert.equal(shown, `${open}${text} \u2068د.ج\u2069\u2069`, `${language} ${amount}`);
    // A negative amount from formatMoney reads the same as the signed form.
    if (amount === -1250.5) assert.equal(await page.evaluate(() => formatMoney(-1250.5)), shown, language);
  }
  await setLanguage('ar');
});

// Where the sign, the number and the label land on screen: an amount shown as
// user data (automatic direction) next to a label of the other direction.
test('money reads sign, number, then label in the reading order of every language', async () => {
  const cases = [
    ['ar', 'الفارق: <span data-no-translate>MONEY</span>'],
    ['fr', 'Écart : <span data-no-translate>MONEY</span>'],
    ['en', 'Total: <span>MONEY</span>'],
  ];
  for (const [language, markup] of cases) {
    await setLanguage(language);
    const lines = await page.evaluate(async (html) => {
      const fixture = document.getElementById('lang-fixture');
      fixture.innerHTML = `<p id="money-line">${html.replace('MONEY', formatMoney(-200))}</p>`
        + `<p id="signed-line">${html.replace('MONEY', formatSignedMoney(-50))}</p>`;
      // The language observer gives the user data its automatic direction first.
      await new Promise((resolve) => requestAnimationFrame(resolve));
      const left = (id, piece) => {
        const walker = document.createTreeWalker(document.getElementById(id), NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          const start = node.nodeValue.indexOf(piece);
          if (start === -1) continue;
          const range = document.createRange();
          range.setStart(node, start);
          range.setEnd(node, start + piece.length);
          return range.getBoundingClientRect().left;
        }
        return null;
      };
      // The locale may write the minus as U+2212.
      const minus = (id) => left(id, '-') ?? left(id, '\u2212');
      return [['money-line', '200'], ['signed-line', '50']].map(([id, number]) => ({
        sign: minus(id), number: left(id, number), label: left(id, 'د.ج') }));
    }, markup);
    // Left to right on screen: sign, number, label; in Arabic the label stands
    // at the left end, after the signed number in the reading order.
    for (const line of lines) {
      const inOrder = language === 'ar'
        ? line.label < line.number && line.label < line.sign
        : line.sign < line.number && line.number < line.label;
      assert.ok(inOrder, `${language}: ${JSON.stringify(line)}`);
    }
  }
  await page.evaluate(() => { document.getElementById('lang-fixture').innerHTML = ''; });
  await setLanguage('ar');
});

test('left-to-right pages turn the right-to-left utilities round', async () => {
  await page.evaluate(() => {
    document.getElementById('main-app').classList.remove('hidden');
    document.getElementById('lang-fixture').insertAdjacentHTML('beforeend', `
      <div id="d-right" class="text-right">نص</div>
      <div id="d-right-ltr" class="text-right" dir="ltr">text</div>
      <div id="d-left" class="text-left">نص</div>
      <div id="d-margin" class="ml-2 pr-3">نص</div>
      <div class="relative"><span id="d-pos" class="absolute left-2">1</span></div>
      <div id="d-border" class="border-r-4">نص</div>
      <i id="d-chevron" class="fa-solid fa-chevron-left"></i>
      <span id="d-user" data-no-translate>Sara</span>`);
  });
  const read = () => page.evaluate(() => {
    const style = (id) => getComputedStyle(document.getElementById(id));
    return {
      right: style('d-right').textAlign,
      rightLtr: style('d-right-ltr').textAlign,
      left: style('d-left').textAlign,
      margin: [style('d-margin').marginLeft, style('d-margin').marginRight, style('d-margin').paddingLeft, style('d-margin').paddingRight],
      position: [style('d-pos').left, style('d-pos').right],
      border: [style('d-border').borderLeftWidth, style('d-border').borderRightWidth],
      chevron: style('d-chevron').transform,
      header: getComputedStyle(document.querySelector('.app-header-user')).direction,
      user: [style('d-user').textAlign, style('d-user').unicodeBidi],
    };
  });
  await setLanguage('fr');
  const ltr = await read();
  assert.deepEqual(ltr, {
    right: 'left',
    rightLtr: 'right',
    left: 'right',
    margin: ['0px', '8px', '12px', '0px'],
    position: [ltr.position[0], '8px'],
    border: ['4px', '0px'],
    chevron: 'matrix(-1, 0, 0, 1, 0, 0)',
    header: 'ltr',
    user: ['start', 'isolate'],
  });
  assert.notEqual(ltr.position[0], '8px');

  await setLanguage('ar');
  const rtl = await read();
  assert.deepEqual([rtl.right, rtl.chevron, rtl.header, rtl.position[0], rtl.user],
    ['right', 'none', 'rtl', '8px', ['start', 'isolate']]);
});

test('the stored language is applied at start-up, before any screen shows', async () => {
  await withServerPage(shared.browser, { seed: seedState({ settings: { language: 'fr' } }) }, async (frPage) => {
    const seen = await frPage.evaluate(() => ({
      root: [document.documentElement.lang, document.documentElement.dir],
      retry: document.getElementById('database-retry').textContent,
      expected: LANGUAGE_TRANSLATIONS.fr.get('إعادة المحاولة'),
      fab: document.querySelector('#quick-nav-fab button').getAttribute('aria-label'),
    }));
    assert.deepEqual(seen.root, ['fr', 'ltr']);
    assert.equal(seen.retry, seen.expected);
    assert.equal(seen.fab, 'Navigation rapide');
  });
});

test('a count reads singular for one in French and English; Arabic keeps the word its screen writes', async () => {
  // Per language: the channel cards (1, 2 and 0 orders), the quantities sold
  // (4 and 1 units), two table cards (seats and items: 1 and 2), and each
  // count word after 1, 2 and 0 with its Arabic default.
  const cases = {
    ar: {
      channels: ['1 طلبات', '2 طلبات', '0 طلبات'], units: ['4 وحدة', '1 وحدة'], tables: [['1 مقاعد', '1 أصناف'], ['2 مقاعد', '2 أصناف']],
      words: { order: ['طلب', 'طلب', 'طلب'], unit: ['وحدة', 'وحدة', 'وحدة'], item: ['صنف', 'صنف', 'صنف'], seat: ['مقعد', 'مقعد', 'مقعد'] },
    },
    fr: {
      channels: ['1 commande', '2 commandes', '0 commande'], units: ['4 unités', '1 unité'], tables: [['1 place', '1 article'], ['2 places', '2 articles']],
      words: { order: ['commande', 'commandes', 'commande'], unit: ['unité', 'unités', 'unité'], item: ['article', 'articles', 'article'], seat: ['place', 'places', 'place'] },
    },
    en: {
      channels: ['1 order', '2 orders', '0 orders'], units: ['4 units', '1 unit'], tables: [['1 seat', '1 item'], ['2 seats', '2 items']],
      words: { order: ['order', 'orders', 'orders'], unit: ['unit', 'units', 'units'], item: ['item', 'items', 'items'], seat: ['seat', 'seats', 'seats'] },
    },
  };
  for (const [language, expected] of Object.entries(cases)) {
    await setLanguage(language);
    const shown = await page.evaluate(async () => {
      const [saved, signedIn] = [db.orders, currentUser];
      const paid = (id, mode, qty) => ({ id, mode, status: 'paid', date: new Date().toISOString(), total: 100, totalCost: 0,
        items: [{ name: mode, price: 100, qty, addons: [] }] });
      db.orders = [paid('o1', 'takeaway', 1), paid('o2', 'dinein', 1), paid('o3', 'dinein', 3)];
      currentUser = db.users.find((user) => user.role === 'admin');
      document.getElementById('stats-period').value = 'all';
      renderStats();
      // Two occupied tables, as the tables screen draws them.
      const box = document.createElement('div');
      box.innerHTML = [1, 2].map((count) => tableCardHtml({ id: 't' + count, name: 'T', seats: count, status: 'occupied' },
        { items: [{ name: 'x', price: 1, qty: count, addons: [] }], total: 1 })).join('');
      document.body.appendChild(box);
      // The page's observer translates the new markup once this task yields.
      await new Promise((resolve) => setTimeout(resolve));
      const texts = (selector, root = document) => [...root.querySelectorAll(selector)].map((element) => element.textContent);
      const channels = texts('#sales-by-channel .stats-channel-count');
      const units = texts('#top-selling-products .stats-product-figure').map((figure) => figure.split(' (')[0]);
      const tables = [...box.querySelectorAll('.table-card')]
        .map((card) => [card.querySelector('.fa-users + span').textContent, card.querySelector('.table-card-foot span').textContent]);
      // Each word with its Arabic default, through the translation of the page.
      const words = {};
      for (const noun of ['order', 'unit', 'item', 'seat']) {
        words[noun] = [1, 2, 0].map((count) => { box.textContent = countWord(count, noun); localizeSubtree(box); return box.textContent; });
      }
      box.remove();
      db.orders = saved;
      currentUser = signedIn;
      return { channels, units, tables, words };
    });
    assert.deepEqual(shown, expected, language);
  }
  await setLanguage('ar');
});

test('a kitchen-note chip inserts the text it shows, in every language', async () => {
  const cases = [['fr', 'Sans oignon'], ['en', 'No onion'], ['ar', 'بدون بصل']];
  for (const [language, chip] of cases) {
    await setLanguage(language);
    await page.evaluate(() => {
      posState.cart = [{ productId: 'p_burger', name: 'برغر لحم', price: 500, cost: 300, qty: 1, printerId: '', note: '', addons: [] }];
      addCartItemNote(0);
    });
    // The sign-in screen covers the page here, so the chip is pressed from the script.
    await page.evaluate((text) => [...document.querySelectorAll('#modal-content button')]
      .find((button) => button.textContent.trim() === text).click(), chip);
    assert.equal(await page.inputValue('#item-note-input'), chip, language);
    await page.evaluate(() => { closeModal(); posState.cart = []; });
  }
});
