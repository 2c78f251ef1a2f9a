// Checkout: its checks in order, each mode end to end against the real
// service, dine-in rounds, stock notices, a failed save and a double tap.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readState, failNextSave } from './harness.mjs';
import { useSharedPage, toastTexts, clearToasts, waitForToast } from './page-core-support.mjs';
import { posSeed, product, openPos, resetPos, cartLines, recordPrints } from './pos-support.mjs';

const PRODUCTS = [
  product('p_burger', { name: 'برغر <b>', price: 500, cost: 300, stock: 50, printerId: 'pr_grill', addonIds: ['a_cheese'] }),
  product('p_twelve', { name: 'اثنا عشر', price: 100, cost: 30, stock: 12 }),
  product('p_three', { name: 'ثلاثة', price: 80, cost: 20, stock: 3 }),
  product('p_free', { name: 'ماء', price: 50, cost: 10, stock: 7, trackStock: false }),
];
const BASE = { products: PRODUCTS, orders: [], zones: [{ id: 'z_1', name: 'حي السلام', fee: 350 }] };
const ORDER_KEYS = ['id', 'shiftId', 'date', 'mode', 'driverId', 'driverName', 'zoneId', 'zoneName', 'customerPhone',
  'customerAddress', 'status', 'items', 'subtotal', 'deliveryFee', 'totalCost', 'total', 'createdBy'];
const DINEIN_KEYS = ['id', 'shiftId', 'date', 'mode', 'tableId', 'tableName', 'status', 'items', 'subtotal', 'deliveryFee',
  'totalCost', 'total', 'createdBy'];

const shared = useSharedPage({ seed: posSeed(BASE), prepare: (page) => openPos(page) });

const stockOf = (state, id) => state.products.find((entry) => entry.id === id).stock;
const prints = (page) => page.evaluate(() => window.__printCalls);
const fill = (page, setup) => page.evaluate(setup);

async function fresh(page, patch = {}) {
  await resetPos(page, { ...BASE, tables: posSeed().tables, drivers: posSeed().drivers, currentShift: posSeed().currentShift, ...patch });
  await page.evaluate(() => saveDB());
  await page.evaluate(() => databaseSaveQueue);
  await recordPrints(page);
}

test('checks run in order and a refusal changes nothing', async () => {
  const { page, server } = shared;
  const cases = [
    { label: 'closed shift before the empty cart', patch: { currentShift: { isOpen: false } }, setup: () => {},
      toast: 'يجب فتح الصندوق (فترة العمل) أولاً قبل تسجيل المبيعات!' },
    { label: 'empty cart', setup: () => {}, toast: 'السلة فارغة!' },
    { label: 'stock over lines before the driver', setup: () => {
      addToCart('p_three'); addToCart('p_three');
      addProductToCart(db.products.find((entry) => entry.id === 'p_three'), [db.addons[0]]);
      addToCart('p_free');
      db.products.find((entry) => entry.id === 'p_three').stock = 2;
      setOrderMode('delivery');
    }, toast: 'الكمية غير متوفرة في المخزون: ثلاثة' },
    { label: 'driver before the address', setup: () => { addToCart('p_free'); setOrderMode('delivery'); },
      toast: 'يرجى اختيار عامل التوصيل' },
    { label: 'a deleted driver', setup: () => { addToCart('p_free'); setOrderMode('delivery'); posState.selectedDriverId = 'd_gone'; },
      toast: 'يرجى اختيار عامل التوصيل' },
    { label: 'empty address', setup: () => { addToCart('p_free'); setOrderMode('delivery'); posState.selectedDriverId = 'd_1'; },
      toast: 'يرجى إدخال عنوان التوصيل' },
    { label: 'no table', setup: () => { addToCart('p_free'); setOrderMode('dinein'); posState.selectedTableId = ''; },
      toast: 'يرجى اختيار الطاولة أولاً' },
  ];
  for (const step of cases) {
    await fresh(page, step.patch);
    await fill(page, step.setup);
    const before = await page.evaluate(() => JSON.stringify(db));
    const cart = await cartLines(page);
    await clearToasts(page);
    await page.click('#pos-checkout-btn');
    assert.deepEqual(await toastTexts(page), [step.toast], step.label);
    assert.equal(await page.evaluate(() => JSON.stringify(db)), before, step.label);
    assert.deepEqual(await cartLines(page), cart, step.label);
  }
  assert.deepEqual((await readState(server)).orders, []);
});

