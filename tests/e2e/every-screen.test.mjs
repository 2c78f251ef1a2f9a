// Every screen, dialog (empty forms included) and printed document of a busy
// restaurant, opened in French and English: no Arabic may remain outside user
// data, placeholders included, and French sets its double marks apart with a
// space that does not break. The setup wizard is walked through each language
// from an Arabic start; a receipt keeps the owner's own texts as typed. In the
// light theme every text keeps a contrast of at least 4.5:1. In Arabic every
// phone number reads as typed, left to right.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, launchBrowser, openPage, signIn, seedState } from './harness.mjs';
import { line, order } from './dining-support.mjs';

const NOW = new Date().toISOString();

const SEED = seedState({
  settings: { storeName: 'مطعم الياسمين', language: 'fr', defaultDeliveryFee: 150 },
  users: [
    { id: 'u1', name: 'المدير', role: 'admin', pin: '1234', active: true },
    { id: 'u2', name: 'نادل', role: 'waiter', pin: '5678', active: true },
    { id: 'u3', name: 'سارة', role: 'admin', pin: '4321', active: true },
    { id: 'u4', name: 'كريم', role: 'waiter', pin: '9999', active: false },
  ],
  categories: [
    { id: 'cat_1', name: 'وجبات', icon: 'fa-burger' },
    { id: 'cat_2', name: 'مشروبات', icon: 'fa-mug-hot' },
  ],
  products: [
    { id: 'p_burger', name: 'برغر كلاسيكي', categoryId: 'cat_1', printerId: 'pr_grill', price: 450, cost: 250, stock: 4,
      trackStock: true, image: '', addonIds: ['a_cheese'] },
    { id: 'p_fries', name: 'بطاطا مقلية', categoryId: 'cat_1', printerId: '', price: 200, cost: 80, stock: 0,
      trackStock: true, image: '', addonIds: [] },
    { id: 'p_cola', name: 'كولا', categoryId: 'cat_2', printerId: '', price: 150, cost: 60, stock: 100,
      trackStock: false, image: '', addonIds: [] },
  ],
  tables: [
    { id: 't_1', name: 'الحديقة', seats: 4, status: 'occupied', currentOrderId: 'ORD-dine' },
    { id: 't_2', name: '2', seats: 2, status: 'free', currentOrderId: null },
  ],
  drivers: [{ id: 'd_1', name: 'سائق سريع', phone: '0555 11 22 33', status: 'available' }],
  zones: [{ id: 'z_1', name: 'وسط المدينة', fee: 200 }],
  currentShift: { id: 'sh_2', isOpen: true, openedAt: NOW, openedBy: 'المدير', openingBalance: 1000,
    movements: [
      { id: 'mov_1', time: NOW, type: 'expense', desc: 'شراء خبز', amount: 50, user: 'المدير' },
      { id: 'mov_2', time: NOW, type: 'deposit', desc: 'فكة', amount: 300, user: 'سارة' },
    ] },
  pastShifts: [{ id: 'sh_1', isOpen: false, openedAt: '2026-01-01T08:00:00.000Z', openedBy: 'المدير', openingBalance: 500,
    movements: [{ id: 'mov_0', time: '2026-01-01T09:00:00.000Z', type: 'expense', desc: 'غاز', amount: 100, user: 'المدير' }],
    closedAt: '2026-01-01T20:00:00.000Z', closedBy: 'المدير', totalSales: 1111, expenses: 100, expectedCash: 1511,
    actualCash: 1311, difference: -200 }],
  orders: [
    order('ORD-dine', { shiftId: 'sh_2', date: NOW, mode: 'dinein', status: 'open', tableId: 't_1', tableName: 'الحديقة',
      items: [line('برغر كلاسيكي', 450, 2, { productId: 'p_burger', printerId: 'pr_grill', note: 'بدون بصل',
        addons: [{ id: 'a_cheese', name: 'جبن إضافي', price: 50 }] })] }),
    order('ORD-deliv', { shiftId: 'sh_2', date: NOW, mode: 'delivery', driverId: 'd_1', driverName: 'سائق سريع',
      zoneId: 'z_1', zoneName: 'وسط المدينة', customerPhone: '0661000000', customerAddress: 'شارع الورود',
      deliveryFee: 200, items: [line('كولا', 150, 2, { productId: 'p_cola', note: 'باردة' })] }),
    order('ORD-take', { shiftId: 'sh_2', date: NOW, items: [line('بطاطا مقلية', 200, 1, { productId: 'p_fries' })] }),
    order('ORD-old', { shiftId: 'sh_1', date: '2026-01-01T12:00:00.000Z', mode: 'dinein', paidAt: '2026-01-01T13:00:00.000Z',
      tableId: 't_2', tableName: '2', items: [line('كولا', 150, 10, { productId: 'p_cola' })] }),
  ],
  heldOrders: [{ id: 'H1', time: NOW, by: 'نادل', mode: 'takeaway', selectedTableId: null, selectedDriverId: '',
    selectedZoneId: '', customerPhone: '', customerAddress: '',
    cart: [{ productId: 'p_cola', name: 'كولا', price: 150, cost: 60, qty: 1, printerId: '', note: '', addons: [] }] }],
  receipt: { phone: '+213 41 00 00 00' },
  purchases: [{ id: 'purchase_1', number: 'F-17', date: '2026-01-02', supplier: 'مورد الخضار',
    items: [{ productId: 'p_burger', name: 'برغر كلاسيكي', qty: 5, unitCost: 200 }], total: 1000, createdAt: NOW }],
});

