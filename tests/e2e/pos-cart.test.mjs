// Point of sale: the product grid with its filters and stock marks, the cart
// with lines merged by signature and quantities within stock, the totals
// with and without a delivery fee, and the order modes keeping selections.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useSharedPage, toastTexts, clearToasts } from './page-core-support.mjs';
import { posSeed, product, openPos, resetPos, cartLines, tapProduct, text } from './pos-support.mjs';

const HOSTILE = '<img src=x onerror="window.__xss=1">&amp;';
const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
const PRODUCTS = [
  product('p_burger', { name: 'برغر لحم', price: 300, addonIds: ['a_cheese', 'a_sauce'], image: PNG }),
  product('p_low', { name: 'Pizza Margherita', stock: 10 }),
  product('p_eleven', { name: 'شاورما', stock: 11, image: 'data:image/svg+xml;base64,PHN2Zz48L3N2Zz4=' }),
  product('p_out', { name: 'نفد منه', stock: 0 }),
  product('p_negative', { name: 'سالب', stock: -2 }),
  product('p_free', { name: 'ماء', categoryId: 'cat_2', stock: 0, trackStock: false, price: 50 }),
  product('p_two', { name: HOSTILE, categoryId: 'cat_2', stock: 2, addonIds: ['a_cheese'] }),
];
const STATE = {
  products: PRODUCTS,
  addons: [{ id: 'a_cheese', name: 'جبن', price: 50 }, { id: 'a_sauce', name: 'صلصة', price: 20 }],
  zones: [{ id: 'z_1', name: 'الحي الجديد', fee: 350 }, { id: 'z_free', name: 'قريب', fee: 0 }],
};

const shared = useSharedPage({ seed: posSeed(STATE), prepare: (page) => openPos(page) });

const tileIds = (page) => page.$$eval('#pos-products-grid .pos-product-tile', (tiles) => tiles.map((tile) => tile.dataset.productId));

test('the grid filters by category and search and marks stock', async () => {
  const { page } = shared;
  await resetPos(page);
  assert.deepEqual(await tileIds(page), PRODUCTS.map((entry) => entry.id));

  await page.click('#pos-categories button:has-text("مشروبات")');
  assert.deepEqual(await tileIds(page), ['p_free', 'p_two']);
  await page.click('#pos-categories button:has-text("الكل")');

  for (const [query, expected] of [['PIZZA', ['p_low']], ['  شاورما ', ['p_eleven']], ['لا شيء هنا', []]]) {
    await page.fill('#pos-search', query);
    assert.deepEqual(await tileIds(page), expected, query);
  }
  assert.equal(await text(page, '#pos-products-grid'), 'لا توجد منتجات مطابقة للبحث');
  await page.fill('#pos-search', '');

  const tiles = await page.$$eval('#pos-products-grid .pos-product-tile', (all) => Object.fromEntries(all.map((tile) => {
    const badge = tile.querySelector('.pos-stock-badge');
    return [tile.dataset.productId, { badge: badge.textContent.trim(), amber: badge.classList.contains('text-amber-400'),
      red: badge.classList.contains('text-rose-400'), disabled: tile.disabled }];
  })));
  assert.deepEqual(tiles.p_low, { badge: 'متبقي: 10', amber: true, red: false, disabled: false });
  assert.deepEqual(tiles.p_eleven, { badge: 'متبقي: 11', amber: false, red: false, disabled: false });
  assert.deepEqual(tiles.p_out, { badge: 'نفد', amber: false, red: true, disabled: true });
  assert.deepEqual(tiles.p_negative, { badge: 'نفد', amber: false, red: true, disabled: true });
  assert.deepEqual(tiles.p_free, { badge: 'بدون متابعة مخزون', amber: false, red: false, disabled: false });
  assert.equal(await text(page, '[data-product-id="p_burger"] p.text-sky-400'), '2 إضافات متاحة');
  assert.equal(await text(page, '[data-product-id="p_two"] p.text-sky-400'), '1 إضافة متاحة');

  // A stored picture shows when it is one; anything else shows the default picture.
  assert.deepEqual(await page.$$eval('#pos-products-grid img', (images) => images.slice(0, 3).map((image) => image.getAttribute('src'))),
    [PNG, '/images/product-default.svg', '/images/product-default.svg']);

  // The user's text is shown as text.
  assert.equal(await text(page, '[data-product-id="p_two"] .pos-product-name'), HOSTILE);
  assert.equal(await page.evaluate(() => window.__xss), undefined);

  // An untracked product at stock 0 sells; a disabled tile's handler still refuses.
  await tapProduct(page, 'p_free');
  await tapProduct(page, 'p_free');
  await page.evaluate(() => addToCart('p_out'));
  assert.deepEqual(await cartLines(page), [{ productId: 'p_free', qty: 2, note: '', addons: [] }]);
  assert.deepEqual(await toastTexts(page), ['المنتج غير متوفر في المخزون']);
});

