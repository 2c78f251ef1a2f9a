// Closing report: figures recomputed from the orders of one shift among two
// (a dine-in order settled after the closing included), opened right after a
// closing and from the archive, refused while a print run is busy.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readState, seedState } from './harness.mjs';
import { useBrowser, toastTexts, clearToasts, waitForToast } from './page-core-support.mjs';
import { ADMIN, BUSY_PRINT, MARKUP_NAME, withScreen, line, order, printModalOpen, money } from './dining-support.mjs';

const shared = useBrowser();

const SHIFT_A = {
  id: 'sh_A', isOpen: false, openedAt: '2026-01-01T08:00:00.000Z', openedBy: 'المدير', openingBalance: 1000,
  movements: [
    { id: 'mov_2', time: '2026-01-01T15:00:00.000Z', type: 'expense', desc: 'خبز <طازج>', amount: 150, user: 'المدير' },
    { id: 'mov_1', time: '2026-01-01T09:00:00.000Z', type: 'deposit', desc: 'إيداع', amount: 300, user: 'المدير' },
  ],
  closedAt: '2026-01-01T20:00:00.000Z', closedBy: MARKUP_NAME,
  totalSales: 1450, expenses: 150, expectedCash: 2600, actualCash: 2500, difference: -100,
};
// Stored newest first; A2 and A1 share a time and keep their stored order.
const ORDERS = [
  order('ORD-B1', { shiftId: 'sh_B', date: '2026-01-02T09:00:00.000Z' }),
  order('ORD-A4', { shiftId: 'sh_A', date: '2026-01-01T12:00:00.000Z', mode: 'dinein', status: 'open', tableId: 't_1', tableName: 'T <1>',
    items: [line('برغر', 500, 2)] }),
  order('ORD-A3', { shiftId: 'sh_A', date: '2026-01-01T14:00:00.000Z', mode: 'delivery', deliveryFee: 200, zoneName: 'وسط & <مدينة>',
    items: [line('كولا', 150, 2)] }),
  order('ORD-A2', { shiftId: 'sh_A', date: '2026-01-01T10:00:00.000Z', items: [line('برغر', 500, 1, { addons: [{ id: 'a', name: 'جبن', price: 50 }] })] }),
  order('ORD-A1', { shiftId: 'sh_A', date: '2026-01-01T10:00:00.000Z', items: [line('بطاطا', 200, 2)] }),
];
const LABELS = { dinein: 'طاولات', delivery: 'توصيل' };

// The report's figures as this test computes them from the fixture.
function expected(orders, shift) {
  const paid = orders.filter((entry) => entry.shiftId === shift.id && entry.status === 'paid')
    .map((entry, index) => ({ entry, index })).sort((a, b) => Date.parse(a.entry.date) - Date.parse(b.entry.date) || a.index - b.index)
    .map(({ entry }) => entry);
  const sum = (list, pick) => list.reduce((total, entry) => total + pick(entry), 0);
  const sales = sum(paid, (entry) => entry.items.reduce((s, item) => s + (item.price + sum(item.addons, (a) => a.price)) * item.qty, 0) + entry.deliveryFee);
  const deposits = sum(shift.movements.filter((m) => m.type === 'deposit'), (m) => m.amount);
  const expenses = sum(shift.movements.filter((m) => m.type === 'expense'), (m) => m.amount);
  const groups = new Map();
  for (const entry of paid) {
    const label = LABELS[entry.mode] || 'سفري';
    const group = groups.get(label) || [0, 0];
    groups.set(label, [group[0] + 1, group[1] + entry.total]);
  }
  const expectedCash = shift.openingBalance + sales + deposits - expenses;
  return { ids: paid.map((entry) => entry.id), sales, deposits, expenses, expectedCash, difference: shift.actualCash - expectedCash, groups: [...groups] };
}

