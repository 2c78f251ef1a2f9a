// Delivery drivers with their all-time figures, and delivery zones managed
// in the settings and added from the point of sale, with the fee they give.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readState, seedState } from './harness.mjs';
import { useBrowser, toastTexts, clearToasts, waitForToast } from './page-core-support.mjs';
import { withScreen, modalOpen } from './printing-support.mjs';

const shared = useBrowser();
const ADMIN_ONLY = 'عذراً، هذه الشاشة مخصصة للمدير فقط';
const HOSTILE = '<i>أحمد</i> & co';

function deliveryOrder(id, driverId, total, deliveryFee, extra = {}) {
  return { id, shiftId: 'sh_old', date: '2025-12-01T10:00:00.000Z', mode: 'delivery', driverId, driverName: 'x', zoneId: null,
    zoneName: null, customerPhone: '', customerAddress: 'a', status: 'paid', items: [], subtotal: total - (deliveryFee || 0),
    deliveryFee, totalCost: 0, total, createdBy: 'المدير', ...extra };
}

const ORDERS = [
  deliveryOrder('ORD-1', 'd_1', 700, 200),
  deliveryOrder('ORD-2', 'd_1', 450.5, undefined),
  deliveryOrder('ORD-3', 'd_2', 300, 100, { shiftId: 'sh_1', status: 'open' }),
  deliveryOrder('ORD-4', null, 999, 50),
  { ...deliveryOrder('ORD-5', 'd_1', 1000, 0), mode: 'takeaway' },
];
const DRIVERS = [
  { id: 'd_1', name: 'سائق التوصيل', phone: '0550000000', status: 'available' },
  { id: 'd_2', name: 'سائق التوصيل', phone: '', status: 'available' },
];

// The figures each card should show, computed here from the fixture.
function expectedFigures(driverId) {
  const mine = ORDERS.filter((order) => order.mode === 'delivery' && order.driverId === driverId);
  return { count: mine.length, total: mine.reduce((s, o) => s + o.total, 0), dues: mine.reduce((s, o) => s + (o.deliveryFee || 0), 0) };
}

// The dialog focuses its name field 50 ms after opening; typing waits for it.
const zoneDialogReady = (page) => page.waitForFunction(() => document.activeElement && document.activeElement.id === 'zone-name');

const cards = (page) => page.$$eval('#drivers-grid .driver-card', (list) => list.map((card) => ({
  id: card.getAttribute('data-driver-id'),
  name: card.querySelector('.driver-name').textContent,
  phone: card.querySelector('.driver-phone').textContent,
  count: Number(card.querySelector('.driver-orders').textContent),
  total: card.querySelector('.driver-total').textContent,
  dues: card.querySelector('.driver-dues').textContent,
})));

test('drivers: figures from all orders, add with refusals, delete keeps the orders', async () => {
  await withScreen(shared.browser, { seed: seedState({ drivers: DRIVERS, orders: ORDERS }), view: 'delivery' }, async (page, server) => {
    const money = (amount) => page.evaluate((value) => formatMoney(value), amount);
    const shown = await cards(page);
    assert.deepEqual(shown.map((card) => card.id), ['d_1', 'd_2']);
    for (const card of shown) {
      const expected = expectedFigures(card.id);
      assert.equal(card.count, expected.count, card.id);
      assert.equal(card.total, await money(expected.total), card.id);
      assert.equal(card.dues, await money(expected.dues), card.id);
    }
    assert.equal(shown[1].phone, '');

    await page.click('button:has-text("إضافة عامل توصيل")');
    await page.fill('#driver-name', '   ');
    await page.click('button:text-is("حفظ السائق")');
    assert.deepEqual(await toastTexts(page), ['أدخل اسم عامل التوصيل']);
    assert.equal(await modalOpen(page), true);
    await page.fill('#driver-name', `  ${HOSTILE}  `);
    await page.fill('#driver-phone', ' 0661 ');
    await page.click('button:text-is("حفظ السائق")');
    await waitForToast(page, 'تمت إضافة عامل التوصيل');
    const added = (await readState(server)).drivers[2];
    assert.match(added.id, /^d_[0-9a-f-]{36}$/);
    assert.deepEqual({ ...added, id: 'd' }, { id: 'd', name: HOSTILE, phone: '0661', status: 'available' });
    const last = (await cards(page))[2];
    // The phone is isolated left to right.
    assert.deepEqual([last.name, last.phone, last.count], [HOSTILE, '\u20660661\u2069', 0]);

    await page.click('[data-driver-id="d_1"] button[onclick^="deleteDriver"]');
    await page.evaluate(() => databaseSaveQueue);
    const stored = await readState(server);
    assert.deepEqual(stored.drivers.map((driver) => driver.id), ['d_2', added.id]);
    assert.deepEqual(stored.orders, JSON.parse(JSON.stringify(ORDERS)));
  });
});

