// The page's save, transactional change and start-up with a year of orders in
// browser mode: the real loopback server and its database service, the page
// in Debian's Chromium, side by side with the page's own JSON.stringify of the
// same state; start-up against a bare SQLite read of the stored text plus the
// page's JSON.parse of that text; and the server's resident memory.
// Run by hand after the build: node bench/browser-mode.mjs [build] [order count]
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { fileURLToPath } from 'node:url';

import { Database } from '../tests/service/service-process.mjs';
import { YEAR_OF_ORDERS, median } from './realistic-state.mjs';

const build = path.resolve(process.argv[2] ?? 'build');
const orderCount = Number(process.argv[3] ?? YEAR_OF_ORDERS);
process.env.SORVEL_BUILD_DIR = build;
const { launchBrowser, openPage, startServer } = await import('../tests/e2e/harness.mjs');

const ROUNDS = 5;
const SAVES = 10;
// The generator runs inside the page, so the state is never sent through the driver.
const generator = fs.readFileSync(fileURLToPath(new URL('./realistic-state.mjs', import.meta.url)), 'utf8')
  .replace(/^export /gm, '');

// The server process serving this data folder (the harness keeps only its address).
function serverPid(dataDir) {
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const args = fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0');
      if (args[0].endsWith('sorvel-dorovavi-web') && args.includes(dataDir)) return Number(entry);
    } catch { /* gone meanwhile */ }
  }
  throw new Error('the server process was not found');
}

function memory(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const kb = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(status)[1]) * 1024;
  return { rss: kb('VmRSS'), hwm: kb('VmHWM') };
}

// From the start of a navigation to the frame after the sign-in screen is shown.
function markSignInPainted() {
  const watch = () => {
    const screen = document.getElementById('login-screen');
    if (!screen || screen.classList.contains('hidden') || window.__signInPainted) return;
    window.__signInPainted = -1;
    requestAnimationFrame(() => setTimeout(() => { window.__signInPainted = performance.now(); }, 0));
  };
  new MutationObserver(watch).observe(document, { subtree: true, attributes: true, attributeFilter: ['class'] });
}