// Page-side readers, installed once.
function installReaders() {
  const ARABIC = /[\u0600-\u06FF]/;
  // formatMoney's isolated amount carries the restaurant's currency label, which is user data,
  // in an isolate of its own.
  const MONEY = /[\u2066\u2067](?:[^\u2066-\u2069]|\u2068[^\u2069]*\u2069)*\u2069/g;
  const ATTRIBUTES = ['placeholder', 'title', 'aria-label', 'alt'];
  const where = (element) => {
    const parts = [];
    for (let node = element; node && node !== document.body && parts.length < 3; node = node.parentElement) {
      if (node.id) { parts.unshift('#' + node.id); break; }
      parts.unshift(node.tagName.toLowerCase() + (node.classList[0] ? '.' + node.classList[0] : ''));
    }
    return parts.join(' > ');
  };
  const translatable = (element) => !element.closest('[data-no-translate], script, style, noscript');
  window.__arabicLeft = () => {
    const found = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.nodeValue.replace(MONEY, '');
      if (ARABIC.test(text) && node.parentElement && translatable(node.parentElement)) {
        found.push(`${node.nodeValue.trim()}  [${where(node.parentElement)}]`);
      } else if (/\d\s*د\.ج|د\.ج\s*\d/.test(text) && node.parentElement) {
        // An amount outside formatMoney's isolate can be reordered by its neighbours.
        found.push(`money outside its isolate: ${node.nodeValue.trim()}  [${where(node.parentElement)}]`);
      }
    }
    for (const element of document.body.querySelectorAll(ATTRIBUTES.map((name) => `[${name}]`).join(','))) {
      for (const name of ATTRIBUTES) {
        const value = element.getAttribute(name);
        // A placeholder is the program's own text even on a field that holds user data;
        // the one exception shows the restaurant's name where the receipt title would be.
        const checked = name === 'placeholder' ? value !== db.settings.storeName : translatable(element);
        if (checked && value && ARABIC.test(value.replace(MONEY, ''))) found.push(`${name}="${value}"  [${where(element)}]`);
      }
    }
    return found;
  };

  // French typography: a mark that a space sets apart must not wrap onto the next
  // line alone. Times (12:30), addresses (https://) and ratios have no space before
  // their mark and are not matched.
  window.__frenchSpacing = () => {
    const found = [];
    const wrong = (text) => / [!?:;]|[^\s\u00A0\u202F\d][!?:;](?=\s|$)/.test(text.replace(MONEY, ''));
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (node.parentElement && translatable(node.parentElement) && wrong(node.nodeValue)) {
        found.push(`${JSON.stringify(node.nodeValue.trim())}  [${where(node.parentElement)}]`);
      }
    }
    for (const element of document.body.querySelectorAll(ATTRIBUTES.map((name) => `[${name}]`).join(','))) {
      if (!translatable(element)) continue;
      for (const name of ATTRIBUTES) {
        const value = element.getAttribute(name);
        if (value && wrong(value)) found.push(`${name}=${JSON.stringify(value)}  [${where(element)}]`);
      }
    }
    return found;
  };

  // WCAG contrast of every shown text against the backgrounds composited
  // under it; a gradient counts by its worst stop.
  const colours = (value) => [...value.matchAll(/rgba?\(([^)]+)\)/g)].map((match) => {
    const [r, g, b, a = 1] = match[1].split(/[\s,/]+/).filter(Boolean).map(Number);
    return { r, g, b, a };
  });
  const over = (top, back) => ({ r: top.r * top.a + back.r * (1 - top.a), g: top.g * top.a + back.g * (1 - top.a),
    b: top.b * top.a + back.b * (1 - top.a), a: 1 });
  const luminance = ({ r, g, b }) => {
    const channel = (value) => {
      const c = value / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    };
    return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
  };
  const ratio = (x, y) => {
    const [light, dark] = [luminance(x), luminance(y)].sort((p, q) => q - p);
    return (light + 0.05) / (dark + 0.05);
  };
  const backgrounds = (element) => {
    const layers = [];
    for (let node = element; node; node = node.parentElement) {
      const style = getComputedStyle(node);
      const gradient = colours(style.backgroundImage);
      const colour = colours(style.backgroundColor)[0];
      layers.push(gradient.length ? gradient : [colour]);
      if ((!gradient.length && colour.a === 1) || (gradient.length && gradient.every((stop) => stop.a === 1))) break;
    }
    let backs = [{ r: 255, g: 255, b: 255, a: 1 }];
    for (const layer of layers.reverse()) backs = layer.flatMap((top) => backs.map((back) => over(top, back)));
    return backs;
  };
  window.__lowContrast = (scope) => {
    const found = [];
    const seen = new Set();
    const root = document.querySelector(scope) || document.body;
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const element = node.parentElement;
      if (!element || !node.nodeValue.trim() || seen.has(element)) continue;
      seen.add(element);
      // Disabled controls and records are dimmed on purpose, and a toast on its
      // way out fades: none of them is held to the contrast rule.
      if (element.closest(':disabled, [aria-disabled="true"], script, style, option')) continue;
      const toast = element.closest('#toast-container > *');
      if (toast && toast.style.opacity === '0') continue;
      if (!element.checkVisibility({ opacityProperty: true, visibilityProperty: true })) continue;
      const box = element.getBoundingClientRect();
      if (!box.width || !box.height) continue;
      let opacity = 1;
      for (let up = element; up; up = up.parentElement) opacity *= Number(getComputedStyle(up).opacity);
      const base = colours(getComputedStyle(element).color)[0];
      const shown = backgrounds(element).map((back) => {
        const text = over({ ...base, a: base.a * opacity }, back);
        return { back, text, value: ratio(text, back) };
      }).sort((x, y) => x.value - y.value)[0];
      if (shown.value < 4.5) {
        const hex = ({ r, g, b }) => '#' + [r, g, b].map((c) => Math.round(c).toString(16).padStart(2, '0')).join('');
        found.push(`${shown.value.toFixed(2)} ${hex(shown.text)} on ${hex(shown.back)}  ${node.nodeValue.trim().slice(0, 40)}  `
          + `[${where(element)}] .${[...element.classList].join('.')}`);
      }
    }
    return found;
  };

  // Every drawn phone number of `phones`: its characters must stand left to
  // right in the order they were typed. An option's text is drawn by the
  // select (closed) or by a menu that guesses the direction from the first
  // strong letter (open), not as text of the page: it is drawn in a probe
  // each way. Also names, as "seen: …", each kind of place a phone was drawn.
  window.__phonesBackwards = (phones) => {
    const found = [];
    const check = (node, place) => {
      for (const phone of phones) {
        const start = node.nodeValue.indexOf(phone);
        if (start === -1) continue;
        const lefts = [];
        for (let i = start; i < start + phone.length; i += 1) {
          if (/\s/.test(node.nodeValue[i])) continue;
          const range = document.createRange();
          range.setStart(node, i);
          range.setEnd(node, i + 1);
          const box = [...range.getClientRects()].filter((rect) => rect.width > 0).sort((x, y) => x.width - y.width)[0];
          if (!box) return;
          lefts.push(box.left);
        }
        found.push(`seen: ${place}`);
        if (lefts.some((left, i) => i > 0 && left <= lefts[i - 1])) found.push(`${JSON.stringify(node.nodeValue.trim())} is not drawn as typed  [${place}]`);
      }
    };
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const element = node.parentElement;
      if (!element || element.closest('select, script, style')) continue;
      const kind = element.closest('.customer-receipt') ? 'receipt' : element.closest('.driver-card') ? 'driver card' : where(element);
      check(node, kind);
    }
    for (const option of document.querySelectorAll('select option')) {
      const select = option.closest('select');
      if (!select.checkVisibility() || !phones.some((phone) => option.textContent.includes(phone))) continue;
      const ways = [['closed', `direction: ${getComputedStyle(select).direction}`], ['open', 'unicode-bidi: plaintext']];
      for (const [way, style] of ways) {
        const probe = document.createElement('div');
        probe.setAttribute('style', `position: fixed; top: 0; left: 0; white-space: pre; ${style}`);
        probe.textContent = option.textContent;
        document.body.appendChild(probe);
        check(probe.firstChild, `option of #${select.id}, ${way}`);
        probe.remove();
      }
    }
    return found;
  };

  // Letter spacing pulls Arabic letters apart: no shown Arabic text, placeholders included, may have any.
  const spaced = (style) => style && style.letterSpacing !== 'normal' && parseFloat(style.letterSpacing) !== 0;
  window.__spacedArabic = () => {
    const found = [];
    for (const element of document.body.querySelectorAll('*')) {
      if (!element.checkVisibility()) continue;
      const own = [...element.childNodes].some((child) => child.nodeType === Node.TEXT_NODE && ARABIC.test(child.nodeValue));
      if (own && spaced(getComputedStyle(element))) found.push(`${element.textContent.trim().slice(0, 40)}  [${where(element)}]`);
      const placeholder = element.getAttribute('placeholder');
      if (placeholder && ARABIC.test(placeholder) && spaced(getComputedStyle(element, '::placeholder'))) {
        found.push(`placeholder="${placeholder}"  [${where(element)}]`);
      }
    }
    return found;
  };
}

