// Print dispatch: one ticket per station in first-occurrence order plus the
// receipt, the checks that stop a run before anything is sent, retry of the
// unsent tickets, the busy refusals, and the browser's print dialog.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { seedState } from './harness.mjs';
import { useBrowser, toastTexts, clearToasts } from './page-core-support.mjs';
import { withScreen } from './printing-support.mjs';

const shared = useBrowser();
const BUSY = 'تجري طباعة طلب آخر؛ انتظر حتى تنتهي.';
const HOSTILE = '<img src=x onerror="window.__pwned=1">&amp;';

const STATIONS = [
  { id: 'pr_grill', name: 'المشويات', station: 'قسم الشواء', systemPrinter: 'Kitchen Printer' },
  { id: 'pr_bar', name: 'البار', station: 'المشروبات', systemPrinter: 'Bar Printer' },
  { id: 'pr_cashier', name: 'الكاشير', station: 'إيصال الزبون', systemPrinter: 'Receipt Printer' },
];
const INSTALLED = ['Bar Printer', 'Kitchen Printer', 'Receipt Printer'];

const line = (name, printerId, extra = {}) => ({ productId: 'p_' + name, name, price: 100, cost: 40, qty: 1, printerId, note: '', addons: [], ...extra });

function order(items, extra = {}) {
  return { id: 'ORD-test-1', shiftId: 'sh_1', date: '2026-03-01T12:34:00.000Z', mode: 'takeaway', driverId: null,
    driverName: null, zoneId: null, zoneName: null, customerPhone: '', customerAddress: '', status: 'paid', items,
    subtotal: 300, deliveryFee: 0, totalCost: 120, total: 300, createdBy: 'المدير', ...extra };
}

const seed = (printers = STATIONS) => seedState({ printers });

async function setPrinters(page, printers, plan = []) {
  await page.evaluate(([names, steps]) => { window.__printers = names; window.__printPlan = steps; window.__printCalls = []; },
    [printers, plan]);
}

const printCalls = (page) => page.evaluate(() => window.__printCalls);
const jobs = (page) => page.evaluate(() => stationPrintJobs.map((job) => ({ printerId: job.printerId, sent: job.sent === true })));
const subtitle = (page) => page.textContent('#print-modal-sub');
const buttonText = (page) => page.evaluate(() => document.getElementById('print-all-button').textContent.trim());
const idle = (page) => page.waitForFunction(() => stationPrintBusy === false && !document.getElementById('print-all-button').disabled);

async function press(page) {
  await page.click('#print-all-button');
  await idle(page);
}

test('an order prints one ticket per station in first-occurrence order, then the receipt, each alone in the print area', async () => {
  await withScreen(shared.browser, { seed: seed(), desktop: true, view: 'pos' }, async (page) => {
    await setPrinters(page, INSTALLED);
    const items = [
      line('برغر', 'pr_grill', { addons: [{ id: 'a1', name: 'جبن', price: 50 }], note: 'بدون بصل', qty: 2 }),
      line('بطاطا', ''),
      line('كولا', 'pr_bar'),
      line(HOSTILE, 'pr_grill', { note: HOSTILE }),
    ];
    await page.evaluate((o) => openPrintStationsModal(o, o.items), order(items, { customerAddress: HOSTILE, createdBy: HOSTILE }));
    await idle(page);
    assert.deepEqual(await jobs(page), [
      { printerId: 'pr_grill', sent: true }, { printerId: 'pr_cashier', sent: true },
      { printerId: 'pr_bar', sent: true }, { printerId: 'pr_cashier', sent: true },
    ]);
    const calls = await printCalls(page);
    assert.deepEqual(calls.map((call) => [call.printerName, call.documents]),
      [['Kitchen Printer', 1], ['Receipt Printer', 1], ['Bar Printer', 1], ['Receipt Printer', 1]]);
    // Tickets: the station's lines only, names and notes literal, no prices.
    assert.match(calls[0].text, /المشويات/);
    assert.match(calls[0].text, /2 × برغر/);
    assert.match(calls[0].text, /إضافات: جبن/);
    assert.match(calls[0].text, /\*\* ملاحظة: بدون بصل/);
    assert.ok(calls[0].text.includes(HOSTILE), 'the hostile name prints literally');
    assert.ok(!calls[0].text.includes('بطاطا') && !calls[0].text.includes('كولا'));
    assert.match(calls[1].text, /طابعة المطبخ|الكاشير/);
    assert.match(calls[1].text, /1 × بطاطا/);
    for (const call of calls.slice(0, 3)) assert.ok(!call.text.includes('د.ج'), `a ticket shows a price: ${call.text}`);
    assert.match(calls[3].text, /الإجمالي:/);
    assert.ok(calls[3].text.includes('العنوان: ' + HOSTILE));
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await page.evaluate(() => document.querySelectorAll('#print-area img, #print-tickets-preview img').length), 0);
    // After the run the print area holds every document again.
    assert.equal(await page.evaluate(() => document.querySelectorAll('#print-area > .kitchen-ticket, #print-area > .customer-receipt').length), 4);
    assert.equal(await subtitle(page), 'تم إرسال جميع التذاكر إلى طابعات النظام.');
    assert.equal(await buttonText(page), 'إعادة طباعة جميع التذاكر');
    assert.deepEqual(await toastTexts(page), ['تم إرسال التذاكر إلى الطابعات.']);

    // A kitchen-only round has no receipt.
    await setPrinters(page, INSTALLED);
    await page.evaluate((o) => openPrintStationsModal(o, [o.items[2]], true), order(items));
    await idle(page);
    assert.deepEqual((await printCalls(page)).map((call) => call.printerName), ['Bar Printer']);
  });
});