test('equal lines merge by signature; add-ons and notes make new lines', async () => {
  const { page } = shared;
  await resetPos(page);
  for (let i = 0; i < 3; i += 1) await tapProduct(page, 'p_burger');
  assert.deepEqual(await cartLines(page), [{ productId: 'p_burger', qty: 3, note: '', addons: [] }]);

  await page.click('.pos-cart-line[data-index="0"] button[title="إضافة ملاحظة"]');
  await page.click('#modal-content button:has-text("حار (هريسة)")');
  assert.equal(await page.inputValue('#item-note-input'), 'حار (هريسة)');
  await page.fill('#item-note-input', `  ${HOSTILE}  `);
  await page.click('#modal-content button:has-text("حفظ الملاحظة")');
  await tapProduct(page, 'p_burger');

  // The picker: both offered add-ons, then its live unit price.
  await page.click('.pos-cart-line[data-index="1"] button[title="إضافات الصنف"]');
  assert.equal(await page.evaluate(() => document.getElementById('modal-content').classList.contains('pos-addon-modal')), true);
  await page.check('#modal-content input[name="pos-addon"][value="0"]', { force: true });
  await page.check('#modal-content input[name="pos-addon"][value="1"]', { force: true });
  assert.equal(await text(page, '#pos-addon-total-price'), await page.evaluate(() => formatMoney(370)));
  await page.click('#modal-content button:has-text("حفظ الإضافات")');
  await page.evaluate(() => updateCartQty(1, 1));
  await tapProduct(page, 'p_burger');
  assert.deepEqual(await cartLines(page), [
    { productId: 'p_burger', qty: 3, note: HOSTILE, addons: [] },
    { productId: 'p_burger', qty: 2, note: '', addons: ['a_cheese', 'a_sauce'] },
    { productId: 'p_burger', qty: 1, note: '', addons: [] },
  ]);
  assert.equal(await text(page, '.pos-cart-line[data-index="1"] .pos-cart-price'),
    await page.evaluate(() => `${formatMoney(370)} × 2 = ${formatMoney(740)}`));
  assert.equal(await text(page, '.pos-cart-line[data-index="0"] .text-rose-400'), HOSTILE);
  assert.equal(await page.evaluate(() => window.__xss), undefined);

  // Signature order of add-ons does not matter; the line's name does not count.
  assert.equal(await page.evaluate(() => cartItemSignature({ ...posState.cart[1], name: 'x', qty: 9,
    addons: [...posState.cart[1].addons].reverse() }) === cartItemSignature(posState.cart[1])), true);

  // A stale index does nothing; the picker says it lost its line.
  await clearToasts(page);
  const before = await cartLines(page);
  await page.evaluate(() => { updateCartQty(7, 1); updateCartQty(-1, -1); addCartItemNote(9); });
  assert.deepEqual(await cartLines(page), before);
  await page.evaluate(() => openCartAddonModal(9));
  assert.deepEqual(await toastTexts(page), ['تعذر العثور على الصنف في السلة']);
});