test('take-away and delivery orders are recorded paid, lower stock and print everything', async () => {
  const { page, server } = shared;
  await fresh(page);
  // A phone typed in delivery mode goes onto the take-away order.
  await fill(page, () => {
    setOrderMode('delivery');
    Object.assign(posState, { selectedDriverId: 'd_1', customerPhone: '0555', customerAddress: 'شارع', selectedZoneId: 'z_1' });
    setOrderMode('takeaway');
    addToCart('p_burger'); addToCart('p_burger');
    addProductToCart(db.products[0], [db.addons[0]]);
    addToCart('p_free');
  });
  await page.click('#pos-checkout-btn');
  await page.waitForFunction(() => window.__printCalls.length === 1);
  let state = await readState(server);
  const takeaway = state.orders[0];
  assert.deepEqual(Object.keys(takeaway), ORDER_KEYS);
  assert.match(takeaway.id, /^ORD-[0-9a-f-]{36}$/);
  assert.deepEqual({ ...takeaway, id: 0, date: 0, items: takeaway.items.map((item) => [item.productId, item.qty, item.addons.length]) }, {
    id: 0, shiftId: 'sh_1', date: 0, mode: 'takeaway', driverId: null, driverName: null, zoneId: null, zoneName: null,
    customerPhone: '0555', customerAddress: 'شارع', status: 'paid', items: [['p_burger', 2, 0], ['p_burger', 1, 1], ['p_free', 1, 0]],
    subtotal: 1600, deliveryFee: 0, totalCost: 910, total: 1600, createdBy: 'المدير' });
  assert.equal(stockOf(state, 'p_burger'), 47);
  assert.equal(stockOf(state, 'p_free'), 7);
  assert.deepEqual(await prints(page), [{ orderId: takeaway.id, items: takeaway.items, kitchenOnly: false }]);
  assert.deepEqual(await toastTexts(page), [`تم تأكيد الفاتورة #${takeaway.id} بنجاح!`]);
  assert.deepEqual(await page.evaluate(() => [posState.cart.length, posState.customerPhone, posState.customerAddress,
    posState.selectedZoneId, posState.selectedDriverId, posState.mode]), [0, '', '', '', 'd_1', 'takeaway']);

  // Delivery with a zone; then "confirm without printing" on a delivery without a zone.
  await fill(page, () => {
    setOrderMode('delivery');
    Object.assign(posState, { selectedZoneId: 'z_1', customerAddress: 'حي 1' });
    addToCart('p_twelve');
  });
  await page.click('#pos-checkout-btn');
  await page.waitForFunction(() => window.__printCalls.length === 2);
  await fill(page, () => { posState.customerAddress = 'حي 2'; addToCart('p_twelve'); });
  await clearToasts(page);
  await page.click('button:has-text("تأكيد بدون طباعة")');
  await page.waitForFunction(() => db.orders.length === 3 && posState.cart.length === 0);
  state = await readState(server);
  const [plain, zoned] = state.orders;
  assert.deepEqual([zoned.mode, zoned.driverId, zoned.driverName, zoned.zoneId, zoned.zoneName, zoned.deliveryFee, zoned.total],
    ['delivery', 'd_1', 'سائق التوصيل', 'z_1', 'حي السلام', 350, 450]);
  assert.deepEqual([plain.zoneId, plain.zoneName, plain.deliveryFee, plain.total, plain.customerAddress], [null, null, 200, 300, 'حي 2']);
  assert.equal((await prints(page)).length, 2);
  assert.deepEqual(await toastTexts(page), [`تم تأكيد الفاتورة #${plain.id} بنجاح!`]);
  assert.equal(stockOf(state, 'p_twelve'), 10);
  await waitForToast(page, 'المخزون منخفض: اثنا عشر (10)');
});