// Stops: what to open, in order. Each leaves the page ready for the next.
const view = (name) => async (page) => page.evaluate((screen) => switchView(screen), name);
const call = (script) => async (page) => page.evaluate(script);
// The editor lists the printers before it settles.
const printStationEditor = (id) => async (page) => {
  await page.evaluate((station) => { closePrintModal(); openPrinterModal(station); }, id);
  await page.waitForFunction(() => !document.getElementById('modal-content').textContent.includes('جارٍ تحميل'), null, { timeout: 5000 }).catch(() => {});
};
const STOPS = [
  ['sign-in', call(() => { logout(); selectLoginUser('u1'); })],
  ['sign-in done', async (page) => {
    await page.evaluate(() => { for (const digit of '1234') enterPin(digit); });
    await page.waitForSelector('#main-app:not(.hidden)');
  }],
  ['dashboard', view('dashboard')],
  ['quick navigation', call(() => openQuickNav())],
  ['notifications', call(() => openNotifications())],
  ['point of sale, take-away', call(() => {
    switchView('pos');
    posState.cart = [];
    addToCart('p_burger');
    posState.cart[0].note = 'بدون بصل';
    posState.cart[0].addons = [{ id: 'a_cheese', name: 'جبن إضافي', price: 50 }];
    renderCart();
  })],
  ['cart add-ons', call(() => openCartAddonModal(0))],
  ['kitchen note', call(() => { closeModal(); addCartItemNote(0); })],
  ['point of sale, delivery', call(() => { closeModal(); setOrderMode('delivery'); showCustomerPhoneKeypad(); })],
  ['point of sale, dine-in', call(() => setOrderMode('dinein'))],
  ['held orders', call(() => openHeldOrders())],
  ['tables', view('tables')],
  ['table bill', call(() => handleTableClick('t_1'))],
  ['add table', call(() => openAddTableModal())],
  ['orders', view('orders')],
  ['kitchen tickets and receipt', call(() => reprintOrder('ORD-deliv'))],
  ['cash', call(() => { closePrintModal(); switchView('cash'); })],
  ['cash movement', call(() => openCashMovementModal())],
  ['close shift', call(() => openCloseShiftModal())],
  ['shift report', call(() => { closeModal(); showShiftReport('sh_1'); })],
  ['purchases', call(() => { closePrintModal(); switchView('purchases'); })],
  ['purchase form', call(() => openPurchaseForm(0))],
  ['new purchase', call(() => openPurchaseForm())],
  ['inventory', view('inventory')],
  ['product editor', call(() => openProductModal('p_burger'))],
  ['new product', call(() => openProductModal())],
  ['categories', call(() => openCategoryModal())],
  ['add-on editor', call(() => openAddonModal('a_cheese'))],
  ['new add-on', call(() => openAddonModal())],
  ['delivery', view('delivery')],
  ['driver editor', call(() => openDriverModal())],
  ['zone editor', call(() => openZoneModal('z_1'))],
  ['new zone', call(() => openZoneModal())],
  ['statistics, today', view('stats')],
  ['users', view('users')],
  ['user editor', call(() => openUserModal('u1'))],
  ['new user', call(() => openUserModal())],
  ['receipt settings', view('receipt')],
  ['test receipt', call(() => printTestReceipt())],
  ['about', call(() => { closePrintModal(); switchView('about'); })],
  ['settings', view('settings')],
  ['settings before the cashier station is saved', call(() => {
    db.printers = db.printers.filter((station) => station.id !== 'pr_cashier');
    renderSettingsView();
  })],
  ['tickets before the cashier station is saved', call(() => reprintOrder('ORD-take'))],
  ['print station editor', printStationEditor('pr_grill')],
  ['new print station', printStationEditor('')],
  ['factory reset', call(() => { closeModal(); resetDemoData(); })],
  ['settled bill', async (page) => {
    await page.evaluate(() => { closeModal(); switchView('tables'); return settleTableBill('t_1'); });
  }],
  ['waiter point of sale', async (page) => {
    await page.evaluate(() => { closePrintModal(); logout(); selectLoginUser('u2'); for (const digit of '5678') enterPin(digit); });
    await page.waitForSelector('#main-app:not(.hidden)');
  }],
  ['setup screen', call(() => {
    document.getElementById('setup-screen').classList.remove('hidden');
    renderSetup();
  })],
];

