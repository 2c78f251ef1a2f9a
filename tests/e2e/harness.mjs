// End-to-end harness: our browser-mode server on a throw-away data folder,
// and the page in Debian's Chromium through playwright-core.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { killGroupSync, spawnGroup, stopGroup } from '../processes.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const buildDir = path.resolve(root, process.env.SORVEL_BUILD_DIR || 'build');
const SERVER = path.join(buildDir, 'sorvel-dorovavi-web');
const CHROMIUM = process.env.SORVEL_CHROMIUM || '/usr/bin/chromium';
const START_TIMEOUT_MS = 20_000;
const READY_TIMEOUT_MS = 20_000;

// Servers still running when the test process ends are stopped with it,
// their services too, before their folders go.
const running = new Set();
process.on('exit', () => {
  for (const server of running) {
    killGroupSync(server.pid);
    fs.rmSync(server.dataDir, { recursive: true, force: true });
  }
});

function waitForListening(child, stderrTail) {
  return new Promise((resolve, reject) => {
    const lines = readline.createInterface({ input: child.stdout });
    const fail = (why) => {
      clearTimeout(timer);
      lines.close();
      reject(new Error(`${SERVER} ${why}\n${stderrTail()}`));
    };
    const timer = setTimeout(() => fail(`printed no listening line within ${START_TIMEOUT_MS} ms`), START_TIMEOUT_MS);
    child.once('error', (error) => fail(`could not start: ${error.message}`));
    child.once('exit', (code, signal) => fail(`exited (${signal || code}) before listening`));
    lines.on('line', (line) => {
      const match = /^listening on (http:\/\/127\.0\.0\.1:(\d+)\/)$/.exec(line.trim());
      if (!match) return;
      clearTimeout(timer);
      child.removeAllListeners('exit');
      child.removeAllListeners('error');
      resolve({ url: match[1], port: Number(match[2]) });
    });
  });
}

// The server with an empty data folder of its own; `seed` is stored through
// the server (as a backup import would) before this resolves. It leads a
// process group of its own, so stop() waits for its service as well.
export async function startServer({ seed } = {}) {
  if (!fs.existsSync(SERVER)) throw new Error(`${SERVER} is missing: run \`make build\` first`);
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'sorvel-e2e-'));
  const child = spawnGroup(SERVER, ['--port', '0', '--data-dir', dataDir], { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => { stderr = (stderr + chunk).slice(-4000); });
  const entry = { pid: child.pid, dataDir };
  running.add(entry);

  let stopped = null;
  const stop = () => {
    stopped ??= (async () => {
      try {
        await stopGroup(child);
      } finally {
        running.delete(entry);
        fs.rmSync(dataDir, { recursive: true, force: true });
      }
    })();
    return stopped;
  };

  let address;
  try {
    address = await waitForListening(child, () => stderr);
  } catch (error) {
    await stop();
    throw error;
  }
  const server = { ...address, dataDir, stop };
  if (seed !== undefined) {
    try {
      await storeState(server, seed);
    } catch (error) {
      await stop();
      throw error;
    }
  }
  return server;
}

async function storeState(server, state) {
  const origin = `http://127.0.0.1:${server.port}`;
  const response = await fetch(`${origin}/api/database`, {
    method: 'PUT',
    headers: { 'Content-Type': 'application/json', Origin: origin },
    body: `{"data":${JSON.stringify(state)},"operation":"import"}`,
  });
  const text = await response.text();
  if (!response.ok || JSON.parse(text).success !== true) {
    throw new Error(`seeding the server failed: ${response.status} ${text}`);
  }
}

// Debian's Chromium, headless; each launch runs on a fresh, empty profile.
export function launchBrowser() {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
}