// Chromium's own cost of sending a save: the same body to a loopback server
// that only reads it and answers, so what is left above it is ours.
function startDrain() {
  const drain = http.createServer((request, response) => {
    request.on('data', () => {});
    request.on('end', () => {
      response.writeHead(200, { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*' });
      response.end('{"success":true}');
    });
  });
  return new Promise((resolve) => drain.listen(0, '127.0.0.1', () => resolve(drain)));
}

const drain = await startDrain();
const server = await startServer();
const browser = await launchBrowser();
try {
  const pid = serverPid(server.dataDir);
  const { page } = await openPage(browser, server, { init: markSignInPainted });
  const figures = await page.evaluate(`(async () => {
    ${generator}
    db = generateState(${orderCount});
    const own = [], save = [], sale = [], commit = [];
    const time = async (list, work) => { const t = performance.now(); const out = await work(); list.push(performance.now() - t); return out; };
    let chars = 0;
    for (let i = 0; i < ${SAVES}; i++) {
      await time(own, () => { chars = JSON.stringify(db).length; });
      if (await time(save, () => saveDB()) !== true) throw new Error('save refused');
    }
    // A save after a sale: one more order, so SQLite rewrites the whole row
    // (a state of the same length is overwritten in place, page by page
    // where it differs).
    for (let i = 0; i < ${ROUNDS}; i++) {
      db.orders.push({ ...db.orders[i], id: 'bench-sale-' + i });
      if (await time(sale, () => saveDB()) !== true) throw new Error('save refused');
    }
    for (let i = 0; i < ${ROUNDS}; i++) {
      const changed = await time(commit, () => commitDatabaseChange(() => { db.orders[i].total += 1; }));
      if (changed !== true) throw new Error('change refused');
    }
    const upload = [];
    const body = JSON.stringify({ data: db, operation: 'save' });
    for (let i = 0; i < ${ROUNDS}; i++) {
      // text/plain keeps it a simple request: no preflight, only the upload and a small answer.
      // Sent from a Blob, as the page sends a long body.
      await time(upload, async () => (await fetch('http://127.0.0.1:${drain.address().port}/', {
        method: 'POST', headers: { 'Content-Type': 'text/plain' }, body: new Blob([body], { type: 'text/plain' }),
      })).json());
    }
    return { chars, own: median(own), save: median(save), sale: median(sale), commit: median(commit), upload: median(upload) };
  })()`);
  const afterSaves = memory(pid);

  const startup = [];
  const parse = [];
  const read = [];
  let storedBytes = 0;
  const stored = new Database(path.join(server.dataDir, 'sorvel-dorovavi.sqlite'), { readonly: true });
  const select = stored.prepare('SELECT data FROM app_state WHERE id = 1').pluck();
  for (let i = 0; i < ROUNDS; i++) {
    await page.reload({ waitUntil: 'commit' });
    await page.waitForFunction(() => window.__signInPainted > 0, null, { timeout: 60_000 });
    startup.push(await page.evaluate(() => window.__signInPainted));

    const started = performance.now();
    const text = select.get();
    read.push(performance.now() - started);
    storedBytes = Buffer.byteLength(text);
    // The stored text as the page receives it: the answer is {"data":<stored text>}.
    parse.push(await page.evaluate(async (bytes) => {
      const answer = await (await fetch('/api/database', { cache: 'no-store' })).text();
      const text = answer.slice('{"data":'.length, -1);
      if (new TextEncoder().encode(text).length !== bytes) throw new Error('the answer is not the stored text');
      const t = performance.now();
      JSON.parse(text);
      return performance.now() - t;
    }, storedBytes));
  }
  stored.close();
  const afterLoads = memory(pid);

  const own = figures.own;
  const baseline = median(read) + median(parse);
  const ratio = (ms, base = own) => `${ms.toFixed(0)} ms (${(ms / base).toFixed(1)}x)`;
  const size = (bytes) => `${(bytes / 1e6).toFixed(0)} MB (${(bytes / storedBytes).toFixed(1)}x)`;
  console.log(`${orderCount} orders, state of ${(figures.chars / 1e6).toFixed(1)} M characters ` +
    `(${(storedBytes / 1e6).toFixed(1)} MB stored), browser mode, medians:`);
  console.log(`  the page's own JSON.stringify of the state:   ${own.toFixed(0)} ms`);
  console.log(`  saveDB, start to answered (goal 2x):          ${ratio(figures.save)}`);
  console.log(`  saveDB after a sale (one more order):         ${ratio(figures.sale)}`);
  console.log(`  commitDatabaseChange (goal 2.5x):             ${ratio(figures.commit)}`);
  console.log(`  Chromium alone sending the same save body:    ${ratio(figures.upload)} ` +
    '(to a server that only reads it)');
  const floor = own + figures.upload;
  console.log(`  saveDB against stringify + Chromium alone sending (goal 1.25x): ${(figures.save / floor).toFixed(2)}x`);
  console.log(`  saveDB after a sale, against the same:                         ${(figures.sale / floor).toFixed(2)}x`);
  console.log(`  commitDatabaseChange against two stringifies + sending (goal 1.25x): ` +
    `${(figures.commit / (floor + own)).toFixed(2)}x`);
  console.log(`  bare SQLite read + the page's JSON.parse:     ${baseline.toFixed(0)} ms ` +
    `(${median(read).toFixed(0)} + ${median(parse).toFixed(0)})`);
  console.log(`  reload to sign-in painted (goal 2x):          ${ratio(median(startup), baseline)}`);
  console.log('  server memory against the stored state (goal 3x):');
  console.log(`    after ${SAVES + 2 * ROUNDS} saves:   VmRSS ${size(afterSaves.rss)}, VmHWM ${size(afterSaves.hwm)}`);
  console.log(`    after ${ROUNDS} loads:    VmRSS ${size(afterLoads.rss)}, VmHWM ${size(afterLoads.hwm)}`);
} finally {
  await browser.close();
  await server.stop();
  drain.close();
}
