// Table map and table bills: free, occupied and dangling tables, the bill,
// settling (stored once, printed with the receipt, refused saves roll back)
// and adding tables under the administrator role.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readState, failNextSave, seedState } from './harness.mjs';
import { useBrowser, toastTexts, clearToasts, waitForToast, visibleView } from './page-core-support.mjs';
import { ADMIN_ONLY, countSaves } from './signin-support.mjs';
import { ADMIN, WAITER, MARKUP_NAME, withScreen, line, order, modalOpen, printModalOpen, printJobs, money } from './dining-support.mjs';

const shared = useBrowser();

const OPEN_ORDER = order('ORD-open', {
  mode: 'dinein', status: 'open', tableId: 't_2', tableName: MARKUP_NAME, createdBy: 'سامي & <i>',
  items: [
    line('برغر لحم', 500, 2, { printerId: 'pr_grill', addons: [{ id: 'a_cheese', name: 'جبن <إضافي>', price: 50 }], note: 'بدون <بصل>' }),
    line('كولا', 150, 1),
  ],
});
const PAID_ORDER = order('ORD-paid', { mode: 'dinein', status: 'paid', tableId: 't_4', tableName: 'T4', paidAt: '2026-01-01T11:00:00.000Z' });

function tablesSeed(overrides = {}) {
  return seedState({
    tables: [
      { id: 't_1', name: MARKUP_NAME, seats: 4, status: 'free', currentOrderId: null },
      { id: 't_2', name: MARKUP_NAME, seats: 6, status: 'occupied', currentOrderId: 'ORD-open' },
      { id: 't_3', name: 'معلقة', seats: 2, status: 'occupied', currentOrderId: 'ORD-gone' },
      { id: 't_4', name: 'T4', seats: 2, status: 'occupied', currentOrderId: 'ORD-paid' },
    ],
    orders: [OPEN_ORDER, PAID_ORDER],
    ...overrides,
  });
}

function cards(page) {
  return page.$$eval('#tables-grid .table-card', (list) => list.map((card) => ({
    id: card.getAttribute('data-table-id'),
    occupied: card.classList.contains('is-occupied'),
    name: card.querySelector('.table-card-name').textContent,
    chip: card.querySelector('.rounded-full').textContent,
    foot: card.querySelector('.table-card-foot').textContent.replace(/\s+/g, ' ').trim(),
  })));
}

test('the map draws free, occupied and dangling tables; a dangling one is freed by its first click', async () => {
  await withScreen(shared.browser, tablesSeed(), ADMIN, 'tables', async (page, server) => {
    const total = await money(page, OPEN_ORDER.total);
    const paidTotal = await money(page, PAID_ORDER.total);
    assert.deepEqual(await cards(page), [
      { id: 't_1', occupied: false, name: MARKUP_NAME, chip: 'متاحة', foot: 'اضغط لبدء طلب جديد' },
      { id: 't_2', occupied: true, name: MARKUP_NAME, chip: 'مشغولة', foot: `3 أصناف${total}` },
      { id: 't_3', occupied: true, name: 'معلقة', chip: 'مشغولة', foot: 'اضغط لبدء طلب جديد' },
      { id: 't_4', occupied: true, name: 'T4', chip: 'مشغولة', foot: `1 أصناف${paidTotal}` },
    ]);

    const saves = await countSaves(page);
    await page.click('#tables-grid [data-table-id="t_3"]');
    await page.evaluate(() => databaseSaveQueue);
    assert.equal(await saves(), 1);
    assert.equal(await modalOpen(page), false);
    assert.deepEqual(await toastTexts(page), []);
    assert.deepEqual((await readState(server)).tables[2], { id: 't_3', name: 'معلقة', seats: 2, status: 'free', currentOrderId: null });
    assert.equal((await cards(page))[2].occupied, false);

    // A free table goes to the point of sale in dine-in mode, keeping the cart.
    await page.evaluate(() => { posState.cart = [{ name: 'x', qty: 1 }]; });
    await page.click('#tables-grid [data-table-id="t_1"]');
    assert.deepEqual(await visibleView(page), ['view-pos']);
    assert.deepEqual(await page.evaluate(() => [posState.mode, posState.selectedTableId, posState.cart.length]), ['dinein', 't_1', 1]);
    assert.deepEqual(await toastTexts(page), [`تم اختيار ${MARKUP_NAME}`]);
    assert.equal((await readState(server)).tables[0].status, 'free');

    // Unknown ids do nothing; an empty room draws an empty grid.
    await page.evaluate(() => { handleTableClick('t_nope'); db.tables = []; switchView('tables'); });
    assert.equal(await page.innerHTML('#tables-grid'), '');
  });
});