// A stand-in for the desktop host's command bridge. Requests still reach the
// real server; the answer has the host's shape, the service's {status, body}
// (the server's own 502/503 answers come back in that shape too, where the
// host would reject with the text). `printers`: a list of names, or a text to
// reject with; `printResult`: 'ok' or the text desktop_print rejects with.
function installBridge(config) {
  let fullscreen = Boolean(config.fullscreen);
  const printResult = config.printResult === undefined ? 'ok' : config.printResult;
  const copy = (value) => (value === undefined ? null : JSON.parse(JSON.stringify(value)));
  // The host is outside the page: wrappers that tests put on fetch later do not see its requests.
  const hostFetch = window.fetch.bind(window);
  window.__bridgeCalls = [];
  window.desktopBridge = {
    invoke(name, args) {
      window.__bridgeCalls.push({ name, args: copy(args) });
      switch (name) {
        case 'desktop_request': {
          const body = args.body === null || args.body === undefined || args.body === '' ? undefined : args.body;
          return hostFetch(args.path, { method: args.method || 'GET', body, cache: 'no-store',
            headers: body === undefined ? {} : { 'Content-Type': 'application/json' } })
            .then(async (response) => {
              const text = await response.text();
              try {
                return { status: response.status, body: JSON.parse(text) };
              } catch (error) {
                return Promise.reject(`استجابة قاعدة البيانات غير صالحة: ${error.message}`);
              }
            }, (error) => Promise.reject(`تعذر إرسال الطلب المحلي: ${error.message}`));
        }
        case 'desktop_list_printers':
          // A text stands for the host's failure text.
          if (typeof config.printers === 'string') return Promise.reject(config.printers);
          return Promise.resolve(copy(config.printers || []));
        case 'desktop_print':
          return printResult === 'ok' ? Promise.resolve(null) : Promise.reject(String(printResult));
        case 'desktop_get_fullscreen':
          return Promise.resolve(fullscreen);
        case 'desktop_set_fullscreen':
          fullscreen = Boolean(args && args.fullscreen);
          return Promise.resolve(null);
        case 'desktop_open_link':
          return Promise.resolve(null);
        default:
          return Promise.reject(`command ${name} not found`);
      }
    },
  };
}

// Waits until the loading overlay is hidden; fails at once with its message
// when the start-up ended in the failed look.
async function waitUntilReady(page) {
  const handle = await page.waitForFunction(() => {
    const overlay = document.getElementById('database-loading');
    if (!overlay) return null;
    if (overlay.classList.contains('hidden') || getComputedStyle(overlay).display === 'none') return { ready: true };
    const retry = document.getElementById('database-retry');
    if (retry && !retry.classList.contains('hidden') && getComputedStyle(retry).display !== 'none') {
      const message = document.getElementById('database-loading-message');
      return { ready: false, message: message ? message.textContent : '' };
    }
    return null;
  }, null, { timeout: READY_TIMEOUT_MS });
  const outcome = await handle.jsonValue();
  if (!outcome.ready) throw new Error(`the page failed to load its state: ${outcome.message}`);
}

// A new context (its own storage) with one page on the server's page.
// `beforeLoad(page)` runs before the page loads: listeners put there see what
// the page's start does.
export async function openPage(browser, server, { bridge, init, beforeLoad, waitReady = true } = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  if (bridge) await page.addInitScript(installBridge, bridge);
  if (init) await page.addInitScript(init);
  if (beforeLoad) await beforeLoad(page);
  await page.goto(server.url);
  if (waitReady) await waitUntilReady(page);
  return { page, context };
}

async function keypadButton(page, label) {
  const byName = page.locator('#login-screen').getByRole('button', { name: label, exact: true });
  if (await byName.count()) return byName.first();
  return page.locator(`#login-screen [onclick*="enterPin('${label}')"]`).first();
}

// Taps the user's tile, then the PIN on the keypad ("دخول" when shorter than
// four digits). Resolves true when signed in, false when the PIN was refused.
export async function signIn(page, userName, pin) {
  await page.locator('#login-users-list').getByText(userName, { exact: true }).click();
  for (const digit of String(pin)) await (await keypadButton(page, digit)).click();
  if (String(pin).length < 4) await (await keypadButton(page, 'دخول')).click();
  const handle = await page.waitForFunction(() => {
    const screen = document.getElementById('login-screen');
    if (screen.classList.contains('hidden')) return 'in';
    // eslint-disable-next-line no-undef
    return typeof enteredPin === 'string' && enteredPin.length === 0 ? 'refused' : null;
  });
  return (await handle.jsonValue()) === 'in';
}