function report(page) {
  return page.evaluate(() => {
    const area = document.getElementById('print-area');
    return {
      text: area.textContent,
      rows: [...area.querySelectorAll('.report-row')].map((row) => [row.children[0].textContent.trim(), row.children[1].textContent.trim()]),
      ids: [...area.querySelectorAll('.report-order')].map((entry) => /#(\S+)/.exec(entry.textContent)[1]),
      title: document.getElementById('print-modal-title').textContent,
    };
  });
}

const row = (shown, label) => (shown.rows.find(([name]) => name === label) || [null, null])[1];

async function assertCashRows(page, shown, figures, openingBalance, actualCash) {
  const cases = [
    ['الرصيد الافتتاحي:', await money(page, openingBalance)],
    ['إجمالي المبيعات:', await money(page, figures.sales, '+ ')],
    ['الإيداعات:', figures.deposits > 0 ? await money(page, figures.deposits, '+ ') : null],
    ['المشتريات والمصاريف:', await money(page, figures.expenses, '- ')],
    ['الرصيد المفترض:', await money(page, figures.expectedCash)],
    ['المبلغ الفعلي المعدود:', await money(page, actualCash)],
    ['الفارق:', await money(page, figures.difference, figures.difference > 0 ? '+' : '')],
  ];
  for (const [label, value] of cases) assert.equal(row(shown, label), value, label);
}

test('the report recomputes its figures from the orders, and counts a dine-in order settled after the closing', async () => {
  const seed = seedState({
    pastShifts: [SHIFT_A],
    currentShift: { id: 'sh_B' },
    orders: ORDERS,
    tables: [{ id: 't_1', name: 'T <1>', seats: 4, status: 'occupied', currentOrderId: 'ORD-A4' }],
  });
  await withScreen(shared.browser, seed, ADMIN, 'tables', async (page, server) => {
    await page.evaluate(() => showShiftReport('sh_A'));
    assert.equal(await printModalOpen(page), true);
    let shown = await report(page);
    let figures = expected(ORDERS, SHIFT_A);
    assert.equal(shown.title, 'تقرير إغلاق الصندوق');
    assert.deepEqual(shown.ids, figures.ids);
    assert.deepEqual(figures.ids, ['ORD-A2', 'ORD-A1', 'ORD-A3']);
    assert.ok(shown.text.includes(`المبيعات المفصلة (3 طلب)`));
    assert.ok(shown.text.startsWith('مطعم التجربةتقرير إغلاق الصندوق'), shown.text.slice(0, 40));
    assert.equal(row(shown, 'أغلق بواسطة:'), MARKUP_NAME);
    assert.equal(row(shown, 'رسوم التوصيل (وسط & <مدينة>)'), await money(page, 200));
    for (const [label, [count, total]] of figures.groups) assert.equal(row(shown, `${label} (${count})`), await money(page, total), label);
    const movements = shown.rows.filter(([label]) => label.endsWith('خبز <طازج>') || label.endsWith('إيداع'));
    assert.deepEqual(movements.map(([, value]) => value), [await money(page, 150, '- '), await money(page, 300, '+ ')]);
    await assertCashRows(page, shown, figures, 1000, 2500);

    // The dine-in order of shift A is settled during shift B.
    await page.evaluate(() => closePrintModal());
    await page.click('#tables-grid [data-table-id="t_1"]');
    await page.click('#modal-content button:has-text("تحصيل وإغلاق الطاولة")');
    await waitForToast(page, 'تم تحصيل فاتورة T <1> بنجاح!');
    const stored = await readState(server);
    await page.evaluate(() => { closePrintModal(); showShiftReport('sh_A'); });
    shown = await report(page);
    figures = expected(stored.orders, SHIFT_A);
    assert.deepEqual(shown.ids, ['ORD-A2', 'ORD-A1', 'ORD-A4', 'ORD-A3']);
    assert.deepEqual(figures.ids, shown.ids);
    assert.deepEqual(figures.groups.map(([label]) => label), ['سفري', 'طاولات', 'توصيل']);
    assert.ok(shown.text.includes('T <1>'));
    await assertCashRows(page, shown, figures, 1000, 2500);
    assert.deepEqual(stored.pastShifts, [SHIFT_A]);
  });
});

test('the report opens after closing with the stored figures, and from the archive; a busy run or unknown id opens none', async () => {
  const seed = seedState({
    receipt: { title: 'عنوان <الإيصال>' },
    currentShift: { id: 'sh_1', isOpen: true, openedAt: '2026-01-01T08:00:00.000Z', openedBy: 'المدير', openingBalance: 500, movements: [] },
    pastShifts: [{ id: 'sh_0', isOpen: false, openingBalance: 0 }],
    orders: [order('ORD-2', { mode: 'delivery', deliveryFee: 100 }), order('ORD-1', { items: [line('برغر', 500, 1)] })],
  });
  await withScreen(shared.browser, seed, ADMIN, 'tables', async (page, server) => {
    await page.evaluate(() => openCloseShiftModal());
    await page.fill('#actual-cash-input', '1300');
    await page.evaluate(() => confirmCloseShift());
    assert.equal(await printModalOpen(page), true);
    await page.evaluate(() => databaseSaveQueue);
    const closed = (await readState(server)).pastShifts[0];
    assert.equal(closed.id, 'sh_1');
    let shown = await report(page);
    assert.ok(shown.text.startsWith('عنوان <الإيصال>تقرير إغلاق الصندوق'), shown.text.slice(0, 40));
    assert.equal(row(shown, 'إجمالي المبيعات:'), await money(page, closed.totalSales, '+ '));
    assert.equal(row(shown, 'الرصيد المفترض:'), await money(page, closed.expectedCash));
    assert.equal(row(shown, 'الفارق:'), await money(page, closed.difference, closed.difference > 0 ? '+' : ''));
    assert.equal(row(shown, 'الإيداعات:'), null);
    assert.ok(shown.text.includes('لا توجد حركات'));

    // From the archive: a shift without orders, movements or closing members.
    await page.evaluate(() => { closePrintModal(); document.getElementById('print-area').innerHTML = ''; showShiftReport('sh_0'); });
    shown = await report(page);
    assert.ok(shown.text.includes('المبيعات المفصلة (0 طلب)لا توجد مبيعات'));
    assert.ok(shown.text.includes('المبيعات حسب النوع-'));
    for (const label of ['فتح بواسطة:', 'الإغلاق:', 'أغلق بواسطة:', 'المبلغ الفعلي المعدود:', 'الفارق:']) assert.equal(row(shown, label), null, label);
    assert.equal(row(shown, 'الرصيد المفترض:'), await money(page, 0));

    await page.evaluate(() => { closePrintModal(); document.getElementById('print-area').innerHTML = ''; stationPrintBusy = true; });
    await clearToasts(page);
    await page.evaluate(() => showShiftReport('sh_1'));
    assert.deepEqual(await toastTexts(page), [BUSY_PRINT]);
    await page.evaluate(() => { stationPrintBusy = false; showShiftReport('sh_nope'); });
    assert.equal(await printModalOpen(page), false);
    assert.equal(await page.innerHTML('#print-area'), '');
  });
});
