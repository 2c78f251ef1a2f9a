// Shifts and the cash drawer: opening with its float, the administrator
// guard, movements and their refusals, the figures, closing into the
// archive, and which shift a dine-in order counts in.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readState } from './harness.mjs';
import { useSharedPage, toastTexts, clearToasts, visibleView } from './page-core-support.mjs';
import { ADMIN_ONLY } from './signin-support.mjs';
import { posSeed, openPos, text } from './pos-support.mjs';

const MOVEMENT_REFUSED = 'يرجى إدخال البيان ومبلغ صحيح';
const HOSTILE = 'خبز <b>"&amp;"</b>';
const order = (id, shiftId, status, total, mode = 'takeaway') => ({ id, shiftId, date: '2026-01-01T09:00:00.000Z', mode, status,
  items: [], subtotal: total, deliveryFee: 0, totalCost: 0, total, createdBy: 'المدير' });

const shared = useSharedPage({ seed: posSeed({ currentShift: { isOpen: false } }), prepare: (page) => openPos(page) });

async function onCashScreen(page, patch = {}) {
  await page.evaluate((values) => { Object.assign(db, values); currentUser = db.users[0]; refreshHeaderIndicators(); switchView('cash'); }, patch);
  await clearToasts(page);
}

const pill = (page) => page.evaluate(() => ({ text: document.getElementById('shift-status-text').textContent,
  open: document.getElementById('shift-status-pill').classList.contains('text-emerald-400') }));
const cards = (page) => page.$$eval('#cash-summary-cards .cash-card', (all) => all.map((card) => [...card.children]
  .map((line) => line.textContent.replace(/\s+/g, ' ').trim()).join(' ')));
// `sign` "+" or "-" asks for the signed form of the amount or of its negative.
const money = (page, amount, sign = '') => page.evaluate(([value, sign]) => (sign
  ? formatSignedMoney(sign.trim() === '-' ? -value : value) : formatMoney(value)), [amount, sign]);

test('opening takes the float as entered and refuses a second opening', async () => {
  const { page, server } = shared;
  for (const step of [{ label: 'untouched', value: null, float: 5000 }, { label: 'emptied', value: '', float: 0 },
    { label: 'negative', value: '-200', float: -200 }]) {
    await onCashScreen(page, { currentShift: { isOpen: false } });
    assert.deepEqual(await pill(page), { text: 'الصندوق مغلق', open: false }, step.label);
    assert.equal(await text(page, '#cash-summary-cards h3'), 'الصندوق مغلق حالياً');
    await page.click('#cash-action-buttons button');
    assert.equal(await page.inputValue('#opening-balance-input'), '5000');
    if (step.value !== null) await page.fill('#opening-balance-input', step.value);
    await page.click('#modal-content button:has-text("تأكيد وفتح الصندوق")');
    const shift = await page.evaluate(() => db.currentShift);
    assert.deepEqual(Object.keys(shift), ['id', 'isOpen', 'openedAt', 'openedBy', 'openingBalance', 'movements'], step.label);
    assert.match(shift.id, /^sh_\d+$/);
    assert.deepEqual([shift.isOpen, shift.openedBy, shift.openingBalance, shift.movements], [true, 'المدير', step.float, []], step.label);
    assert.deepEqual(await toastTexts(page), ['تم فتح الصندوق بنجاح'], step.label);
    assert.deepEqual(await pill(page), { text: 'الصندوق مفتوح', open: true }, step.label);
  }
  await page.evaluate(() => databaseSaveQueue);
  assert.equal((await readState(server)).currentShift.openingBalance, -200);

  // A second opening would drop the open shift and its movements.
  const open = await page.evaluate(() => JSON.stringify(db.currentShift));
  await clearToasts(page);
  await page.evaluate(() => { openOpenShiftModal(); confirmOpenShift(); });
  assert.deepEqual(await toastTexts(page), ['الصندوق مفتوح بالفعل؛ أغلق فترة العمل الحالية أولاً', 'الصندوق مفتوح بالفعل؛ أغلق فترة العمل الحالية أولاً']);
  assert.equal(await page.evaluate(() => JSON.stringify(db.currentShift)), open);
});