let browser;
let server;
let page;
let context;

before(async () => { browser = await launchBrowser(); });

after(async () => {
  if (context) await context.close();
  if (server) await server.stop();
  await browser.close();
});

// Runs every stop and gathers `read`'s findings, one line per stop.
async function tour(read) {
  // Each finding once, under the first stop that shows it.
  const findings = new Map();
  for (const [name, open] of STOPS) {
    await open(page);
    // Lets redraws, observers and the print area's own frames settle.
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    for (const entry of await read()) if (!findings.has(entry)) findings.set(entry, `${name}: ${entry}`);
  }
  return [...findings.values()];
}

// Resets the page to the seeded restaurant in the given language and theme, signed in as the administrator.
async function restart(language, theme) {
  if (context) await context.close();
  if (server) await server.stop();
  server = await startServer({ seed: { ...SEED, settings: { ...SEED.settings, language } } });
  ({ page, context } = await openPage(browser, server, {
    bridge: { printers: ['Receipt Printer', 'Kitchen Printer'] },
    init: `localStorage.setItem('sorvel_dorovavi_theme', ${JSON.stringify(theme)})`,
  }));
  await page.evaluate(installReaders);
  await signIn(page, 'المدير', '1234');
}

for (const language of ['fr', 'en']) {
  test(`in ${language}, no Arabic text is left outside user data${language === 'fr' ? ' and no mark can wrap alone' : ''}`, async () => {
    await restart(language, 'dark');
    const left = await tour(() => page.evaluate((french) => [...window.__arabicLeft(),
      ...(french ? window.__frenchSpacing().map((entry) => `breakable space: ${entry}`) : [])], language === 'fr'));
    assert.equal(left.length, 0, `Arabic or French spacing left in ${language}:\n${left.join('\n')}`);
  });
}