test('a missing station, a station without printer and a printer no longer listed stop the run with nothing sent', async () => {
  const stations = [...STATIONS.slice(0, 2), { id: 'pr_bare', name: 'بلا طابعة', station: '' }];
  await withScreen(shared.browser, { seed: seed(stations), desktop: true, view: 'pos' }, async (page) => {
    const cases = [
      { label: 'deleted station', items: [line('أ', 'pr_grill'), line('ب', 'pr_gone')], kitchenOnly: true,
        printers: INSTALLED, toast: 'اختر طابعة النظام للقسم: pr_gone' },
      { label: 'station without printer', items: [line('أ', 'pr_bare')], kitchenOnly: true,
        printers: INSTALLED, toast: 'اختر طابعة النظام للقسم: بلا طابعة' },
      { label: 'cashier never stored', items: [line('أ', 'pr_grill')], kitchenOnly: false,
        printers: INSTALLED, toast: 'اختر طابعة النظام للقسم: الكاشير' },
      { label: 'printer removed (case differs)', items: [line('أ', 'pr_grill'), line('ب', 'pr_bar')], kitchenOnly: true,
        printers: ['kitchen printer', 'Bar Printer'], toast: 'الطابعة غير متاحة في النظام: Kitchen Printer' },
      { label: 'printer list fails', items: [line('أ', 'pr_grill')], kitchenOnly: true,
        printers: 'تعذر قراءة طابعات النظام: boom', toast: 'تعذر قراءة طابعات النظام: boom' },
    ];
    for (const step of cases) {
      await clearToasts(page);
      await setPrinters(page, step.printers);
      await page.evaluate(([o, kitchenOnly]) => openPrintStationsModal(o, o.items, kitchenOnly), [order(step.items), step.kitchenOnly]);
      await idle(page);
      assert.deepEqual(await printCalls(page), [], step.label);
      assert.deepEqual(await toastTexts(page), [step.toast], step.label);
      assert.ok((await jobs(page)).every((job) => !job.sent), step.label);
      assert.equal(await buttonText(page), 'إعادة محاولة التذاكر المتبقية', step.label);
    }
    // The deleted station's ticket is headed with the fallback names.
    await page.evaluate((o) => openPrintStationsModal(o, o.items, true), order([line('أ', 'pr_gone')]));
    await idle(page);
    assert.match(await page.textContent('#print-tickets-preview'), /طابعة المطبخ\s*عام/);
  });
});

test('a rejected ticket: retry sends it and the later ones, then a press after success reprints all', async () => {
  await withScreen(shared.browser, { seed: seed(), desktop: true, view: 'pos' }, async (page) => {
    await setPrinters(page, INSTALLED, ['ok', 'the printer is out of paper']);
    const items = [line('أ', 'pr_grill'), line('ب', 'pr_bar')];
    await page.evaluate((o) => openPrintStationsModal(o, o.items), order(items));
    await idle(page);
    assert.deepEqual((await printCalls(page)).map((call) => call.printerName), ['Kitchen Printer', 'Bar Printer']);
    assert.deepEqual((await jobs(page)).map((job) => job.sent), [true, false, false]);
    assert.deepEqual(await toastTexts(page), ['تعذر إرسال التذكرة إلى Bar Printer. تم إرسال 1 / 3. '
      + 'تحقق من الطابعة قبل إعادة المحاولة؛ قد تكون التذكرة الحالية قد طُبعت. the printer is out of paper']);
    assert.equal(await subtitle(page), 'لم تكتمل الطباعة. تحقق من التذكرة الحالية قبل إعادة المحاولة؛ ستُعاد محاولة التذاكر المتبقية فقط.');

    await setPrinters(page, INSTALLED);
    await press(page);
    assert.deepEqual((await printCalls(page)).map((call) => call.printerName), ['Bar Printer', 'Receipt Printer']);
    assert.deepEqual((await jobs(page)).map((job) => job.sent), [true, true, true]);

    await setPrinters(page, INSTALLED);
    await press(page);
    assert.deepEqual((await printCalls(page)).map((call) => call.printerName), ['Kitchen Printer', 'Bar Printer', 'Receipt Printer']);
  });
});