test('a waiter opens the bill, adds to it, and settles it once: paid, freed and printed with the receipt', async () => {
  await withScreen(shared.browser, tablesSeed(), WAITER, 'tables', async (page, server) => {
    assert.equal(await page.isVisible('#view-tables button:has-text("إضافة طاولة")'), false);
    await page.click('#tables-grid [data-table-id="t_2"]');
    const bill = await page.evaluate(() => {
      const content = document.getElementById('modal-content');
      return {
        heading: content.querySelector('h3').textContent,
        sub: content.querySelector('h3 + p').textContent,
        lines: [...content.querySelectorAll('.table-bill-lines > div')].map((row) => [...row.querySelectorAll('p, span')].map((part) => part.textContent)),
        total: content.querySelector('.table-bill-total').textContent,
      };
    });
    assert.deepEqual(bill, {
      heading: `${MARKUP_NAME} - فاتورة مفتوحة`,
      sub: 'رقم الطلب: #ORD-open | النادل: سامي & <i>',
      lines: [
        ['2 × برغر لحم', 'برغر لحم', 'إضافات: جبن <إضافي>', 'جبن <إضافي>', 'بدون <بصل>', await money(page, 1100)],
        ['1 × كولا', 'كولا', await money(page, 150)],
      ],
      total: await money(page, 1250),
    });

    // "Add to the table" goes back to the point of sale on that table.
    await page.click('#modal-content button:has-text("إضافة طلبات للطاولة")');
    assert.equal(await modalOpen(page), false);
    assert.deepEqual(await visibleView(page), ['view-pos']);
    assert.deepEqual(await page.evaluate(() => [posState.mode, posState.selectedTableId]), ['dinein', 't_2']);
    assert.deepEqual(await toastTexts(page), []);

    await page.evaluate(() => switchView('tables'));
    await page.click('#tables-grid [data-table-id="t_2"]');
    const before = Date.now();
    await page.click('#modal-content button:has-text("تحصيل وإغلاق الطاولة")');
    await waitForToast(page, `تم تحصيل فاتورة ${MARKUP_NAME} بنجاح!`);
    const stored = await readState(server);
    const settled = stored.orders[0];
    assert.equal(settled.status, 'paid');
    assert.ok(Date.parse(settled.paidAt) >= before - 1000 && Date.parse(settled.paidAt) <= Date.now(), settled.paidAt);
    assert.deepEqual({ ...settled, status: 'open', paidAt: undefined }, { ...OPEN_ORDER, paidAt: undefined });
    assert.deepEqual(stored.tables[1], { id: 't_2', name: MARKUP_NAME, seats: 6, status: 'free', currentOrderId: null });
    assert.equal(await modalOpen(page), false);
    assert.equal((await cards(page))[1].occupied, false);
    // The point of sale's table choice follows at once.
    assert.match(await page.$eval('#dinein-table-select option[value="t_2"]', (option) => option.textContent), /\(متاحة\)$/);
    // Every line's station ticket, then the receipt.
    assert.equal(await printModalOpen(page), true);
    assert.deepEqual(await printJobs(page), ['pr_grill', 'pr_cashier', 'pr_cashier']);

    // An order already paid frees its table without a new payment time or a second print.
    await page.evaluate(() => { closePrintModal(); stationPrintJobs = []; });
    await clearToasts(page);
    await page.click('#tables-grid [data-table-id="t_4"]');
    await page.click('#modal-content button:has-text("تحصيل وإغلاق الطاولة")');
    await waitForToast(page, 'تم تحصيل فاتورة T4 بنجاح!');
    const again = await readState(server);
    assert.deepEqual(again.orders[1], PAID_ORDER);
    assert.equal(again.orders[0].paidAt, settled.paidAt);
    assert.equal(again.tables[3].status, 'free');
    assert.equal(await printModalOpen(page), false);
    assert.deepEqual(await printJobs(page), []);
  });
});

test('a failed settlement keeps order, table and dialog, and prints nothing', async () => {
  const seed = tablesSeed();
  await withScreen(shared.browser, seed, ADMIN, 'tables', async (page, server) => {
    await page.click('#tables-grid [data-table-id="t_2"]');
    await failNextSave(page);
    assert.equal(await page.evaluate(() => settleTableBill('t_2')), undefined);
    assert.equal(await modalOpen(page), true);
    assert.equal(await printModalOpen(page), false);
    assert.deepEqual(await printJobs(page), []);
    assert.deepEqual(await page.evaluate(() => [db.orders[0], db.tables[1]]), [OPEN_ORDER, seed.tables[1]]);
    assert.deepEqual((await readState(server)).orders, seed.orders);
    assert.ok((await toastTexts(page)).some((text) => text.includes('تعذر الحفظ في هذا الاختبار.')));

    // While another transaction runs the settlement is refused at once.
    await page.evaluate(() => { databaseChangePending = true; });
    await page.evaluate(() => settleTableBill('t_2'));
    await page.evaluate(() => { databaseChangePending = false; });
    assert.equal(await page.evaluate(() => db.tables[1].status), 'occupied');
    assert.equal(await modalOpen(page), true);
  });
});