test('quantities stay within tracked stock across lines', async () => {
  const { page } = shared;
  await resetPos(page);
  // p_two: stock 2. One plain line and one with cheese.
  await page.evaluate(() => {
    addToCart('p_two');
    addProductToCart(db.products.find((entry) => entry.id === 'p_two'), [db.addons[0]]);
  });
  const steps = [
    { label: 'a third tap', act: () => addToCart('p_two'), toast: 'لا توجد كمية كافية في المخزون', qty: [1, 1] },
    { label: '+ on the plain line', act: () => updateCartQty(0, 1), toast: 'تجاوزت الكمية المتاحة بالمخزون', qty: [1, 1] },
    { label: '+ on the add-on line', act: () => updateCartQty(1, 1), toast: 'تجاوزت الكمية المتاحة بالمخزون', qty: [1, 1] },
    { label: '- removes a line of 1', act: () => updateCartQty(0, -1), toast: null, qty: [1] },
    { label: '+ within stock', act: () => updateCartQty(0, 1), toast: null, qty: [2] },
    { label: 'stock falls under the cart', act: () => { db.products.find((entry) => entry.id === 'p_two').stock = 0; }, toast: null, qty: [2] },
    { label: '- is never refused', act: () => updateCartQty(0, -1), toast: null, qty: [1] },
    { label: 'a deleted product rises without limit', act: () => { db.products = db.products.filter((entry) => entry.id !== 'p_two'); for (let i = 0; i < 5; i += 1) updateCartQty(0, 1); }, toast: null, qty: [6] },
  ];
  for (const step of steps) {
    await clearToasts(page);
    await page.evaluate(step.act);
    assert.deepEqual(await toastTexts(page), step.toast ? [step.toast] : [], step.label);
    assert.deepEqual((await cartLines(page)).map((line) => line.qty), step.qty, step.label);
  }
  // A line of a deleted product lists only its own add-ons.
  await page.evaluate(() => { posState.cart = []; addProductToCart({ id: 'p_gone', name: 'x', price: 1, cost: 0, stock: 5, addonIds: ['a_sauce'] }, [db.addons[0]]); });
  await page.evaluate(() => openCartAddonModal(0));
  assert.equal(await page.$$eval('#modal-content input[name="pos-addon"]', (boxes) => boxes.length), 1);
  await page.evaluate(() => closeModal());
});