test('zones: add, edit and delete from the settings with their checks; orders keep their copies', async () => {
  const order = deliveryOrder('ORD-z', 'd_1', 400, 100, { zoneId: 'z_1', zoneName: 'الوسط' });
  const seed = seedState({ zones: [{ id: 'z_1', name: 'الوسط', fee: 100 }], orders: [order] });
  await withScreen(shared.browser, { seed, view: 'settings' }, async (page, server) => {
    await page.click('button:has-text("إضافة منطقة")');
    await zoneDialogReady(page);
    assert.equal(await page.inputValue('#zone-fee'), '200', 'a new zone starts at the default fee');
    const refusals = [
      ['', '10', 'أدخل اسم المنطقة'], ['حي', '', 'أدخل سعر توصيل صحيح'], ['حي', '-10', 'أدخل سعر توصيل صحيح'],
      ['الوسط', '10', 'هذه المنطقة موجودة مسبقاً'],
    ];
    for (const [name, fee, toast] of refusals) {
      await clearToasts(page);
      await page.fill('#zone-name', name);
      await page.fill('#zone-fee', fee);
      await page.click('button:text-is("حفظ المنطقة")');
      assert.deepEqual(await toastTexts(page), [toast], `${name} ${fee}`);
      assert.equal(await modalOpen(page), true);
    }
    await page.fill('#zone-name', `  ${HOSTILE} `);
    await page.fill('#zone-fee', '0');
    await page.click('button:text-is("حفظ المنطقة")');
    await waitForToast(page, 'تمت إضافة المنطقة');
    assert.deepEqual(await page.$$eval('#zones-list .zone-name', (names) => names.map((n) => n.textContent)), ['الوسط', HOSTILE]);

    // Editing unchanged is accepted; a different case is another name.
    await page.click('[data-zone-id="z_1"] button[onclick^="openZoneModal"]');
    await zoneDialogReady(page);
    await page.fill('#zone-fee', '120');
    await page.click('button:text-is("حفظ المنطقة")');
    await waitForToast(page, 'تم تحديث المنطقة');
    await page.evaluate(() => databaseSaveQueue);
    let stored = await readState(server);
    assert.deepEqual(stored.zones.map((zone) => [zone.name, zone.fee]), [['الوسط', 120], [HOSTILE, 0]]);
    assert.match(stored.zones[1].id, /^z_\d+$/);

    await page.click('[data-zone-id="z_1"] button[onclick^="deleteZone"]');
    await page.evaluate(() => databaseSaveQueue);
    stored = await readState(server);
    assert.deepEqual(stored.zones.map((zone) => zone.name), [HOSTILE]);
    assert.deepEqual(stored.orders, [order]);
  });
});

test('a waiter adds a zone from the point of sale and it is chosen; edits and deletions stay with administrators', async () => {
  const seed = seedState({ zones: [{ id: 'z_1', name: 'الوسط', fee: 100 }] });
  await withScreen(shared.browser, { seed, user: { name: 'نادل', pin: '5678' }, view: 'pos' }, async (page, server) => {
    assert.equal(await page.evaluate(() => currentDeliveryFee()), 200, 'no zone: the default fee');
    await page.evaluate(() => openZoneModal(null, true));
    await zoneDialogReady(page);
    assert.equal(await page.inputValue('#zone-fee'), '200');
    await page.fill('#zone-name', 'الميناء');
    await page.fill('#zone-fee', '0');
    await page.click('button:text-is("حفظ المنطقة")');
    await waitForToast(page, 'تمت إضافة المنطقة');
    const zoneId = await page.evaluate(() => posState.selectedZoneId);
    await page.evaluate(() => databaseSaveQueue);
    assert.deepEqual((await readState(server)).zones.map((zone) => [zone.id, zone.name, zone.fee]),
      [['z_1', 'الوسط', 100], [zoneId, 'الميناء', 0]]);
    assert.equal(await page.evaluate(() => currentDeliveryFee()), 0, 'a chosen zone of fee 0');

    await clearToasts(page);
    await page.evaluate(() => { openZoneModal('z_1'); deleteZone('z_1'); });
    await page.evaluate(() => {
      openZoneModal(null, true);
      document.getElementById('zone-id').value = 'z_1';
      document.getElementById('zone-name').value = 'مسروق';
      document.getElementById('zone-fee').value = '1';
      saveZone();
    });
    assert.deepEqual(await toastTexts(page), [ADMIN_ONLY, ADMIN_ONLY, ADMIN_ONLY]);
    assert.deepEqual(await page.evaluate(() => db.zones.map((zone) => zone.name)), ['الوسط', 'الميناء']);
  });
});

test('deleting the chosen zone falls back to the default fee; deleting with no list creates one', async () => {
  await withScreen(shared.browser, { seed: seedState({ zones: [{ id: 'z_1', name: 'الوسط', fee: 100 }] }), view: 'settings' }, async (page, server) => {
    await page.evaluate(() => { posState.selectedZoneId = 'z_1'; });
    assert.equal(await page.evaluate(() => currentDeliveryFee()), 100);
    await page.evaluate(() => deleteZone('z_1'));
    assert.equal(await page.evaluate(() => posState.selectedZoneId), '');
    assert.equal(await page.evaluate(() => currentDeliveryFee()), 200);
    await page.evaluate(() => { delete db.zones; deleteZone('z_none'); });
    await page.evaluate(() => databaseSaveQueue);
    assert.deepEqual((await readState(server)).zones, []);
    assert.match(await page.textContent('#zones-list'), /لا توجد مناطق/);
  });
});