const PHONES = ['0555 11 22 33', '+213 41 00 00 00'];

test('in Arabic every phone number on every screen and print reads as typed, left to right', async () => {
  await restart('ar', 'dark');
  const entries = await tour(() => page.evaluate((phones) => window.__phonesBackwards(phones), PHONES));
  const backwards = entries.filter((entry) => !entry.includes(': seen: '));
  assert.equal(backwards.length, 0, `phone numbers not drawn as typed:\n${backwards.join('\n')}`);
  const seen = new Set(entries.filter((entry) => entry.includes(': seen: ')).map((entry) => entry.split(': seen: ')[1]));
  for (const place of ['option of #delivery-driver-select, closed', 'option of #delivery-driver-select, open', 'driver card', 'receipt']) {
    assert.ok(seen.has(place), `no phone drawn in ${place}: ${[...seen].join(', ')}`);
  }
});

// What an owner typed into the receipt form, beside the default subtitle left as it was.
const OWNER_TEXTS = {
  'rc-logo': '🍔', 'rc-title': 'الياسمين', 'rc-address': 'شارع الحرية، وهران', 'rc-phone': '+213 41 00 00 00',
  'rc-taxId': 'س.ت 31/00-1234567', 'rc-footer': 'شكراً، ونتمنى لكم وجبة شهية!', 'rc-footerExtra': 'توصيل مجاني لكل طلب فوق 2000',
};
const DEFAULT_SUBTITLE = { fr: 'Reçu client - facture simplifiée', en: 'Customer receipt - simplified tax invoice' };