test('a waiter can neither reach the drawer nor change it', async () => {
  const { page } = shared;
  await onCashScreen(page);
  const before = await page.evaluate(() => JSON.stringify([db.currentShift, db.pastShifts]));
  await page.evaluate(() => { currentUser = db.users[1]; switchView('pos'); });
  await clearToasts(page);
  await page.click('#shift-status-pill');
  assert.deepEqual(await visibleView(page), ['view-pos']);
  await page.evaluate(() => {
    confirmOpenShift(); saveCashMovement(); confirmCloseShift(); openCloseShiftModal();
    showShiftReport((db.pastShifts[0] || {}).id);
  });
  assert.deepEqual(await toastTexts(page), Array(6).fill(ADMIN_ONLY));
  assert.equal(await page.evaluate(() => document.getElementById('print-area').innerHTML), '');
  assert.equal(await page.evaluate(() => JSON.stringify([db.currentShift, db.pastShifts])), before);
  await page.evaluate(() => { currentUser = db.users[0]; });
});

test('movements: refusals, deposits only in the expected cash, text shown literally', async () => {
  const { page } = shared;
  await onCashScreen(page, { currentShift: { id: 'sh_a', isOpen: true, openedAt: '2026-01-01T08:00:00.000Z', openedBy: 'المدير',
    openingBalance: 1000, movements: [] }, orders: [] });
  assert.equal(await text(page, '#cash-movements-tbody'), 'لا توجد مصاريف أو حركات مسجلة في فترة العمل هذه');
  await page.click('#btn-add-expense');
  for (const [desc, amount] of [['', '10'], ['   ', '10'], ['شراء', '0'], ['شراء', '-5'], ['شراء', '']]) {
    await page.fill('#mov-desc', desc);
    await page.fill('#mov-amount', amount);
    await clearToasts(page);
    await page.click('#modal-content button:has-text("حفظ العملية")');
    assert.deepEqual(await toastTexts(page), [MOVEMENT_REFUSED], `${desc}/${amount}`);
    assert.equal(await page.isVisible('#mov-desc'), true);
  }
  assert.deepEqual(await page.evaluate(() => db.currentShift.movements), []);

  await page.fill('#mov-desc', `  ${HOSTILE} `);
  await page.fill('#mov-amount', '100');
  await page.click('#modal-content button:has-text("حفظ العملية")');
  await page.click('#btn-add-expense');
  await page.selectOption('#mov-type', 'deposit');
  await page.fill('#mov-desc', 'إيداع');
  await page.fill('#mov-amount', '300');
  await page.click('#modal-content button:has-text("حفظ العملية")');
  const movements = await page.evaluate(() => db.currentShift.movements);
  assert.deepEqual(movements.map((entry) => Object.keys(entry)), [['id', 'time', 'type', 'desc', 'amount', 'user'], ['id', 'time', 'type', 'desc', 'amount', 'user']]);
  assert.deepEqual(movements.map((entry) => [entry.type, entry.desc, entry.amount, entry.user]),
    [['deposit', 'إيداع', 300, 'المدير'], ['expense', HOSTILE, 100, 'المدير']]);
  assert.equal(await text(page, '#cash-movements-tbody tr:nth-child(2) .cash-movement-desc'), HOSTILE);
  assert.deepEqual(await cards(page), [
    `الرصيد الافتتاحي ${await money(page, 1000)}`,
    `مبيعات فترة العمل (0 طلب) ${await money(page, 0, '+ ')}`,
    `المشتريات والمصاريف ${await money(page, 100, '- ')}`,
    `الرصيد الفعلي المتوقع بالصندوق ${await money(page, 1200)}`,
  ]);
});