test('a delivery discount lowers an order to 0 and no further, on the cart, the stored order, the driver\'s dues and the receipt preview', async () => {
  const seed = seedState({ zones: [{ id: 'z_neg', name: 'خصم', fee: -500 }], settings: { defaultDeliveryFee: -200 } });
  await withScreen(shared.browser, { seed, view: 'pos' }, async (page, server) => {
    const money = (amount) => page.evaluate((value) => formatMoney(value), amount);
    // [products, zone, the fee applied, the order's total]
    const cases = [
      [['p_burger'], '', -200, 300],
      [['p_cola'], '', -150, 0],
      [['p_fries', 'p_fries'], 'z_neg', -400, 0],
    ];
    for (const [products, zone, fee, total] of cases) {
      await page.evaluate(({ products, zone }) => {
        setOrderMode('delivery');
        Object.assign(posState, { selectedDriverId: 'd_1', selectedZoneId: zone, customerAddress: 'حي' });
        for (const id of products) addToCart(id);
        renderCart();
      }, { products, zone });
      assert.deepEqual(await page.evaluate(() => ['cart-delivery-fee', 'cart-total'].map((id) => document.getElementById(id).textContent)),
        [await money(fee), await money(total)], products.join());
      await page.click('button:has-text("تأكيد بدون طباعة")');
      await page.waitForFunction(() => posState.cart.length === 0);
    }
    const stored = (await readState(server)).orders.reverse();
    assert.deepEqual(stored.map((order) => [order.deliveryFee, order.total, order.subtotal + order.deliveryFee]),
      cases.map(([, , fee, total]) => [fee, total, total]));
    await page.evaluate(() => switchView('delivery'));
    const [card] = await cards(page);
    assert.deepEqual([card.count, card.total, card.dues], [3, await money(300), await money(-750)]);
    // The receipt settings preview charges its sample the default fee as such an order would be.
    await page.evaluate(() => { db.settings.defaultDeliveryFee = -5000; switchView('receipt'); });
    const preview = await page.evaluate(() => document.getElementById('receipt-preview').innerText.replace(/\s+/g, ' '));
    for (const line of [`رسوم التوصيل: ${await money(-1020)}`, `الإجمالي: ${await money(0)}`]) assert.ok(preview.includes(line), `${line} in ${preview}`);
  });
});

test('a new zone starts from the default fee, or from 0 when the default is a discount', async () => {
  for (const [defaultFee, shown] of [[150, '150'], [-200, '0'], [undefined, '0']]) {
    const seed = seedState({ settings: { defaultDeliveryFee: defaultFee } });
    await withScreen(shared.browser, { seed, user: { name: 'نادل', pin: '5678' }, view: 'pos' }, async (page, server) => {
      await page.evaluate(() => openZoneModal(null, true));
      await zoneDialogReady(page);
      assert.equal(await page.inputValue('#zone-fee'), shown, String(defaultFee));
      await page.fill('#zone-name', 'الميناء');
      await page.click('button:text-is("حفظ المنطقة")');
      await waitForToast(page, 'تمت إضافة المنطقة');
      await page.evaluate(() => databaseSaveQueue);
      assert.deepEqual((await readState(server)).zones.map((zone) => zone.fee), [Number(shown)]);
    });
  }
});

test('the receipt and the closing report show the fee line for any fee but 0', async () => {
  await withScreen(shared.browser, { seed: seedState(), view: 'pos' }, async (page) => {
    const lines = await page.evaluate(() => [150, -100, 0, undefined].map((deliveryFee) => {
      const order = { id: 'ORD-1', date: '2026-03-01T10:00:00.000Z', mode: 'delivery', zoneName: 'وسط', customerAddress: 'شارع',
        items: [{ name: 'برغر', price: 450, qty: 1, note: '', addons: [] }], subtotal: 450, deliveryFee, total: 450 + (deliveryFee || 0) };
      const box = document.createElement('div');
      box.innerHTML = customerReceiptHtml(order) + '<hr>' + reportOrderHtml(order);
      const [receipt, report] = box.innerHTML.split('<hr>').map((html) => {
        const part = document.createElement('div');
        part.innerHTML = html;
        document.body.appendChild(part);
        const text = part.innerText.replace(/\s+/g, ' ');
        part.remove();
        return text;
      });
      return { receipt, report, money: formatMoney(deliveryFee) };
    }));
    for (const [index, shown] of [true, true, false, false].entries()) {
      const { receipt, report, money } = lines[index];
      assert.equal(receipt.includes(`رسوم التوصيل: ${money}`), shown, `receipt ${index}: ${receipt}`);
      assert.equal(report.includes(`رسوم التوصيل (وسط) ${money}`), shown, `report ${index}: ${report}`);
      assert.equal(receipt.includes('رسوم التوصيل') || report.includes('رسوم التوصيل'), shown, `${index}`);
    }
  });
});
