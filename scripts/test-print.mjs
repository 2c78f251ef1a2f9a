// Run by scripts/test-print inside its private CUPS set-up (CUPS_SERVER,
// PRINT_WORK, PRINT_BUILD); not meant to be started alone.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startDesktop } from '../tests/desktop/driver.mjs';

const work = process.env.PRINT_WORK;
const outDir = join(work, 'out');

// The next PDF cups-pdf writes, once it is complete (its size has settled).
async function nextPdf(before, limitMs = 60_000) {
  const deadline = Date.now() + limitMs;
  let last = '';
  while (Date.now() < deadline) {
    const fresh = readdirSync(outDir).filter((f) => f.endsWith('.pdf') && !before.includes(f));
    if (fresh.length) {
      const text = pdfText(join(outDir, fresh[0]));
      if (text && text === last) return { file: fresh[0], text };
      last = text;
    }
    await sleep(250);
  }
  assert.fail(`no PDF appeared in ${outDir}`);
}

// The texts of the next `count` PDFs, in job order, once each is complete.
async function newPdfs(before, count, limitMs = 90_000) {
  const deadline = Date.now() + limitMs;
  const jobNumber = (file) => Number((/job_(\d+)\.pdf$/.exec(file) || [0, 0])[1]);
  let last = '';
  while (Date.now() < deadline) {
    const fresh = readdirSync(outDir).filter((f) => f.endsWith('.pdf') && !before.includes(f))
      .sort((a, b) => jobNumber(a) - jobNumber(b));
    if (fresh.length >= count) {
      const texts = fresh.map((file) => pdfText(join(outDir, file)));
      const joined = texts.join('\f');
      if (texts.every(Boolean) && joined === last) return texts;
      last = joined;
    }
    await sleep(300);
  }
  assert.fail(`fewer than ${count} new PDFs in ${outDir}`);
}

function pdfText(file) {
  try {
    return execFileSync('pdftotext', ['-layout', file, '-'], { encoding: 'utf8' });
  } catch {
    return '';
  }
}