test('dine-in rounds open the table order, then merge into it', async () => {
  const { page, server } = shared;
  await fresh(page);
  await fill(page, () => { setOrderMode('dinein'); posState.selectedTableId = 't_1'; addToCart('p_burger'); addToCart('p_twelve'); });
  await page.click('#pos-checkout-btn');
  await page.waitForFunction(() => window.__printCalls.length === 1);
  let state = await readState(server);
  const order = state.orders[0];
  assert.deepEqual(Object.keys(order), DINEIN_KEYS);
  assert.deepEqual([order.mode, order.tableId, order.tableName, order.status, order.subtotal, order.deliveryFee, order.total, order.totalCost],
    ['dinein', 't_1', '1', 'open', 600, 0, 600, 330]);
  assert.deepEqual(state.tables[0], { id: 't_1', name: '1', seats: 4, status: 'occupied', currentOrderId: order.id });
  assert.deepEqual(await toastTexts(page), ['تم إرسال الطلب إلى 1 والمطبخ']);
  // The table choice follows the table it just occupied, still chosen.
  assert.deepEqual(await page.$eval('#dinein-table-select', (select) => [select.value, select.selectedOptions[0].textContent]),
    ['t_1', '\u200f\u20681\u2069 (مشغولة - إضافة للطلب)']);

  // Another waiter's round: the burger merges, the note makes a new line; the ticket shows the round only.
  await clearToasts(page);
  await fill(page, () => {
    currentUser = db.users[1];
    addToCart('p_burger'); addToCart('p_burger');
    addToCart('p_twelve'); posState.cart[1].note = 'بدون ملح';
  });
  await page.click('#pos-checkout-btn');
  await page.waitForFunction(() => window.__printCalls.length === 2);
  state = await readState(server);
  const merged = state.orders[0];
  assert.equal(state.orders.length, 1);
  assert.deepEqual(merged.items.map((item) => [item.productId, item.qty, item.note]),
    [['p_burger', 3, ''], ['p_twelve', 1, ''], ['p_twelve', 1, 'بدون ملح']]);
  assert.deepEqual([merged.id, merged.createdBy, merged.date, merged.subtotal, merged.total, merged.totalCost],
    [order.id, 'المدير', order.date, 1700, 1700, 960]);
  const secondRound = (await prints(page))[1];
  assert.deepEqual([secondRound.kitchenOnly, secondRound.items.map((item) => [item.productId, item.qty])],
    [true, [['p_burger', 2], ['p_twelve', 1]]]);
  assert.deepEqual(await page.evaluate(() => [posState.mode, posState.selectedTableId, posState.cart.length]), ['dinein', 't_1', 0]);

  // A table deleted after being chosen: the change fails and is rolled back.
  await clearToasts(page);
  await fill(page, () => { posState.selectedTableId = 't_gone'; addToCart('p_burger'); });
  await page.click('#pos-checkout-btn');
  await waitForToast(page, 'تعذر تنفيذ العملية؛ لم تُحفظ التغييرات.');
  assert.equal(await page.evaluate(() => db.products[0].stock), 47);
  assert.equal((await cartLines(page)).length, 1);
  await page.evaluate(() => { currentUser = db.users[0]; });
});

test('stock notices follow a saved sale; a failed save records nothing and the retry records once', async () => {
  const { page, server } = shared;
  // The notices of the earlier sales are due 700 ms after them.
  await page.waitForTimeout(800);
  await fresh(page);
  await fill(page, () => { addToCart('p_twelve'); addToCart('p_twelve'); addToCart('p_three'); addToCart('p_three'); addToCart('p_three'); });
  await failNextSave(page);
  await page.click('#pos-checkout-btn');
  await waitForToast(page, 'تعذر الحفظ في هذا الاختبار.');
  await page.waitForTimeout(900);
  assert.deepEqual(await toastTexts(page), ['تعذر الحفظ في هذا الاختبار.']);
  assert.deepEqual(await page.evaluate(() => [db.orders.length, db.products[1].stock, posState.cart.length]), [0, 12, 2]);
  assert.equal((await readState(server)).orders.length, 0);

  // Two taps in a row make one order.
  await clearToasts(page);
  await page.evaluate(() => { processOrderAction(); processOrderAction(); });
  await waitForToast(page, 'نفد المخزون: ثلاثة');
  await waitForToast(page, 'المخزون منخفض: اثنا عشر (10)');
  const state = await readState(server);
  assert.equal(state.orders.length, 1);
  assert.deepEqual([stockOf(state, 'p_twelve'), stockOf(state, 'p_three')], [10, 0]);
  assert.equal((await prints(page)).length, 1);
});
