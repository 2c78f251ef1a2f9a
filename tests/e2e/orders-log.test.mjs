// Orders log: the type filter and its choice kept across visits, the cards'
// chips and statuses, reprinting (refused while a run is busy) and a long log
// drawn in batches with every order reachable by scrolling.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { seedState } from './harness.mjs';
import { useBrowser, toastTexts, clearToasts } from './page-core-support.mjs';
import { countSaves } from './signin-support.mjs';
import { WAITER, BUSY_PRINT, MARKUP_NAME, withScreen, line, order, printModalOpen, printJobs, money } from './dining-support.mjs';

const shared = useBrowser();

const ORDERS = [
  order('ORD-6', { mode: 'dinein', status: 'open', tableName: MARKUP_NAME,
    items: [line('برغر', 500, 2, { printerId: 'pr_grill', addons: [{ id: 'a', name: 'جبن', price: 50 }, { id: 'b', name: '<صلصة>', price: 0 }] })] }),
  order('ORD-5', { mode: 'delivery', driverName: MARKUP_NAME, deliveryFee: 200 }),
  order('ORD-4', { mode: 'delivery', driverName: null }),
  order('ORD-3', { mode: 'dinein', status: 'paid', tableName: '2', paidAt: '2026-01-01T12:00:00.000Z' }),
  order('ORD-2', { mode: 'takeaway' }),
  order('ORD-1', { mode: 'mystery' }),
];

function cards(page) {
  return page.$$eval('#orders-list-container .order-card', (list) => list.map((card) => ({
    id: card.getAttribute('data-order-id'),
    chip: card.querySelector('.order-type-chip').textContent,
    status: card.querySelector('.order-status').textContent,
  })));
}

const setFilter = (page, value) => page.selectOption('#orders-filter-type', value);

test('the filter lists each type newest first and is kept across visits', async () => {
  await withScreen(shared.browser, seedState({ orders: ORDERS }), WAITER, 'orders', async (page) => {
    const saves = await countSaves(page);
    assert.deepEqual(await page.$$eval('#orders-filter-type option', (options) => options.map((option) => [option.value, option.textContent])),
      [['all', 'جميع أنواع الطلبات'], ['takeaway', 'بيع عادي (سفري)'], ['dinein', 'طاولات المطعم'], ['delivery', 'توصيل للمنازل']]);
    const paid = 'مدفوعة';
    const all = [
      { id: 'ORD-6', chip: `مطعم (${MARKUP_NAME})`, status: 'مفتوحة على الطاولة' },
      { id: 'ORD-5', chip: `توصيل (${MARKUP_NAME})`, status: paid },
      { id: 'ORD-4', chip: 'توصيل ()', status: paid },
      { id: 'ORD-3', chip: 'مطعم (2)', status: paid },
      { id: 'ORD-2', chip: 'بيع عادي', status: paid },
      { id: 'ORD-1', chip: 'بيع عادي', status: paid },
    ];
    assert.deepEqual(await cards(page), all);
    const byType = { takeaway: ['ORD-2'], dinein: ['ORD-6', 'ORD-3'], delivery: ['ORD-5', 'ORD-4'], all: all.map((card) => card.id) };
    for (const [value, ids] of Object.entries(byType)) {
      await setFilter(page, value);
      assert.deepEqual((await cards(page)).map((card) => card.id), ids, value);
    }

    // The first card's lines, add-ons and total.
    const first = page.locator('#orders-list-container .order-card').first();
    assert.match(await first.textContent(), /2 × برغر/);
    assert.match(await first.textContent(), /إضافات: جبن، <صلصة>/);
    assert.ok((await first.textContent()).includes(await money(page, 1100)));

    await setFilter(page, 'delivery');
    await page.evaluate(() => { switchView('tables'); switchView('orders'); });
    assert.equal(await page.inputValue('#orders-filter-type'), 'delivery');
    assert.deepEqual((await cards(page)).map((card) => card.id), ['ORD-5', 'ORD-4']);
    assert.equal(await saves(), 0);
  });

  await withScreen(shared.browser, seedState({ orders: [order('ORD-1')] }), WAITER, 'orders', async (page) => {
    for (const value of ['dinein', 'all']) {
      if (value === 'all') await page.evaluate(() => { db.orders = []; });
      await setFilter(page, value);
      assert.equal((await page.textContent('#orders-list-container')).trim(), 'لا توجد طلبات مسجلة حالياً', value);
    }
  });
});

test('reprinting opens every line with the receipt, and is refused while a run is busy', async () => {
  await withScreen(shared.browser, seedState({ orders: ORDERS }), WAITER, 'orders', async (page) => {
    await page.click('#orders-list-container [data-order-id="ORD-6"] button:has-text("طباعة التذاكر")');
    assert.equal(await printModalOpen(page), true);
    assert.deepEqual(await printJobs(page), ['pr_grill', 'pr_cashier']);
    assert.equal(await page.evaluate(() => db.orders[0].status), 'open');

    await page.evaluate(() => { closePrintModal(); stationPrintJobs = []; stationPrintBusy = true; });
    await clearToasts(page);
    await page.click('#orders-list-container [data-order-id="ORD-5"] button:has-text("طباعة التذاكر")');
    assert.deepEqual(await toastTexts(page), [BUSY_PRINT]);
    assert.equal(await printModalOpen(page), false);
    assert.deepEqual(await printJobs(page), []);
    await page.evaluate(() => { stationPrintBusy = false; reprintOrder('ORD-none'); });
    assert.equal(await printModalOpen(page), false);
  });
});

test('a long log draws a first batch and the rest as the user scrolls, down to the oldest order', async () => {
  const count = 500;
  const orders = Array.from({ length: count }, (_, index) => order(`ORD-${count - index}`));
  await withScreen(shared.browser, seedState({ orders }), WAITER, 'orders', async (page) => {
    const drawn = () => page.$$eval('#orders-list-container .order-card', (list) => list.length);
    const first = await drawn();
    assert.ok(first > 0 && first < count, String(first));
    // A taller window gets the cards it now has room for.
    await page.setViewportSize({ width: 1280, height: 2400 });
    await page.waitForFunction((before) => document.querySelectorAll('#orders-list-container .order-card').length > before, first);
    const section = await page.evaluate(() => { const s = document.getElementById('view-orders'); return s.scrollHeight > s.clientHeight; });
    assert.equal(section, true);
    for (let before = await drawn(); before < count; before = await drawn()) {
      await page.evaluate(() => { const section = document.getElementById('view-orders'); section.scrollTop = section.scrollHeight; });
      await page.waitForFunction((shown) => document.querySelectorAll('#orders-list-container .order-card').length > shown, before);
    }
    const ids = await page.$$eval('#orders-list-container .order-card', (list) => list.map((card) => card.getAttribute('data-order-id')));
    assert.deepEqual(ids, orders.map((entry) => entry.id));
  });
});