test('closing stores its figures; a dine-in order of shift A settled in shift B counts in neither', async () => {
  const { page, server } = shared;
  await onCashScreen(page, {
    currentShift: { id: 'sh_a', isOpen: true, openedAt: '2026-01-01T08:00:00.000Z', openedBy: 'المدير', openingBalance: 1000,
      movements: [{ id: 'mov_2', time: '2026-01-01T10:00:00.000Z', type: 'deposit', desc: 'د', amount: 300, user: 'المدير' },
        { id: 'mov_1', time: '2026-01-01T09:00:00.000Z', type: 'expense', desc: 'م', amount: 100, user: 'المدير' }] },
    pastShifts: [],
    orders: [order('o_open', 'sh_a', 'open', 400, 'dinein'), { ...order('o_del', 'sh_a', 'paid', 700, 'delivery'), deliveryFee: 200 },
      order('o_take', 'sh_a', 'paid', 1000), order('o_old', 'sh_0', 'paid', 9999), { ...order('o_bad', 'sh_a', 'paid', 0), total: 'x' }],
  });
  await page.click('#cash-action-buttons button');
  assert.equal(await page.inputValue('#actual-cash-input'), '2900');
  const rows = await page.$$eval('#modal-content .rounded-2xl > div', (all) => all.map((row) => [...row.children]
    .map((cell) => cell.textContent.trim()).join(' ')));
  assert.deepEqual(rows, [`الرصيد الافتتاحي: ${await money(page, 1000)}`, `إجمالي المبيعات المحصلة: ${await money(page, 1700, '+ ')}`,
    `المشتريات والمصاريف: ${await money(page, 100, '- ')}`, `الرصيد المفترض وجوده: ${await money(page, 2900)}`]);
  await page.fill('#actual-cash-input', '');
  await page.click('#modal-content button:has-text("تأكيد الإغلاق النهائي")');
  assert.deepEqual(await toastTexts(page), ['تم إغلاق الصندوق وحفظ تقرير الجرد']);
  await page.evaluate(() => databaseSaveQueue);
  let state = await readState(server);
  const closed = state.pastShifts[0];
  assert.deepEqual(Object.keys(closed), ['id', 'isOpen', 'openedAt', 'openedBy', 'openingBalance', 'movements', 'closedAt',
    'closedBy', 'totalSales', 'expenses', 'expectedCash', 'actualCash', 'difference']);
  assert.deepEqual([closed.id, closed.isOpen, closed.closedBy, closed.totalSales, closed.expenses, closed.expectedCash, closed.actualCash, closed.difference],
    ['sh_a', false, 'المدير', 1700, 100, 2900, 0, -2900]);
  assert.deepEqual(state.currentShift, { isOpen: false });

  // Shift B opens; the table bill of shift A's order is settled there.
  await page.evaluate(() => { openOpenShiftModal(); confirmOpenShift(); const bill = db.orders[0]; bill.status = 'paid'; bill.paidAt = new Date().toISOString(); saveDB(); });
  assert.deepEqual(await page.evaluate(() => [getShiftStats().totalSales, getShiftStats().ordersCount]), [0, 0]);
  await page.evaluate(() => databaseSaveQueue);
  state = await readState(server);
  assert.deepEqual(state.pastShifts[0], closed);

  // The archive colours the difference by its sign.
  await page.evaluate((entry) => {
    db.pastShifts = [{ ...entry, id: 'p1', difference: 0 }, { ...entry, id: 'p2', difference: 50 }, { ...entry, id: 'p3', difference: -50, closedBy: '<i>x</i>' }];
    renderCashView();
  }, closed);
  const differences = await page.$$eval('.past-shift-difference', (all) => all.map((entry) => [entry.textContent, entry.className.match(/text-(\w+)-400/)[1]]));
  assert.deepEqual(differences, [[await money(page, 0), 'emerald'], [await money(page, 50, '+'), 'sky'], [await money(page, -50), 'rose']]);
  assert.match(await text(page, '.past-shift:nth-child(3)'), /المسؤول: <i>x<\/i>/);
});

test('only the open-till dot pulses: its picture belongs to its own class', async () => {
  const { page } = shared;
  const pictures = (open) => page.evaluate((isOpen) => {
    db.currentShift = isOpen ? { id: 'sh_dot', isOpen: true, openedAt: new Date().toISOString(), openingBalance: 0, movements: [] }
      : { isOpen: false };
    updateShiftHeaderUI();
    const other = document.createElement('span');
    other.className = 'animate-pulse';
    document.body.appendChild(other);
    const image = (element) => (getComputedStyle(element).backgroundImage.startsWith('url("data:image/png;') ? 'picture' : 'none');
    const shown = [image(document.querySelector('#shift-status-pill span')), image(other)];
    other.remove();
    return shown;
  }, open);
  assert.deepEqual(await pictures(true), ['picture', 'none']);
  assert.deepEqual(await pictures(false), ['none', 'none']);
  await page.evaluate(() => { db.currentShift = { isOpen: false }; updateShiftHeaderUI(); });
});
