// The browser-mode server in front of a real database service, seen from
// Chromium and from raw HTTP requests.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';
import { EXPECTED_KEYS } from '../../scripts/build-web.mjs';
import { launchBrowser, openPage, readState, seedState, startServer } from './harness.mjs';
import { spawnGroup, stopGroup } from '../processes.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const dist = path.join(root, 'desktop-dist');

const MEDIA_TYPES = {
  html: 'text/html; charset=utf-8',
  css: 'text/css; charset=utf-8',
  js: 'text/javascript; charset=utf-8',
  svg: 'image/svg+xml; charset=utf-8',
  txt: 'text/plain; charset=utf-8',
  woff2: 'font/woff2',
  ttf: 'font/ttf',
};

// One request with the headers exactly as given (Host included).
function rawRequest(port, { method = 'GET', path: target = '/', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const request = http.request({ host: '127.0.0.1', port, method, path: target, headers, setHost: false }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => resolve({ status: response.statusCode, headers: response.headers,
        text: Buffer.concat(chunks).toString('utf8') }));
    });
    request.on('error', reject);
    request.end(body);
  });
}

// fetch from the page, so the browser sets Origin and Host itself.
function pageFetch(page, method, body) {
  return page.evaluate(async ({ method, body }) => {
    const response = await fetch('/api/database', { method, body, cache: 'no-store',
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' } });
    return { status: response.status, text: await response.text() };
  }, { method, body });
}

const saveBody = (state) => `{"data":${JSON.stringify(state)},"operation":"save"}`;

describe('browser-mode server', () => {
  let server;
  let browser;

  before(async () => {
    [server, browser] = await Promise.all([startServer({ seed: seedState() }), launchBrowser()]);
  });
  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  test('serves every page file with its media type and bytes', async () => {
    assert.equal(EXPECTED_KEYS.length, 47);
    for (const key of EXPECTED_KEYS) {
      const response = await fetch(new URL(key.slice(1), server.url));
      assert.equal(response.status, 200, key);
      assert.equal(response.headers.get('content-type'), MEDIA_TYPES[key.split('.').pop()], key);
      const bytes = Buffer.from(await response.arrayBuffer());
      assert.ok(bytes.equals(fs.readFileSync(path.join(dist, key))), `${key} differs from desktop-dist`);
    }
  });

  test('answers the root, unknown paths and queries with the page', async () => {
    const page = fs.readFileSync(path.join(dist, 'index.html'));
    for (const target of ['/', '/no/such/file.js', '/orders?tab=today', '/Index.html', '/%D8%B7%D9%84%D8%A8']) {
      const response = await fetch(new URL(target, server.url));
      assert.equal(response.status, 200, target);
      assert.equal(response.headers.get('content-type'), MEDIA_TYPES.html, target);
      assert.ok(Buffer.from(await response.arrayBuffer()).equals(page), target);
    }
    const head = await rawRequest(server.port, { method: 'HEAD', path: '/legacy-app.js',
      headers: { Host: `127.0.0.1:${server.port}` } });
    assert.equal(head.status, 200);
    assert.equal(head.text, '');
    assert.equal(Number(head.headers['content-length']), fs.statSync(path.join(dist, 'legacy-app.js')).size);
  });

  test('the page loads every file it links in Chromium', async () => {
    const context = await browser.newContext();
    try {
      const page = await context.newPage();
      const failed = [];
      page.on('requestfailed', (request) => failed.push(`${request.failure()?.errorText} ${request.url()}`));
      page.on('response', (response) => { if (response.status() >= 400) failed.push(`${response.status()} ${response.url()}`); });
      await page.goto(server.url, { waitUntil: 'networkidle' });
      await page.evaluate(() => document.fonts.ready);
      const sheets = await page.evaluate(() => [...document.styleSheets].filter((sheet) => sheet.href)
        .map((sheet) => new URL(sheet.href).pathname));
      assert.deepEqual(sheets, ['/vendor/cairo.css', '/vendor/fontawesome/all.min.css', '/vendor/tailwind.css']);
      assert.deepEqual(failed, []);
    } finally {
      await context.close();
    }
  });

  test('refuses foreign hosts and origins, and methods it does not serve', async () => {
    const own = `http://127.0.0.1:${server.port}`;
    const host = `127.0.0.1:${server.port}`;
    const cases = [
      { name: 'page through a rebound name', path: '/', headers: { Host: `evil.example:${server.port}` }, status: 403 },
      { name: 'state through a rebound name', path: '/api/database', headers: { Host: 'evil.example' }, status: 403 },
      { name: 'other loopback port in Host', path: '/', headers: { Host: '127.0.0.1:1' }, status: 403 },
      { name: 'save from a foreign site', method: 'PUT', path: '/api/database',
        headers: { Host: host, Origin: 'https://evil.example' }, body: saveBody(seedState()), status: 403 },
      { name: 'create without an origin', method: 'POST', path: '/api/database', headers: { Host: host },
        body: '{"initialize":true,"data":{"users":[],"products":[]}}', status: 403 },
      { name: 'delete of the state', method: 'DELETE', path: '/api/database', headers: { Host: host, Origin: own }, status: 405 },
      { name: 'post to a page file', method: 'POST', path: '/index.html', headers: { Host: host, Origin: own },
        body: '{}', status: 405 },
      { name: 'load with localhost', path: '/api/database', headers: { Host: `localhost:${server.port}` }, status: 200 },
    ];
    for (const c of cases) {
      const response = await rawRequest(server.port, c);
      assert.equal(response.status, c.status, c.name);
      assert.match(response.headers['content-type'], /^application\/json/, c.name);
      if (c.status !== 200) assert.equal(typeof JSON.parse(response.text).error, 'string', c.name);
    }
    // None of the refused writes reached the service.
    assert.deepEqual(await readState(server), seedState());
  });

  test('a save survives a reload with its members in order', async () => {
    const { page, context } = await openPage(browser, server, { waitReady: false });
    try {
      const state = seedState({ settings: { storeName: 'بعد الحفظ' }, zones: [{ id: 'z_1', name: 'الوسط', fee: 150 }] });
      const saved = await pageFetch(page, 'PUT', saveBody(state));
      assert.equal(saved.status, 200);
      assert.deepEqual(JSON.parse(saved.text), { success: true });

      await page.reload();
      const loaded = await pageFetch(page, 'GET');
      assert.equal(loaded.status, 200);
      // The page compares state texts, so the order of members counts too.
      const data = JSON.parse(loaded.text).data;
      assert.deepEqual(data, state);
      assert.ok(JSON.stringify(data) === JSON.stringify(state),
        `members came back reordered: ${Object.keys(data).join(', ')}`);
    } finally {
      await context.close();
    }
  });

  test('two tabs see the same stored state after a reload', async () => {
    const { page: first, context } = await openPage(browser, server, { waitReady: false });
    try {
      const second = await context.newPage();
      await second.goto(server.url);
      const state = seedState({ orders: [{ id: 'ORD-1', total: 500 }], settings: { storeName: 'من التبويب الأول' } });
      assert.equal((await pageFetch(first, 'PUT', saveBody(state))).status, 200);
      await second.reload();
      const seen = await pageFetch(second, 'GET');
      assert.deepEqual(JSON.parse(seen.text).data, state);
      assert.deepEqual(await readState(server), state);
    } finally {
      await context.close();
    }
  });
});

describe('browser-mode server without its service', () => {
  test('answers 503 with the launch failure and exits cleanly on SIGTERM', async () => {
    // A copy of the program in a folder with no runtime/ beside it.
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'sorvel-e2e-noruntime-'));
    const program = path.join(folder, 'sorvel-dorovavi-web');
    fs.copyFileSync(path.resolve(root, process.env.SORVEL_BUILD_DIR || 'build', 'sorvel-dorovavi-web'), program);
    fs.chmodSync(program, 0o755);
    const child = spawnGroup(program, ['--port', '0', '--data-dir', path.join(folder, 'data')], { stdio: ['ignore', 'pipe', 'inherit'] });
    const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
    try {
      const lines = readline.createInterface({ input: child.stdout });
      const [line] = await Promise.race([
        new Promise((resolve) => lines.once('line', (l) => resolve([l]))),
        exited.then(() => { throw new Error('the server exited before listening'); }),
      ]);
      const port = Number(/127\.0\.0\.1:(\d+)\//.exec(line)[1]);

      const load = await rawRequest(port, { path: '/api/database', headers: { Host: `127.0.0.1:${port}` } });
      assert.equal(load.status, 503);
      assert.match(JSON.parse(load.text).error, /^تعذر تشغيل قاعدة البيانات المحلية: /);
      const page = await rawRequest(port, { path: '/', headers: { Host: `127.0.0.1:${port}` } });
      assert.equal(page.status, 200);

      child.kill('SIGTERM');
      assert.deepEqual(await exited, { code: 0, signal: null });
    } finally {
      await stopGroup(child, { signal: 'SIGKILL' });
      fs.rmSync(folder, { recursive: true, force: true });
    }
  });
});

test('every failure text of the relay and the server has French and English rows', () => {
  const context = vm.createContext({});
  vm.runInContext(fs.readFileSync(path.join(root, 'web/js/translations.js'), 'utf8'), context);
  const rows = vm.runInContext('LANGUAGE_TRANSLATION_ROWS', context);
  // The texts as the sources write them; a text followed by a detail is matched as its beginning.
  const texts = [];
  for (const file of ['src/host/database_service.hpp', 'src/server/request_rules.hpp', 'src/server/request_rules.cpp',
    'src/server/web_routes.cpp']) {
    const source = fs.readFileSync(path.join(root, file), 'utf8');
    for (const [, text] of source.matchAll(/ k?[a-zA-Z_0-9]+ = "([^"]*[\u0600-\u06FF][^"]*)";/g)) texts.push(text.trim());
  }
  assert.ok(texts.length >= 20, `${texts.length} texts found`);
  for (const lang of ['fr', 'en']) {
    const keys = new Set(rows[lang].map(([key]) => key));
    assert.deepEqual(texts.filter((text) => !keys.has(text)), [], lang);
  }
});