test('adding tables: name required, seats rules, same names allowed, administrators only', async () => {
  await withScreen(shared.browser, seedState({ tables: [] }), ADMIN, 'tables', async (page, server) => {
    await page.click('#view-tables button:has-text("إضافة طاولة")');
    assert.equal(await page.inputValue('#new-table-seats'), '4');
    await page.fill('#new-table-name', '   ');
    await page.click('#modal-content button:has-text("حفظ الطاولة")');
    assert.deepEqual(await toastTexts(page), ['أدخل اسم الطاولة']);
    assert.equal(await modalOpen(page), true);
    assert.deepEqual(await page.evaluate(() => db.tables), []);

    const cases = [[' طاولة 09 ', '', 4], ['طاولة 09', '0', 4], [MARKUP_NAME, '-2', -2], ['ب', '2.5', 2.5], ['ج', '8', 8]];
    for (const [name, seats] of cases) {
      await page.evaluate(() => openAddTableModal());
      await page.fill('#new-table-name', name);
      await page.fill('#new-table-seats', seats);
      await clearToasts(page);
      await page.click('#modal-content button:has-text("حفظ الطاولة")');
      assert.deepEqual(await toastTexts(page), ['تمت إضافة الطاولة بنجاح'], name);
    }
    await page.evaluate(() => databaseSaveQueue);
    const stored = (await readState(server)).tables;
    assert.deepEqual(stored.map(({ id, ...rest }) => rest), cases.map(([name, , seats]) => ({ name: name.trim(), seats, status: 'free', currentOrderId: null })));
    for (const table of stored) assert.match(table.id, /^t_\d{13,}$/);
    assert.equal(new Set(stored.map((table) => table.id)).size, stored.length);
    assert.deepEqual((await cards(page)).map((card) => card.name), cases.map(([name]) => name.trim()));
    assert.match(await page.textContent('#tables-grid [data-table-id] >> nth=2'), /-2 مقاعد/);
  });

  await withScreen(shared.browser, seedState({ tables: [] }), WAITER, 'tables', async (page) => {
    const saves = await countSaves(page);
    await page.evaluate(() => document.body.insertAdjacentHTML('beforeend', '<input id="new-table-name" value="دخيلة">'));
    for (const call of ['openAddTableModal()', 'saveNewTable()']) {
      await clearToasts(page);
      await page.evaluate(call);
      assert.deepEqual(await toastTexts(page), [ADMIN_ONLY], call);
    }
    assert.equal(await modalOpen(page), false);
    assert.equal(await saves(), 0);
  });
});

test('in French, names that equal interface words stay as typed on the map, the bill, the toasts, the log chips and the report', async () => {
  const word = 'متاحة';
  const seed = tablesSeed({
    settings: { language: 'fr' },
    tables: [
      { id: 't_1', name: word, seats: 4, status: 'free', currentOrderId: null },
      { id: 't_2', name: word, seats: 6, status: 'occupied', currentOrderId: 'ORD-open' },
    ],
    orders: [{ ...OPEN_ORDER, tableName: word, createdBy: 'توصيل' }, order('ORD-d', { mode: 'delivery', driverName: 'مشغولة', shiftId: 'sh_A' })],
    pastShifts: [{ id: 'sh_A', isOpen: false, openingBalance: 0, movements: [{ type: 'expense', desc: 'مشغولة', amount: 5 }], closedBy: 'توصيل' }],
  });
  await withScreen(shared.browser, seed, ADMIN, 'tables', async (page) => {
    const settle = () => new Promise((resolve) => setTimeout(resolve, 50));
    assert.deepEqual((await cards(page)).map((card) => [card.name, card.chip]), [[word, 'Disponible'], [word, 'Occupée']]);
    await page.click('#tables-grid [data-table-id="t_1"]');
    await settle();
    assert.deepEqual(await toastTexts(page), [`Sélectionnée\u00A0: ${word}`]);
    await page.evaluate(() => switchView('tables'));
    await page.click('#tables-grid [data-table-id="t_2"]');
    await settle();
    assert.equal(await page.textContent('#modal-content h3'), `${word} - addition ouverte`);
    assert.match(await page.textContent('#modal-content h3 + p'), /Serveur\u00A0: توصيل$/);
    await page.evaluate(() => { closeModal(); switchView('orders'); });
    await settle();
    const chips = await page.$$eval('#orders-list-container .order-type-chip', (list) => list.map((chip) => chip.textContent));
    assert.deepEqual(chips, [`Sur place (${word})`, 'Livraison (مشغولة)']);
    await page.evaluate(() => showShiftReport('sh_A'));
    await settle();
    const text = await page.textContent('#print-area');
    assert.ok(text.includes('Clôturé par\u00A0:توصيل') && text.includes('Mouvements de caisseمشغولة'), text);
  });
});