test('while a run is in progress new documents, a second run and closing are refused', async () => {
  await withScreen(shared.browser, { seed: seed(), desktop: true, view: 'receipt' }, async (page) => {
    await setPrinters(page, INSTALLED, ['hold']);
    const items = [line('أ', 'pr_grill')];
    await page.evaluate((o) => openPrintStationsModal(o, o.items), order(items));
    await page.waitForFunction(() => window.__printCalls.length === 1);
    const before = await page.evaluate(() => stationPrintJobs.map((job) => job.html));
    await clearToasts(page);
    await page.evaluate((o) => openPrintStationsModal(o, o.items), order([line('ب', 'pr_bar')], { id: 'ORD-other' }));
    await page.evaluate(() => printTestReceipt());
    await page.evaluate(() => triggerBrowserPrint());
    await page.evaluate(() => closePrintModal());
    assert.deepEqual(await toastTexts(page), [BUSY, BUSY, 'تجري الطباعة؛ انتظر حتى تنتهي.']);
    assert.deepEqual(await page.evaluate(() => stationPrintJobs.map((job) => job.html)), before);
    assert.equal(await page.evaluate(() => window.__listCalls), 1, 'no second run started');
    assert.ok(await page.evaluate(() => document.getElementById('print-modal').classList.contains('flex')));
    assert.equal(await page.evaluate(() => document.querySelectorAll('#print-area > *').length), 1);

    await page.evaluate(() => window.__releasePrint());
    await idle(page);
    assert.equal((await printCalls(page)).length, 2);
    await page.evaluate(() => closePrintModal());
    assert.ok(await page.evaluate(() => document.getElementById('print-modal').classList.contains('hidden')));
  });
});

test('the cashier dialog holds one document and starts no run; with no job a press warns', async () => {
  await withScreen(shared.browser, { seed: seed(), desktop: true, view: 'pos' }, async (page) => {
    await setPrinters(page, INSTALLED);
    await page.evaluate(() => openCashierPrintModal('تقرير إغلاق الصندوق', 'المبيعات المفصلة', '<div class="customer-receipt">تقرير</div>'));
    assert.equal(await page.textContent('#print-modal-title'), 'تقرير إغلاق الصندوق');
    assert.deepEqual(await jobs(page), [{ printerId: 'pr_cashier', sent: false }]);
    assert.deepEqual(await printCalls(page), []);
    await press(page);
    assert.deepEqual((await printCalls(page)).map((call) => [call.printerName, call.text]), [['Receipt Printer', 'تقرير']]);

    await page.evaluate(() => { stationPrintJobs = []; });
    await clearToasts(page);
    await page.click('#print-all-button');
    assert.deepEqual(await toastTexts(page), ['لا توجد تذاكر للطباعة.']);
  });
});

test('in browser mode nothing prints until the button, which opens the browser print with every document', async () => {
  await withScreen(shared.browser, { seed: seed(), view: 'pos' }, async (page) => {
    await page.evaluate(() => {
      window.__printed = [];
      window.print = () => window.__printed.push(document.querySelectorAll('#print-area > .kitchen-ticket, #print-area > .customer-receipt').length);
    });
    await page.evaluate((o) => openPrintStationsModal(o, o.items), order([line('أ', 'pr_grill'), line('ب', 'pr_bar')]));
    assert.deepEqual(await page.evaluate(() => window.__printed), []);
    await page.click('#print-all-button');
    assert.deepEqual(await page.evaluate(() => window.__printed), [3]);
    await page.evaluate(() => openCashierPrintModal('t', 's', '<div class="customer-receipt">x</div>'));
    assert.deepEqual(await page.evaluate(() => stationPrintJobs), []);
    await page.click('#print-all-button');
    assert.deepEqual(await page.evaluate(() => window.__printed), [3, 1]);
  });
});