// The PDF's runs of text with the font each is drawn with.
function pdfTextRuns(file) {
  const xml = execFileSync('pdftohtml', ['-xml', '-stdout', '-i', file], { encoding: 'utf8' });
  const families = new Map([...xml.matchAll(/<fontspec id="(\d+)"[^>]* family="([^"]+)"/g)].map((m) => [m[1], m[2]]));
  return [...xml.matchAll(/<text [^>]*font="(\d+)">(.*?)<\/text>/g)]
    .map((m) => ({ text: m[2].replace(/<[^>]+>/g, ''), family: families.get(m[1]) }));
}

// The print dialog's subtitle once a print run of the page has ended.
const RUN_DONE = 'تم إرسال جميع التذاكر إلى طابعات النظام.';
const RUN_ENDED = `const sub = document.getElementById('print-modal-sub').textContent;
  return !stationPrintBusy && (sub === '${RUN_DONE}' || sub.startsWith('لم تكتمل')) && sub;`;

const jobsOn = (queue) => execFileSync('lpstat', ['-o', queue], { encoding: 'utf8' }).trim();

test('the PDF queue turns a job into a PDF holding its text', async () => {
  const before = readdirSync(outDir);
  const source = join(work, 'queue-check.txt');
  writeFileSync(source, 'Queue check 5501\n');
  execFileSync('lp', ['-d', 'Caisse-PDF', '-t', 'queue-check', source]);
  const pdf = await nextPdf(before);
  assert.match(pdf.text, /Queue check 5501/);
});

describe('the program on the private scheduler', () => {
  let app;
  before(async () => {
    app = await startDesktop({
      home: join(work, 'home'),
      build: process.env.PRINT_BUILD,
      extraEnv: { CUPS_SERVER: process.env.CUPS_SERVER },
    });
    await app.executeScript(`
      while (typeof window.desktopBridge?.invoke !== 'function') await new Promise((r) => setTimeout(r, 50));`);
  });
  after(async () => app?.close());

  const invoke = (name, args) =>
    app.executeScript('return await window.desktopBridge.invoke(arguments[0], arguments[1]);', name, args);
  async function waitInPage(check, limitMs = 60_000) {
    const deadline = Date.now() + limitMs;
    while (Date.now() < deadline) {
      const value = await app.executeScript(check).catch(() => false);
      if (value) return value;
      await sleep(200);
    }
    assert.fail(`timed out waiting in the page for: ${check}`);
  }
  async function rejection(name, args) {
    try {
      await invoke(name, args);
    } catch (error) {
      if (error.pageError !== undefined) return error.pageError;
      throw error;
    }
    assert.fail(`${name} resolved instead of failing`);
  }

  test('lists the queues in the order CUPS gives them', async () => {
    assert.deepEqual(await invoke('desktop_list_printers', {}), ['Bar-Stopped', 'Caisse-PDF', 'Terrasse-Closed']);
  });

  test('prints the print area to the PDF queue, without header or footer', async () => {
    const before = readdirSync(outDir);
    const title = await app.executeScript(`
      const area = document.getElementById('print-area');
      area.innerHTML = '<p>Sorvel print check 8842</p>';
      return document.title;`);
    assert.equal(await invoke('desktop_print', { printerName: 'Caisse-PDF' }), null);
    const pdf = await nextPdf(before);
    assert.match(pdf.text, /Sorvel print check 8842/);
    if (title.trim()) assert.ok(!pdf.text.includes(title.trim()), `the page title was printed: ${pdf.text}`);
    assert.doesNotMatch(pdf.text, /https?:|file:|sorvel:\/\//);
  });

  test('refuses queues that cannot print and names CUPS does not know', async () => {
    const before = readdirSync(outDir);
    const cases = [
      ['Bar-Stopped', 'تعذر بدء الطباعة: the printer "Bar-Stopped" is stopped'],
      ['Terrasse-Closed', 'تعذر بدء الطباعة: the printer "Terrasse-Closed" is not accepting jobs'],
      ['Nowhere', 'تعذر بدء الطباعة: no printer named "Nowhere" is known to CUPS'],
      ['Print to File', 'تعذر بدء الطباعة: no printer named "Print to File" is known to CUPS'],
      ['caisse-pdf', 'تعذر بدء الطباعة: no printer named "caisse-pdf" is known to CUPS'],
    ];
    for (const [printerName, text] of cases) {
      assert.equal(await rejection('desktop_print', { printerName }), text, printerName);
    }
    assert.equal(jobsOn('Bar-Stopped'), '');
    await sleep(1000);
    assert.deepEqual(readdirSync(outDir), before);
  });

  // The page's own printing: the cashier station bound to the PDF queue in
  // the settings dialog, a test receipt, then an order of two stations.
  test('the page prints a test receipt and each ticket of an order as a PDF of its own', async () => {
    const state = {
      setupPending: false,
      settings: { storeName: 'Print Check', currency: 'DA', language: 'ar', defaultDeliveryFee: 0 },
      users: [{ id: 'u1', name: 'Admin', role: 'admin', pin: '1234' }],
      printers: [{ id: 'pr_grill', name: 'Grill-Station', station: 'Grill', systemPrinter: 'Caisse-PDF' }],
      categories: [], products: [], addons: [], tables: [], drivers: [], currentShift: { isOpen: false },
      pastShifts: [], orders: [],
    };
    const stored = await invoke('desktop_request', { path: '/api/database', method: 'PUT',
      body: JSON.stringify({ data: state, operation: 'import' }) });
    assert.equal(stored.body.success, true);
    await app.executeScript('setTimeout(() => location.reload(), 0);');
    await waitInPage(`return typeof databaseReady !== 'undefined' && databaseReady
      && !document.getElementById('login-screen').classList.contains('hidden');`);
    await app.executeScript(`selectLoginUser('u1'); for (const digit of '1234') enterPin(digit);`);
    await waitInPage(`return !document.getElementById('main-app').classList.contains('hidden');`);

    const options = await app.executeScript(`switchView('settings'); await openPrinterModal('pr_cashier');
      return [...document.querySelectorAll('#pr-system option')].map((option) => option.value);`);
    assert.deepEqual(options, ['', 'Bar-Stopped', 'Caisse-PDF', 'Terrasse-Closed']);
    const cashier = await app.executeScript(`document.getElementById('pr-system').value = 'Caisse-PDF';
      await savePrinter('pr_cashier'); return db.printers.find((station) => station.id === 'pr_cashier');`);
    assert.equal(cashier.systemPrinter, 'Caisse-PDF');

    let before = readdirSync(outDir);
    await app.executeScript(`switchView('receipt'); document.getElementById('rc-footerExtra').value = 'Footer 7731';
      printTestReceipt();`);
    assert.equal(await waitInPage(RUN_ENDED), RUN_DONE);
    const [receipt] = await newPdfs(before, 1);
    assert.match(receipt, /ORD-000123/);
    assert.match(receipt, /Footer 7731/);
    assert.equal(receipt.match(/ORD-000123/g).length, 1, 'one receipt in the PDF');

    before = readdirSync(outDir);
    const order = {
      id: 'ORD-pdf-check', shiftId: 'sh_1', date: new Date().toISOString(), mode: 'takeaway', driverId: null, driverName: null,
      zoneId: null, zoneName: null, customerPhone: '', customerAddress: '', status: 'paid', subtotal: 708, deliveryFee: 0,
      totalCost: 0, total: 708, createdBy: 'Admin',
      items: [
        { productId: 'p_1', name: 'Burger-K1', price: 611, cost: 0, qty: 1, printerId: 'pr_grill', note: 'No onion', addons: [] },
        { productId: 'p_2', name: 'Cola-B2', price: 97, cost: 0, qty: 1, printerId: '', note: '', addons: [] },
      ],
    };
    await app.executeScript('openPrintStationsModal(arguments[0], arguments[0].items);', order);
    assert.equal(await waitInPage(RUN_ENDED), RUN_DONE);
    const [grill, cashierTicket, orderReceipt] = await newPdfs(before, 3);
    assert.match(grill, /Grill-Station/);
    assert.match(grill, /Burger-K1/);
    assert.match(grill, /No onion/);
    assert.doesNotMatch(grill, /Cola-B2/);
    assert.match(cashierTicket, /Cola-B2/);
    assert.doesNotMatch(cashierTicket, /Burger-K1/);
    for (const ticket of [grill, cashierTicket]) assert.doesNotMatch(ticket, /611|708|97\b|DA/, 'a ticket shows no price');
    assert.match(orderReceipt, /Burger-K1/);
    assert.match(orderReceipt, /Cola-B2/);
    assert.match(orderReceipt, /708/);
    for (const text of [grill, cashierTicket, orderReceipt]) assert.equal(text.match(/ORD-pdf-check/g).length, 1);
  });

  // The cashier station as a French owner leaves it: saved through its dialog
  // unchanged, its name and section are still the program's own, and its
  // ticket prints them in French.
  test('in French the cashier station saved unchanged heads its ticket with its French name', async () => {
    const shown = await app.executeScript(`applyAppLanguage('fr'); switchView('settings'); await openPrinterModal('pr_cashier');
      const fields = [document.getElementById('pr-name').value, document.getElementById('pr-station').value];
      document.getElementById('pr-system').value = 'Caisse-PDF';
      await savePrinter('pr_cashier');
      return fields;`);
    assert.deepEqual(shown, ['Caisse', 'Reçu client']);
    const before = readdirSync(outDir);
    const order = {
      id: 'ORD-fr-cashier', shiftId: 'sh_1', date: new Date().toISOString(), mode: 'takeaway', driverId: null, driverName: null,
      zoneId: null, zoneName: null, customerPhone: '', customerAddress: '', status: 'paid', subtotal: 97, deliveryFee: 0,
      totalCost: 0, total: 97, createdBy: 'Admin',
      items: [{ productId: 'p_2', name: 'Cola-B2', price: 97, cost: 0, qty: 1, printerId: '', note: '', addons: [] }],
    };
    await app.executeScript('openPrintStationsModal(arguments[0], arguments[0].items, true);', order);
    await waitInPage('return !stationPrintBusy && stationPrintJobs.every((job) => job.sent);');
    const [ticket] = await newPdfs(before, 1);
    assert.match(ticket, /Caisse\s+Reçu client/);
    assert.doesNotMatch(ticket, /[\u0600-\u06FF\uFB50-\uFEFF]/, 'nothing Arabic on a French ticket of Latin names');
    await app.executeScript("applyAppLanguage('ar');");
  });

  test('a take-away checkout prints its kitchen ticket and receipt to the PDF queue', async () => {
      const state = {
        setupPending: false,
        settings: { storeName: 'Sorvel Receipt 4410', currency: 'DA', language: 'ar', defaultDeliveryFee: 0 },
        users: [{ id: 'u1', name: 'Admin', role: 'admin', pin: '1234', active: true }],
        printers: [{ id: 'pr_cashier', name: 'Caisse', station: 'Receipt', systemPrinter: 'Caisse-PDF' },
          { id: 'pr_grill', name: 'Grill', station: 'Grill', systemPrinter: 'Caisse-PDF' }],
        categories: [], addons: [], tables: [], drivers: [], pastShifts: [], orders: [],
        products: [{ id: 'p_1', name: 'Burger 7301', categoryId: '', printerId: 'pr_grill', price: 500, cost: 200,
          stock: 20, trackStock: true, image: '', addonIds: [] }],
        currentShift: { id: 'sh_1', isOpen: true, openedAt: new Date().toISOString(), openedBy: 'Admin', openingBalance: 0, movements: [] },
      };
      await app.executeScript(`
        await window.desktopBridge.invoke('desktop_request', { path: '/api/database', method: 'PUT',
          body: JSON.stringify({ data: arguments[0], operation: 'import' }) });
        location.reload();`, state);
      await sleep(500);
      const before = readdirSync(outDir);
      await app.executeScript(`
        while (typeof databaseReady !== 'boolean' || !databaseReady) await new Promise((r) => setTimeout(r, 50));
        selectLoginUser('u1');
        for (const digit of '1234') enterPin(digit);
        while (!currentUser) await new Promise((r) => setTimeout(r, 50));
        switchView('pos');
        addToCart('p_1');
        await processOrderAction();`);
      const first = await nextPdf(before);
      const second = await nextPdf([...before, first.file]);
      const texts = [first.text, second.text];
      assert.ok(texts.every((text) => /Burger 7301/.test(text)), texts.join('\n----\n'));
      assert.equal(texts.filter((text) => /Sorvel Receipt 4410/.test(text)).length, 1, texts.join('\n----\n'));
    });

  // Arabic drawn by Cairo with its joined letters, Latin and digits by the
  // embedded monospace face; the system's monospace (DejaVu Sans Mono, whose
  // Arabic glyphs are of one width) is not used.
  test('a receipt prints Arabic with Cairo and the rest with the embedded monospace face', async () => {
    const order = {
      id: 'ORD-font-check', shiftId: 'sh_1', date: new Date().toISOString(), mode: 'takeaway', driverId: null, driverName: null,
      zoneId: null, zoneName: null, customerPhone: '', customerAddress: '', status: 'paid', subtotal: 1250, deliveryFee: 0,
      totalCost: 0, total: 1250, createdBy: 'المدير',
      items: [{ productId: 'p_1', name: 'برغر الياسمين', price: 625, cost: 0, qty: 2, printerId: '', note: 'بدون بصل',
        addons: [{ id: 'a_1', name: 'جبن إضافي', price: 50 }] }],
    };
    for (const language of ['ar', 'fr']) {
      const before = readdirSync(outDir);
      await app.executeScript(`applyAppLanguage(arguments[1]); db.settings.storeName = 'مطعم الياسمين';
        openPrintStationsModal(arguments[0], [], false);`, order, language);
      // The dialog's texts are translated: the run's end is read from the page's state.
      await waitInPage('return !stationPrintBusy && stationPrintJobs.every((job) => job.sent);');
      const [receipt] = await newPdfs(before, 1);
      assert.match(receipt, /ORD-font-check/, language);
      const file = readdirSync(outDir).find((name) => name.endsWith('.pdf') && !before.includes(name));
      const runs = pdfTextRuns(join(outDir, file));
      const wrong = runs.filter(({ text, family }) => (/[\u0600-\u06FF\uFB50-\uFEFF]/.test(text) && !/Cairo/.test(family))
        || (/[A-Za-z0-9]/.test(text) && !/SourceCode/.test(family)));
      assert.deepEqual(wrong, [], language);
      assert.ok(runs.some(({ family }) => /Cairo/.test(family)), `${language}: no Arabic drawn`);
    }
    await app.executeScript("applyAppLanguage('ar');");
  });

  test('reports a scheduler that is not running', async () => {
    process.kill(Number(process.env.CUPSD_PID));
    while (existsSync(`/proc/${process.env.CUPSD_PID}`)) await sleep(100);
    // The cause a user can act on first, the system's words after it.
    const down = 'خدمة الطباعة \\(CUPS\\) لا تعمل؛ شغّلها ثم أعد المحاولة \\(\u2068the CUPS scheduler at .+ cannot be reached: .+\u2069\\)$';
    assert.match(await rejection('desktop_list_printers', {}), new RegExp('^تعذر قراءة طابعات النظام: ' + down));
    assert.match(await rejection('desktop_print', { printerName: 'Caisse-PDF' }), new RegExp('^تعذر بدء الطباعة: ' + down));
  });
});