// The state stored by the service, read through the server.
export async function readState(server) {
  const response = await fetch(`http://127.0.0.1:${server.port}/api/database`, { cache: 'no-store' });
  const text = await response.text();
  if (!response.ok) throw new Error(`reading the state failed: ${response.status} ${text}`);
  return JSON.parse(text).data;
}

// The next PUT of "/api/database" from this page gets this answer instead of reaching the server.
export async function failNextSave(page, { status = 500, body = { error: 'تعذر الحفظ في هذا الاختبار.' } } = {}) {
  let used = false;
  const pattern = '**/api/database';
  const handler = async (route) => {
    if (used || route.request().method() !== 'PUT') return route.fallback();
    used = true;
    await route.fulfill({ status, contentType: 'application/json',
      body: typeof body === 'string' ? body : JSON.stringify(body) });
    await page.unroute(pattern, handler);
  };
  await page.route(pattern, handler);
}

const SEED = {
  setupPending: false,
  settings: { storeName: 'مطعم التجربة', currency: 'د.ج', language: 'ar', defaultDeliveryFee: 200 },
  users: [
    { id: 'u1', name: 'المدير', role: 'admin', pin: '1234', active: true },
    { id: 'u2', name: 'نادل', role: 'waiter', pin: '5678', active: true },
  ],
  printers: [
    { id: 'pr_cashier', name: 'الكاشير', station: 'إيصال الزبون', systemPrinter: 'Receipt Printer' },
    { id: 'pr_grill', name: 'المطبخ', station: 'المشويات', systemPrinter: 'Kitchen Printer' },
  ],
  categories: [
    { id: 'cat_1', name: 'وجبات', icon: 'fa-burger' },
    { id: 'cat_2', name: 'مشروبات', icon: 'fa-mug-hot' },
  ],
  products: [
    { id: 'p_burger', name: 'برغر لحم', categoryId: 'cat_1', printerId: 'pr_grill', price: 500, cost: 300, stock: 50,
      trackStock: true, image: '', addonIds: ['a_cheese'] },
    { id: 'p_fries', name: 'بطاطا مقلية', categoryId: 'cat_1', printerId: '', price: 200, cost: 80, stock: 40,
      trackStock: true, image: '', addonIds: [] },
    { id: 'p_cola', name: 'كولا', categoryId: 'cat_2', printerId: '', price: 150, cost: 60, stock: 100,
      trackStock: true, image: '', addonIds: [] },
  ],
  addons: [{ id: 'a_cheese', name: 'جبن إضافي', price: 50 }],
  tables: [
    { id: 't_1', name: '1', seats: 4, status: 'free', currentOrderId: null },
    { id: 't_2', name: '2', seats: 2, status: 'free', currentOrderId: null },
  ],
  drivers: [{ id: 'd_1', name: 'سائق التوصيل', phone: '0550000000', status: 'available' }],
  currentShift: { id: 'sh_1', isOpen: true, openedAt: '2026-01-01T08:00:00.000Z', openedBy: 'المدير',
    openingBalance: 1000, movements: [] },
  pastShifts: [],
  orders: [],
  sessionGeneration: '7c1e4a52-3f5b-4d1e-9a8b-2f6c0d9e4b11',
};

const isPlainObject = (value) => typeof value === 'object' && value !== null && !Array.isArray(value);

function merge(base, overrides) {
  const out = { ...base };
  for (const [key, value] of Object.entries(overrides)) {
    if (value === undefined) delete out[key];
    // The closed-shift marker replaces an open shift whole.
    else if (isPlainObject(value) && isPlainObject(out[key]) && !(key === 'currentShift' && value.isOpen === false)) {
      out[key] = merge(out[key], value);
    } else out[key] = structuredClone(value);
  }
  return out;
}

// A set-up restaurant: objects merge member by member, lists and other values
// replace, an undefined member is removed, { currentShift: { isOpen: false } } closes the shift.
export function seedState(overrides = {}) {
  return merge(structuredClone(SEED), overrides);
}
