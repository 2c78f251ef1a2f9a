// Held orders: parking the cart with its selections, the list and its
// counter, resuming only into an empty cart, and what a held cart meets when
// its zone, driver, product or stock changed meanwhile.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readState } from './harness.mjs';
import { useSharedPage, toastTexts, clearToasts } from './page-core-support.mjs';
import { posSeed, product, openPos, resetPos, cartLines, text, recordPrints } from './pos-support.mjs';

const STATE = {
  products: [product('p_a', { name: 'أ', stock: 50 }), product('p_b', { name: 'ب', stock: 20 })],
  zones: [{ id: 'z_1', name: 'حي', fee: 350 }],
};

const shared = useSharedPage({ seed: posSeed(STATE), prepare: (page) => openPos(page) });

const badge = (page) => page.evaluate(() => {
  const element = document.getElementById('held-badge');
  return element.classList.contains('hidden') ? null : element.textContent;
});

async function settle(page) {
  await page.evaluate(() => databaseSaveQueue);
}

test('holding parks the cart with its selections and resuming brings them back', async () => {
  const { page, server } = shared;
  await resetPos(page, { heldOrders: undefined });
  await page.click('button:has-text("تعليق الطلب")');
  assert.deepEqual(await toastTexts(page), ['السلة فارغة!']);
  assert.equal(await page.evaluate(() => db.heldOrders), undefined);

  await page.evaluate(() => {
    addToCart('p_a'); addToCart('p_a'); addToCart('p_b');
    setOrderMode('delivery');
    Object.assign(posState, { selectedDriverId: 'd_1', selectedZoneId: 'z_1', customerPhone: '0555', customerAddress: 'شارع' });
    // Two holds within one millisecond.
    const realNow = Date.now;
    Date.now = () => 1700000000000;
    holdCurrentOrder();
    addToCart('p_b');
    holdCurrentOrder();
    Date.now = realNow;
  });
  const held = await page.evaluate(() => db.heldOrders);
  assert.deepEqual(held.map((entry) => entry.id), ['H1700000000001', 'H1700000000000']);
  assert.deepEqual(Object.keys(held[1]), ['id', 'time', 'by', 'mode', 'selectedTableId', 'selectedDriverId', 'selectedZoneId',
    'customerPhone', 'customerAddress', 'cart']);
  assert.deepEqual({ ...held[1], time: undefined, cart: held[1].cart.map((item) => [item.productId, item.qty]) }, {
    id: 'H1700000000000', time: undefined, by: 'المدير', mode: 'delivery', selectedTableId: null, selectedDriverId: 'd_1',
    selectedZoneId: 'z_1', customerPhone: '0555', customerAddress: 'شارع', cart: [['p_a', 2], ['p_b', 1]] });
  // The second one was parked after the first cleared phone, address and zone; the driver stayed.
  assert.deepEqual([held[0].selectedDriverId, held[0].selectedZoneId, held[0].customerPhone], ['d_1', '', '']);
  assert.deepEqual(await page.evaluate(() => [posState.mode, posState.selectedDriverId, posState.cart.length]), ['delivery', 'd_1', 0]);
  assert.equal(await badge(page), '2');
  await settle(page);
  assert.equal((await readState(server)).heldOrders.length, 2);

  await page.click('button:has-text("الطلبات المعلّقة")');
  assert.equal(await text(page, '#modal-content h3'), 'الطلبات المعلّقة (2)');
  const rows = await page.$$eval('#modal-content .held-order-row p', (lines) => lines.map((line) => line.textContent.replace(/\s+/g, ' ').trim()));
  assert.equal(rows[2], `3 صنف • ${await page.evaluate(() => formatMoney(300))}`);
  assert.match(rows[3], /^توصيل • المدير • \d\d:\d\d/);

  // Never into a cart that holds anything.
  await page.evaluate(() => { addToCart('p_a'); });
  await clearToasts(page);
  await page.click('#modal-content .held-order-row:nth-child(2) button:has-text("استرجاع")');
  assert.deepEqual(await toastTexts(page), ['أفرغ السلة الحالية أو علّقها أولاً']);
  assert.equal((await page.evaluate(() => db.heldOrders)).length, 2);

  await page.evaluate(() => { clearCart(); setOrderMode('takeaway'); resumeHeldOrder('H1700000000000'); });
  assert.deepEqual(await page.evaluate(() => ({ ...posState, cart: posState.cart.length })), {
    selectedCategory: 'all', mode: 'delivery', selectedTableId: null, selectedDriverId: 'd_1', selectedZoneId: 'z_1',
    customerPhone: '0555', customerAddress: 'شارع', cart: 2 });
  assert.equal(await page.isVisible('#modal-backdrop'), false);
  assert.equal(await page.inputValue('#delivery-zone-select'), 'z_1');
  assert.equal(await badge(page), '1');

  await page.evaluate(() => { resumeHeldOrder('H-missing'); clearCart(); openHeldOrders(); });
  await page.click('#modal-content button[title="حذف"]');
  assert.equal(await badge(page), null);
  assert.equal(await text(page, '#modal-content p'), 'لا توجد طلبات معلّقة');
  await settle(page);
  assert.deepEqual((await readState(server)).heldOrders, []);
});

test('a held cart meets a deleted zone, driver or product and fallen stock', async () => {
  const { page, server } = shared;
  await resetPos(page, { heldOrders: [], products: STATE.products, drivers: [{ id: 'd_1', name: 'سائق', phone: '', status: 'available' }] });
  await recordPrints(page);
  await page.evaluate(() => {
    posState.cart = [];
    for (let i = 0; i < 5; i += 1) addToCart('p_b');
    addToCart('p_a');
    setOrderMode('delivery');
    Object.assign(posState, { selectedDriverId: 'd_1', selectedZoneId: 'z_1', customerAddress: 'شارع' });
    holdCurrentOrder();
    db.zones = [];
    db.drivers = [];
    db.products.find((entry) => entry.id === 'p_b').stock = 3;
    db.products = db.products.filter((entry) => entry.id !== 'p_a');
    resumeHeldOrder(db.heldOrders[0].id);
  });
  assert.deepEqual(await cartLines(page), [
    { productId: 'p_b', qty: 5, note: '', addons: [] }, { productId: 'p_a', qty: 1, note: '', addons: [] }]);
  assert.deepEqual(await page.evaluate(() => [posState.selectedZoneId, document.getElementById('delivery-driver-select').value]), ['', '']);

  await clearToasts(page);
  await page.click('#pos-checkout-btn');
  assert.deepEqual(await toastTexts(page), ['الكمية غير متوفرة في المخزون: ب']);
  await page.evaluate(() => { updateCartQty(0, -1); updateCartQty(0, -1); });
  await clearToasts(page);
  await page.click('#pos-checkout-btn');
  assert.deepEqual(await toastTexts(page), ['يرجى اختيار عامل التوصيل']);

  // The deleted product's line is sold unchecked; the zone fell back to the default fee.
  await page.evaluate(() => { db.drivers = [{ id: 'd_2', name: 'آخر', phone: '', status: 'available' }]; posState.selectedDriverId = 'd_2'; });
  await page.evaluate(() => processOrderAction());
  const stored = await readState(server);
  assert.equal(stored.orders[0].deliveryFee, 200);
  assert.deepEqual(stored.orders[0].items.map((item) => [item.productId, item.qty]), [['p_b', 3], ['p_a', 1]]);
  assert.equal(stored.products.find((entry) => entry.id === 'p_b').stock, 0);
  assert.equal(stored.heldOrders.length, 0);
});