for (const language of ['fr', 'en']) {
  test(`in ${language}, a receipt prints the owner's texts as typed and its default texts translated, in the preview and on reprints`, async () => {
    await restart(language, 'dark');
    await page.evaluate((texts) => {
      switchView('receipt');
      for (const [id, value] of Object.entries(texts)) {
        const field = document.getElementById(id);
        field.value = value;
        field.dispatchEvent(new Event('input'));
      }
    }, OWNER_TEXTS);
    const read = (selector) => page.evaluate(([scope, texts]) => {
      const receipt = document.querySelector(scope + ' .customer-receipt');
      // A phone reads as typed inside its left-to-right isolate.
      const lines = [...receipt.querySelectorAll('div')].map((element) => element.textContent.replace(/[\u2066\u2069]/g, ''));
      return { typed: Object.values(texts).filter((text) => !lines.includes(text)), lines, left: window.__arabicLeft() };
    }, [selector, OWNER_TEXTS]);

    const preview = await read('#receipt-preview');
    assert.deepEqual(preview.typed, [], `typed texts changed in the preview:\n${preview.lines.join('\n')}`);
    assert.ok(preview.lines.includes(DEFAULT_SUBTITLE[language]), preview.lines.join('\n'));
    assert.deepEqual(preview.left, []);

    await page.evaluate(() => { saveReceiptSettings(); switchView('orders'); reprintOrder('ORD-deliv'); });
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    const reprint = await read('#print-modal');
    assert.deepEqual(reprint.typed, [], `typed texts changed on the reprint:\n${reprint.lines.join('\n')}`);
    assert.ok(reprint.lines.includes(DEFAULT_SUBTITLE[language]), reprint.lines.join('\n'));
    assert.deepEqual(reprint.left, []);
  });
}

// The wizard of a new installation, started in Arabic, in each language chosen from its select.
test('the setup wizard leaves no Arabic in French or English and names the product as everywhere else', async () => {
  const fresh = await startServer();
  const opened = await openPage(browser, fresh);
  try {
    await opened.page.evaluate(installReaders);
    const expected = {
      fr: ['Étape 1 sur 1', 'Bienvenue sur Sorvel zadidar'],
      en: ['Step 1 of 1', 'Welcome to Sorvel zadidar'],
      ar: ['الخطوة 1 من 1', 'مرحباً بك في سورفل zadidar'],
    };
    for (const [language, [counter, heading]] of Object.entries(expected)) {
      await opened.page.selectOption('#setup-language', language);
      const shown = await opened.page.evaluate((french) => ({
        counter: document.getElementById('setup-progress').textContent,
        heading: document.querySelector('.setup-intro h2').textContent,
        left: document.documentElement.lang === 'ar' ? [] : [...window.__arabicLeft(), ...(french ? window.__frenchSpacing() : [])],
      }), language === 'fr');
      assert.deepEqual(shown, { counter, heading, left: [] }, language);
    }
  } finally {
    await opened.context.close();
    await fresh.stop();
  }
});

test('in Arabic and the light theme every shown text has a contrast of at least 4.5:1 and unspaced letters', async () => {
  await restart('ar', 'light');
  const low = await tour(() => page.evaluate(() => [...window.__lowContrast(), ...window.__spacedArabic().map((entry) => `letter spacing: ${entry}`)]));
  assert.equal(low.length, 0, `texts under 4.5:1 or with spaced Arabic letters:\n${low.join('\n')}`);
});