test('totals with and without the delivery fee; modes keep their selections', async () => {
  const { page } = shared;
  await resetPos(page, { settings: { ...(await page.evaluate(() => db.settings)), defaultDeliveryFee: 200 } });
  const totals = () => page.evaluate(() => ({
    subtotal: document.getElementById('cart-subtotal').textContent,
    total: document.getElementById('cart-total').textContent,
    feeShown: !document.getElementById('cart-delivery-row').classList.contains('hidden'),
    fee: document.getElementById('cart-delivery-row').classList.contains('hidden') ? null
      : document.getElementById('cart-delivery-fee').textContent,
  }));
  const money = (amount) => page.evaluate((value) => formatMoney(value), amount);

  await page.click('#mode-btn-delivery');
  assert.deepEqual(await totals(), { subtotal: await money(0), total: await money(0), feeShown: false, fee: null });
  await tapProduct(page, 'p_burger');
  await tapProduct(page, 'p_burger');
  const cases = [
    { label: 'default fee', zone: '', fee: 200 },
    { label: 'a zone', zone: 'z_1', fee: 350 },
    { label: 'a zone of fee 0', zone: 'z_free', fee: 0 },
    // A fee below 0, as stored, lowers the total.
    { label: 'a negative default fee', zone: '', fee: -500, defaultFee: -500 },
    { label: 'a negative zone fee', zone: 'z_neg', fee: -50 },
    { label: 'a deleted zone falls back to the default', zone: 'z_gone', fee: 200 },
  ];
  for (const step of cases) {
    await page.evaluate(({ zone, defaultFee }) => {
      db.settings.defaultDeliveryFee = defaultFee === undefined ? 200 : defaultFee;
      db.zones = db.zones.filter((entry) => entry.id !== 'z_neg');
      if (zone === 'z_neg') db.zones.push({ id: 'z_neg', name: 'خصم', fee: -50 });
      selectZone(zone);
    }, step);
    assert.deepEqual(await totals(), { subtotal: await money(600), total: await money(600 + step.fee), feeShown: true,
      fee: await money(step.fee) }, step.label);
  }

  // Choices made in delivery mode survive a trip through the other modes.
  await page.selectOption('#delivery-driver-select', 'd_1');
  await page.selectOption('#delivery-zone-select', 'z_1');
  await page.fill('#delivery-customer-address', ' شارع 5 ');
  await page.evaluate(() => { document.getElementById('delivery-customer-phone').value = '+213 55-12a+3'; updateCustomerPhone(document.getElementById('delivery-customer-phone')); });
  assert.equal(await page.inputValue('#delivery-customer-phone'), '+21355123');
  await page.click('#mode-btn-takeaway');
  assert.deepEqual(await totals(), { subtotal: await money(600), total: await money(600), feeShown: false, fee: null });
  assert.equal(await text(page, '#pos-checkout-text'), 'تأكيد ودفع الفاتورة');
  await page.click('#mode-btn-dinein');
  await page.selectOption('#dinein-table-select', 't_2');
  assert.equal(await text(page, '#pos-checkout-text'), 'إرسال الطلب للطاولة والمطبخ');
  await page.click('#mode-btn-delivery');
  assert.deepEqual(await page.evaluate(() => ({ ...posState, cart: posState.cart.length })), {
    selectedCategory: 'all', mode: 'delivery', selectedTableId: 't_2', selectedDriverId: 'd_1', selectedZoneId: 'z_1',
    customerPhone: '+21355123', customerAddress: ' شارع 5 ', cart: 1 });
  assert.deepEqual(await page.evaluate(() => ['delivery-driver-select', 'delivery-zone-select', 'delivery-customer-address']
    .map((id) => document.getElementById(id).value)), ['d_1', 'z_1', ' شارع 5 ']);
  assert.equal(await text(page, '#pos-checkout-text'), 'تأكيد طلب التوصيل وطباعة');

  // A driver deleted while chosen shows as no choice.
  await page.evaluate(() => { db.drivers = []; renderOrderModeDetails(); });
  assert.equal(await page.inputValue('#delivery-driver-select'), '');
});

test('the phone keypad edits at the caret and allows "+" only at the start', async () => {
  const { page } = shared;
  await resetPos(page);
  await page.click('#mode-btn-delivery');
  await page.click('#delivery-customer-phone');
  assert.equal(await page.isVisible('#customer-phone-keypad'), true);
  const press = (label) => page.click(`#customer-phone-keypad button[aria-label="${label}"]`);
  for (const key of ['0', '5', '5']) await press(key);
  await press('إضافة رمز الدولة'); // caret at the end: refused
  await page.evaluate(() => document.getElementById('delivery-customer-phone').setSelectionRange(0, 0));
  await press('إضافة رمز الدولة');
  await press('إضافة رمز الدولة'); // a second "+" is refused
  await page.evaluate(() => document.getElementById('delivery-customer-phone').setSelectionRange(2, 2));
  await press('حذف آخر رقم');
  await press('7');
  assert.deepEqual(await page.evaluate(() => {
    const field = document.getElementById('delivery-customer-phone');
    return { value: field.value, caret: field.selectionStart, focused: document.activeElement === field, stored: posState.customerPhone };
  }), { value: '+755', caret: 2, focused: true, stored: '+755' });
  await page.click('#customer-phone-keypad button:has-text("مسح")');
  assert.equal(await page.evaluate(() => posState.customerPhone), '');
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#customer-phone-keypad'), false);
});
