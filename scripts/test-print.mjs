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

function pdfText(file) {
  try {
    return execFileSync('pdftotext', ['-layout', file, '-'], { encoding: 'utf8' });
  } catch {
    return '';
  }
}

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

  // Needs the page's print dispatch; skipped while the page has none.
  const pageDir = new URL('../web/js/', import.meta.url);
  const pageSources = readdirSync(pageDir).filter((file) => file.endsWith('.js'))
    .map((file) => readFileSync(new URL(file, pageDir), 'utf8')).join('\n');
  const dispatch = /^(?:async\s+)?function openPrintStationsModal\b/m.test(pageSources);
  test('a take-away checkout prints its kitchen ticket and receipt to the PDF queue',
    { skip: dispatch ? false : 'the page has no print dispatch' }, async () => {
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

  test('reports a scheduler that is not running', async () => {
    process.kill(Number(process.env.CUPSD_PID));
    while (existsSync(`/proc/${process.env.CUPSD_PID}`)) await sleep(100);
    assert.match(await rejection('desktop_list_printers', {}), /^تعذر قراءة طابعات Windows: the CUPS scheduler at .+ cannot be reached/);
    assert.match(await rejection('desktop_print', { printerName: 'Caisse-PDF' }), /^تعذر بدء الطباعة: the CUPS scheduler/);
  });
});
