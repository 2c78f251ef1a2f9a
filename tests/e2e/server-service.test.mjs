// The browser-mode server when its service fails or its clients misbehave:
// a stopped or unopenable service is explained, a second server on the same
// data folder leaves it to the first, slow clients neither stall
// the page nor keep the server from stopping, mutated save bodies never
// leave a state the relay cannot hand back.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { after, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';
import { isStrictJsonValue, mutateBody, random, randomState, saveBody, wellFormed } from '../fuzz-cases.mjs';
import { launchBrowser, startServer } from './harness.mjs';
import { childrenOf, spawnGroup, stopGroup } from '../processes.mjs';
import { storedState } from '../service/database-files.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const SERVER = path.resolve(root, process.env.SORVEL_BUILD_DIR || 'build', 'sorvel-dorovavi-web');
const STOPPED = 'توقف خادم قاعدة البيانات المحلية؛ أعد تشغيل البرنامج.';
const OPEN_FAILED = 'تعذر فتح قاعدة البيانات المحلية: ';
const TOO_LARGE = 'البيانات أكبر من الحد الذي يمكن حفظه (256 ميغابايت)، ولم يُحفظ شيء.';
const CEILING = 256 * 1024 * 1024;
const temporary = fs.mkdtempSync(path.join(os.tmpdir(), 'sorvel-e2e-service-'));
fs.chmodSync(temporary, 0o755);  // the server run as another user reaches its folder
after(() => fs.rmSync(temporary, { recursive: true, force: true }));

// The server on its own data folder, as `user` (a uid) when given, with
// `env` added to this environment; resolves once it listens, with what it
// printed on standard error so far. stop() kills it and waits for its service.
async function runServer(dataDir, { uid, env } = {}) {
  const [program, args] = uid === undefined
    ? [SERVER, []]
    : ['setpriv', [`--reuid=${uid}`, `--regid=${uid}`, '--clear-groups', SERVER]];
  const child = spawnGroup(program, [...args, '--port', '0', '--data-dir', dataDir],
    { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, ...env } });
  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  const line = await Promise.race([
    new Promise((resolve) => readline.createInterface({ input: child.stdout }).once('line', resolve)),
    exited.then((how) => { throw new Error(`the server exited before listening: ${JSON.stringify(how)} ${stderr}`); }),
  ]);
  const port = Number(/127\.0\.0\.1:(\d+)\//.exec(line)[1]);
  const origin = `http://127.0.0.1:${port}`;
  const stop = () => stopGroup(child, { signal: 'SIGKILL' });
  const api = async (method, body) => {
    const response = await fetch(`${origin}/api/database`, {
      method, body, headers: body === undefined ? {} : { Origin: origin, 'Content-Type': 'application/json' },
    });
    return { status: response.status, body: await response.json() };
  };
  return { child, port, origin, exited, stop, api, stderr: () => stderr };
}

// The server's service: the one child it started.
function serviceOf(pid) {
  const children = childrenOf(pid);
  assert.equal(children.length, 1, 'one service');
  return children[0];
}

function isZombie(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat[stat.lastIndexOf(')') + 2] === 'Z';
  } catch {
    return false;  // reaped and gone
  }
}

test('a service killed under the server is reaped, and every request says it stopped', async () => {
  const server = await runServer(path.join(temporary, 'killed'));
  try {
    assert.equal((await server.api('GET')).status, 200);
    const service = serviceOf(server.child.pid);
    process.kill(service, 'SIGKILL');
    await sleep(200);
    for (const method of ['GET', 'PUT', 'GET']) {
      const answer = await server.api(method, method === 'PUT' ? saveBody('{"products":[],"users":[]}') : undefined);
      assert.equal(answer.status, 502, method);
      assert.equal(answer.body.error, STOPPED, method);
    }
    assert.equal(isZombie(service), false, 'the dead service is reaped');
    assert.match(server.stderr(), /ended by signal 9/);
  } finally {
    await server.stop();
  }
});

test('started by a Node program that gave it an IPC channel, the server\'s service still answers loads and saves', async () => {
  // The service inherits the folder's lock as descriptor 3.
  const server = await runServer(path.join(temporary, 'ipc-channel'),
    { env: { NODE_CHANNEL_FD: '3', NODE_CHANNEL_SERIALIZATION_MODE: 'json', NODE_UNIQUE_ID: '1' } });
  try {
    const state = '{"products":[],"users":[],"n":1}';
    assert.deepEqual(await server.api('PUT', saveBody(state)), { status: 200, body: { success: true } });
    assert.deepEqual(await server.api('GET'), { status: 200, body: { data: JSON.parse(state) } });
  } finally {
    await server.stop();
  }
});

test('a second server on a data folder in use refuses to start and the first goes on saving', async () => {
  const dir = path.join(temporary, 'in-use');
  const first = await runServer(dir);
  try {
    const before = '{"products":[],"users":[],"n":1}';
    assert.equal((await first.api('PUT', saveBody(before))).status, 200);

    const second = spawnGroup(SERVER, ['--port', '0', '--data-dir', dir], { stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    second.stdout.setEncoding('utf8').on('data', (chunk) => { stdout += chunk; });
    second.stderr.setEncoding('utf8').on('data', (chunk) => { stderr += chunk; });
    const exited = new Promise((resolve) => second.once('exit', (code, signal) => resolve({ code, signal })));
    // A second server that starts serving would run until stopped.
    const outcome = await Promise.race([exited,
      sleep(20000, null, { ref: false }).then(() => ({ code: 'still running' }))]);
    await stopGroup(second, { signal: 'SIGKILL' });
    assert.ok(Number.isInteger(outcome.code) && outcome.code !== 0, `${JSON.stringify(outcome)} ${stdout}`);
    assert.equal(stdout, '', 'it never listened');
    assert.equal(stderr, `sorvel-dorovavi-web: البرنامج مفتوح بالفعل على مجلد البيانات هذا: ${dir}\n`);

    assert.deepEqual((await first.api('GET')).body.data, JSON.parse(before));
    const next = '{"products":[],"users":[],"n":2}';
    assert.equal((await first.api('PUT', saveBody(next))).status, 200);
    assert.deepEqual((await first.api('GET')).body.data, JSON.parse(next));
    assert.deepEqual(fs.readdirSync(dir).filter((name) => name.includes('.set-aside-')), []);
  } finally {
    await first.stop();
  }
});

test('a second server started while the first writes a large save, after the lock file was removed: the first goes on answering', async () => {
  const dir = path.join(temporary, 'lock-removed');
  const first = await runServer(dir);
  const second = { stop: async () => {} };
  try {
    assert.equal((await first.api('PUT', saveBody('{"products":[],"users":[],"n":1}'))).status, 200);
    // A user told "already open" deletes the lock file: nothing then keeps a second copy out.
    fs.unlinkSync(path.join(dir, 'sorvel-dorovavi.lock'));
    const pictures = Array.from({ length: 2500 }, (_, i) => ({ id: `p_${i}`, image: 'A'.repeat(40000) }));
    const large = JSON.stringify({ products: pictures, users: [], n: 2 });
    const saving = first.api('PUT', saveBody(large));
    const log = path.join(dir, 'sorvel-dorovavi.sqlite-wal');
    for (const deadline = Date.now() + 60000; !(fs.statSync(log, { throwIfNoEntry: false })?.size > 2e6);) {
      assert.ok(Date.now() < deadline, 'the large save reached the log');
      await sleep(5);
    }
    Object.assign(second, await runServer(dir));
    assert.deepEqual(await saving, { status: 200, body: { success: true } });
    assert.equal((await second.api('GET')).status, 200);
    assert.equal((await first.api('GET')).body.data.n, 2);
    const next = '{"products":[],"users":[],"n":3}';
    assert.deepEqual(await first.api('PUT', saveBody(next)), { status: 200, body: { success: true } });
    assert.deepEqual((await first.api('GET')).body.data, JSON.parse(next));
    assert.deepEqual(fs.readdirSync(dir).filter((name) => name.includes('.set-aside-')), []);
  } finally {
    await second.stop();
    await first.stop();
  }
});

// A database the service cannot open: each case prepares the data folder.
// Without root, permissions alone make a folder or file read-only; as root
// the server runs as nobody for those cases.
const asRoot = process.getuid() === 0;
const nobody = 65534;
const canDropToNobody = asRoot && spawnSync('setpriv', ['--version']).status === 0;

test('a database that cannot be opened is explained in Arabic with the system\'s detail, on the page and the terminal', async (t) => {
  const cases = [
    ['a read-only folder', (dir) => { fs.mkdirSync(dir); fs.chmodSync(dir, 0o555); }, 'للقراءة فقط', true],
    ['a folder in place of the database file', (dir) => {
      fs.mkdirSync(path.join(dir, 'sorvel-dorovavi.sqlite'), { recursive: true });
    }, 'تعذر الوصول إلى ملف قاعدة البيانات أو مجلده', false],
  ];
  for (const [what, prepare, cause, needsPermissions] of cases) {
    if (needsPermissions && asRoot && !canDropToNobody) {
      t.diagnostic(`${what}: skipped, root without setpriv ignores permissions`);
      continue;
    }
    const parent = path.join(temporary, what.replaceAll(' ', '-'));
    fs.mkdirSync(parent, { mode: 0o777 });
    fs.chmodSync(parent, 0o777);
    const dir = path.join(parent, 'data');
    prepare(dir);
    // The log is there already, so it is the database that fails.
    fs.writeFileSync(path.join(dir, 'desktop-backend.log'), '', { mode: 0o666 });
    const dropped = needsPermissions && asRoot;
    if (dropped) fs.chownSync(dir, nobody, nobody), fs.chownSync(path.join(dir, 'desktop-backend.log'), nobody, nobody);
    const server = await runServer(dir, dropped ? { uid: nobody } : {});
    try {
      const load = await server.api('GET');
      assert.equal(load.status, 503, what);
      assert.ok(load.body.error.startsWith(OPEN_FAILED), `${what}: ${load.body.error}`);
      assert.ok(load.body.error.includes(cause), `${what}: ${load.body.error}`);
      assert.match(load.body.error, /\([^)]*[a-z][^)]*\)$/, `${what}: the system's own words close the text`);
      assert.ok(server.stderr().includes(load.body.error), `${what}: printed on the terminal`);
      assert.match(fs.readFileSync(path.join(dir, 'desktop-backend.log'), 'utf8'), /cannot open database/, what);
    } finally {
      await server.stop();
    }
  }
});

test('a read-only data folder holding only the database says so, and is served once writable, without a restart', async (t) => {
  if (asRoot && !canDropToNobody) {
    t.skip('root without setpriv ignores permissions');
    return;
  }
  const dir = path.join(temporary, 'read-only-with-the-database-alone');
  const database = path.join(dir, 'sorvel-dorovavi.sqlite');
  const stored = '{"products":[],"users":[],"n":1}';
  // A folder put back holding only the database, as a server that ended left it.
  const maker = await runServer(dir);
  assert.equal((await maker.api('PUT', saveBody(stored))).status, 200);
  maker.child.kill('SIGTERM');
  await maker.exited;
  await maker.stop();  // its service too, which closes the database
  assert.ok(!fs.existsSync(`${database}-wal`), 'the service closed its database');
  for (const name of fs.readdirSync(dir)) if (name !== 'sorvel-dorovavi.sqlite') fs.rmSync(path.join(dir, name));
  if (asRoot) fs.chownSync(dir, nobody, nobody), fs.chownSync(database, nobody, nobody);
  fs.chmodSync(dir, 0o555);

  const server = await runServer(dir, asRoot ? { uid: nobody } : {});
  const browser = await launchBrowser();
  try {
    const refused = await server.api('GET');
    assert.equal(refused.status, 503);
    assert.ok(refused.body.error.startsWith(`${OPEN_FAILED}ملف قاعدة البيانات أو مجلده للقراءة فقط: ${dir} (`), refused.body.error);
    // Without its log the service writes to the server's standard error.
    assert.match(server.stderr(), /sidecar: cannot open database/);
    const page = await browser.newPage();
    await page.goto(server.origin);
    await page.waitForSelector('#database-retry', { state: 'visible' });
    assert.equal(await page.textContent('#database-loading-message'), refused.body.error);
    fs.chmodSync(dir, 0o755);
    await page.click('#database-retry');
    await page.waitForSelector('#database-loading', { state: 'hidden' });
    assert.deepEqual(await server.api('GET'), { status: 200, body: { data: JSON.parse(stored) } });
    const next = '{"products":[],"users":[],"n":2}';
    assert.deepEqual(await server.api('PUT', saveBody(next)), { status: 200, body: { success: true } });
    assert.deepEqual((await server.api('GET')).body.data, JSON.parse(next));
  } finally {
    fs.chmodSync(dir, 0o755);
    await browser.close();
    await server.stop();
  }
});

// A client that sends its request one byte at a time.
function slowClient(port, stopAfterMs) {
  const socket = net.connect(port, '127.0.0.1');
  socket.on('error', () => {});
  const request = `PUT /api/database HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nOrigin: http://127.0.0.1:${port}\r\nContent-Length: 100000\r\n\r\n`;
  let sent = 0;
  const timer = setInterval(() => {
    if (socket.destroyed || sent >= request.length) return;
    socket.write(request[sent]);
    sent += 1;
  }, 1000);
  const closed = new Promise((resolve) => socket.once('close', () => resolve(Date.now())));
  setTimeout(() => { clearInterval(timer); socket.destroy(); }, stopAfterMs).unref();
  return { closed, stop: () => { clearInterval(timer); socket.destroy(); } };
}

test('slow clients are cut off and do not keep the page waiting, nor the server from stopping', { timeout: 120000 }, async () => {
  const server = await runServer(path.join(temporary, 'slow'));
  const clients = [];
  try {
    const started = Date.now();
    for (let i = 0; i < 1000; i += 1) clients.push(slowClient(server.port, 60000));
    await sleep(1500);
    // The page is served while they trickle in. Waiting behind them would
    // take their whole read limit (10 s); the deadline leaves room for a busy machine.
    for (const [what, load] of [['state', () => server.api('GET')], ['page', () => fetch(`${server.origin}/`)]]) {
      const before = Date.now();
      assert.equal((await load()).status, 200, what);
      assert.ok(Date.now() - before < 3000, `the ${what} waited ${Date.now() - before} ms`);
    }
    // Each slow request is cut off well before its last byte would arrive.
    const closedAt = await Promise.all(clients.slice(0, 5).map((client) => client.closed));
    for (const at of closedAt) assert.ok(at - started < 30000, `a slow client kept its connection ${at - started} ms`);

    for (let i = 0; i < 50; i += 1) clients.push(slowClient(server.port, 60000));
    await sleep(1000);
    const signalled = Date.now();
    server.child.kill('SIGTERM');
    assert.deepEqual(await server.exited, { code: 0, signal: null });
    assert.ok(Date.now() - signalled < 2500, `SIGTERM took ${Date.now() - signalled} ms`);
  } finally {
    for (const client of clients) client.stop();
    await server.stop();
  }
});

// `signals`: sent 0.1 s apart to the server's process group, its service too,
// as a session's stop or a closed terminal sends them; a list is sent together.
test('a stop signal answers a save whose body is still arriving before the server ends; a second SIGTERM ends it at once', { timeout: 180000 }, async () => {
  const cases = [
    { name: 'SIGTERM', signals: ['SIGTERM'], stored: 2 },
    { name: 'SIGTERM and SIGHUP together, as a session\'s stop', signals: [['SIGTERM', 'SIGHUP']], stored: 2 },
    { name: 'SIGHUP alone, as a closed terminal', signals: ['SIGHUP'], stored: 2 },
    { name: 'a second SIGTERM', signals: ['SIGTERM', 'SIGTERM'], stored: 1 },
  ];
  for (const [index, { name, signals, stored }] of cases.entries()) {
    const dir = path.join(temporary, `stopped-${index}`);
    const server = await runServer(dir);
    try {
      assert.equal((await server.api('PUT', saveBody('{"products":[],"users":[],"n":1}'))).status, 200);
      const body = Buffer.from(saveBody(JSON.stringify({ products: [], users: [], n: 2, filler: 'A'.repeat(24e6) })));
      let signalled;
      const answer = rawAnswer(server.port, `PUT /api/database HTTP/1.1\r\nHost: 127.0.0.1:${server.port}\r\n` +
        `Origin: ${server.origin}\r\nContent-Type: application/json\r\nContent-Length: ${body.length}\r\n\r\n`,
      (socket) => (async () => {
        const piece = 1 << 20;
        socket.write(body.subarray(0, 4 * piece));
        await sleep(200);
        for (const [i, step] of signals.entries()) {
          if (i > 0) await sleep(100);  // two of one signal pending at once are one
          for (const signal of [step].flat()) process.kill(-server.child.pid, signal);
        }
        signalled = Date.now();
        // The rest arrives for longer than the server gives other requests to end.
        for (let at = 4 * piece; at < body.length && !socket.destroyed; at += piece) {
          socket.write(body.subarray(at, at + piece));
          await sleep(100);
        }
      })());
      assert.deepEqual(await server.exited, { code: 0, signal: null }, name);
      await server.stop();  // its service too, before the file is read
      const reply = await answer;
      if (stored === 2) {
        assert.match(reply, /^HTTP\/1\.1 200 /, name);
        assert.deepEqual(JSON.parse(reply.slice(reply.indexOf('\r\n\r\n') + 4)), { success: true });
      } else {
        assert.equal(reply, '');
        assert.ok(Date.now() - signalled < 1000, `the second SIGTERM took ${Date.now() - signalled} ms`);
      }
      assert.equal(storedState(path.join(dir, 'sorvel-dorovavi.sqlite')).n, stored, name);
    } finally {
      await server.stop();
    }
  }
});

// One request on a connection of its own; resolves with its status (or the
// socket's error code) and how long the connection took to open.
function soloRequest(port, { method = 'GET', target = '/', body } = {}) {
  return new Promise((resolve) => {
    const headers = { Host: `127.0.0.1:${port}` };
    if (body !== undefined) Object.assign(headers, { Origin: `http://127.0.0.1:${port}`, 'Content-Type': 'application/json' });
    const started = Date.now();
    let connectMs = null;
    const request = http.request({ host: '127.0.0.1', port, method, path: target, headers, agent: false, setHost: false },
      (response) => {
        response.resume();
        response.on('end', () => resolve({ status: response.statusCode, connectMs }));
      });
    request.on('socket', (socket) => socket.once('connect', () => { connectMs = Date.now() - started; }));
    request.on('error', (error) => resolve({ status: error.code, connectMs }));
    request.end(body);
  });
}

test('bursts of page loads and saves are all answered', { timeout: 120000 }, async () => {
  const server = await runServer(path.join(temporary, 'burst'));
  try {
    const loads = await Promise.all(Array.from({ length: 300 },
      (_, i) => soloRequest(server.port, { target: i % 2 ? '/' : '/api/database' })));
    assert.deepEqual(loads.map((load) => load.status), loads.map(() => 200));
    // A full listen queue drops the connection attempt, and the client's
    // system tries again only after a second.
    const slowest = Math.max(...loads.map((load) => load.connectMs));
    assert.ok(slowest < 1000, `a connection took ${slowest} ms to open`);

    const states = Array.from({ length: 100 }, (_, i) => `{"products":[],"users":[],"n":${i}}`);
    const saves = await Promise.all(states.map((state) =>
      soloRequest(server.port, { method: 'PUT', target: '/api/database', body: saveBody(state) })));
    assert.deepEqual(saves.map((save) => save.status), saves.map(() => 200));
    const stored = (await server.api('GET')).body.data;
    assert.ok(states.includes(JSON.stringify(stored)), JSON.stringify(stored));
  } finally {
    await server.stop();
  }
});

// Writes `request` on a connection of its own, then lets `send(socket)` write
// more, and resolves with all that comes back until the server closes it.
function rawAnswer(port, request, send = () => {}) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    const chunks = [];
    socket.on('error', () => {});
    socket.on('data', (chunk) => chunks.push(chunk));
    socket.on('close', () => resolve(Buffer.concat(chunks).toString('utf8')));
    socket.write(request);
    send(socket);
  });
}

function peakMemory(pid) {
  return Number(/^VmHWM:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) * 1024;
}

test('bodies past the ceiling are refused however they are sent, the service goes on, and parallel large saves hold little memory', { timeout: 180000 }, async () => {
  const server = await runServer(path.join(temporary, 'limits'));
  try {
    const kept = '{"products":[],"users":[],"kept":true}';
    assert.equal((await server.api('PUT', saveBody(kept))).status, 200);
    // Refused on its declared length alone: the client need not send it.
    const declared = await rawAnswer(server.port, `PUT /api/database HTTP/1.1\r\nHost: 127.0.0.1:${server.port}\r\n` +
      `Origin: ${server.origin}\r\nContent-Length: ${CEILING + 1}\r\n\r\n{"data":`);
    assert.match(declared, /^HTTP\/1\.1 413 /);
    assert.equal(JSON.parse(declared.slice(declared.indexOf('\r\n\r\n') + 4)).error, TOO_LARGE);
    // In chunks, one piece of 1 MiB sent over and over: refused once it goes past the ceiling.
    const piece = Buffer.alloc(1 << 20, 0x20);
    piece.write('{"data":');
    async function* chunks() {
      for (let sent = 0; sent <= CEILING; sent += piece.length) yield sent + piece.length > CEILING + 1
        ? piece.subarray(0, CEILING + 1 - sent) : piece;
    }
    const chunked = await fetch(`${server.origin}/api/database`, {
      method: 'PUT', body: chunks(), duplex: 'half', headers: { Origin: server.origin, 'Content-Type': 'application/json' },
    });
    assert.equal(chunked.status, 413);
    assert.equal((await chunked.json()).error, TOO_LARGE);
    // The service took the cut line as a refusal and goes on.
    assert.deepEqual((await server.api('GET')).body.data, JSON.parse(kept));

    // 40 saves of 60 MB at once: the service takes one at a time, and the
    // others wait with little of their bodies read (2.4 GB if each were held).
    const large = Buffer.alloc(60 * 1024 * 1024, 0x78);
    const saves = Array.from({ length: 40 }, () => soloRequest(server.port, { method: 'PUT', target: '/api/database', body: large }));
    // Each is answered by the service: a body of x's is not a save.
    assert.deepEqual((await Promise.all(saves)).map((save) => save.status), saves.map(() => 400));
    const peak = peakMemory(server.child.pid);
    assert.ok(peak < 400 * 1024 * 1024, `the server reached ${(peak / 1e6).toFixed(0)} MB`);
    assert.deepEqual((await server.api('GET')).body.data, JSON.parse(kept));
  } finally {
    await server.stop();
  }
});

test('a save that breaks off or stalls on its way in leaves the stored state as it was and the service free', { timeout: 60000 }, async () => {
  const server = await runServer(path.join(temporary, 'broken-off'));
  try {
    let stored = '{"products":[],"users":[],"n":0}';
    assert.equal((await server.api('PUT', saveBody(stored))).status, 200);
    // A sound save's first 3 MB of 8: past the read-ahead, so it is on its way into the service.
    const body = saveBody(`{"products":[],"users":[],"pad":"${'ب'.repeat(4 * 1024 * 1024)}"}`);
    const head = `PUT /api/database HTTP/1.1\r\nHost: 127.0.0.1:${server.port}\r\nOrigin: ${server.origin}\r\n` +
      `Content-Type: application/json\r\nContent-Length: ${Buffer.byteLength(body)}\r\n\r\n`;
    for (const [n, how] of [[1, 'closed'], [2, 'stalled']]) {
      const socket = net.connect(server.port, '127.0.0.1');
      socket.on('error', () => {});
      await new Promise((resolve) => socket.once('connect', resolve));
      socket.write(head);
      socket.write(Buffer.from(body).subarray(0, 3 * 1024 * 1024));
      await sleep(300);
      if (how === 'closed') socket.destroy();
      // Meanwhile the page's load waits at most for the stall to be given up.
      const before = Date.now();
      const loaded = await server.api('GET');
      assert.ok(Date.now() - before < 8000, `${how}: the load waited ${Date.now() - before} ms`);
      assert.deepEqual(loaded.body.data, JSON.parse(stored), how);
      socket.destroy();
      stored = `{"products":[],"users":[],"n":${n}}`;
      assert.equal((await server.api('PUT', saveBody(stored))).status, 200, how);
      assert.deepEqual((await server.api('GET')).body.data, JSON.parse(stored), how);
    }
    assert.equal(server.child.exitCode, null);
  } finally {
    await server.stop();
  }
});

// Opens a connection, writes `text` and then neither reads nor closes it.
async function stalledClient(port, text) {
  const socket = net.connect(port, '127.0.0.1');
  socket.on('error', () => {});
  await new Promise((resolve) => socket.once('connect', resolve));
  socket.pause();
  socket.write(text);
  return socket;
}

test('clients that stop taking an answer or stop sending a save keep no request waiting past about two seconds', { timeout: 60000 }, async () => {
  const server = await runServer(path.join(temporary, 'stalled'));
  const sockets = [];
  try {
    const stored = '{"products":[],"users":[],"n":0}';
    assert.equal((await server.api('PUT', saveBody(stored))).status, 200);
    const timed = async (what, load) => {
      const before = Date.now();
      const response = await load();
      assert.equal(response.status, 200, what);
      // A stalled client once held its thread, or the service, for up to ten seconds each.
      assert.ok(Date.now() - before < 4000, `${what} waited ${Date.now() - before} ms`);
      return response;
    };

    // More readers than file threads, each asking for more than the socket buffers hold and reading none of it.
    const get = `GET /legacy-app.js HTTP/1.1\r\nHost: 127.0.0.1:${server.port}\r\n\r\n`;
    for (let i = 0; i < 24; i += 1) sockets.push(await stalledClient(server.port, get.repeat(40)));
    await sleep(300);
    await timed('the page behind readers that stopped', () => fetch(`${server.origin}/`));

    // Four saves that send their first 2 MB of 8 and stop: each waits its turn for the service.
    const body = saveBody(`{"products":[],"users":[],"pad":"${'x'.repeat(8 * 1024 * 1024)}"}`);
    const head = `PUT /api/database HTTP/1.1\r\nHost: 127.0.0.1:${server.port}\r\nOrigin: ${server.origin}\r\n` +
      `Content-Type: application/json\r\nContent-Length: ${Buffer.byteLength(body)}\r\n\r\n`;
    for (let i = 0; i < 4; i += 1) {
      sockets.push(await stalledClient(server.port, Buffer.concat([Buffer.from(head), Buffer.from(body).subarray(0, 2 << 20)])));
    }
    await sleep(300);
    const loaded = await timed('the state behind saves that stopped', () => server.api('GET'));
    assert.deepEqual(loaded.body.data, JSON.parse(stored));
    const next = '{"products":[],"users":[],"n":1}';
    assert.equal((await server.api('PUT', saveBody(next))).status, 200);
    assert.deepEqual((await server.api('GET')).body.data, JSON.parse(next));
  } finally {
    for (const socket of sockets) socket.destroy();
    await server.stop();
  }
});

test('the page may not be shown in another site\'s frame', async () => {
  const server = await startServer();
  const browser = await launchBrowser();
  try {
    const response = await fetch(server.url);
    assert.equal(response.headers.get('x-frame-options'), 'DENY');
    assert.equal(response.headers.get('content-security-policy'), "frame-ancestors 'none'");
    const page = await browser.newPage();
    await page.setContent(`<iframe src="${server.url}"></iframe>`);
    await sleep(1500);
    const framed = page.frames().find((frame) => frame.url().startsWith(server.url));
    const loaded = framed ? await framed.evaluate(() => document.querySelectorAll('section').length).catch(() => 0) : 0;
    assert.equal(loaded, 0, 'the framed page did not load');
  } finally {
    await browser.close();
    await server.stop();
  }
});

test('2000 mutated save bodies through the relay: every accepted state reads back whole, every refusal keeps the stored one', { timeout: 300000 }, async () => {
  const server = await runServer(path.join(temporary, 'fuzz'));
  try {
    const rng = random(13122026);
    let stored = null;
    for (let n = 0; n < 2000; n += 1) {
      const stateText = JSON.stringify(randomState(rng));
      const [what, body] = n % 3 === 0 ? ['a sound save', saveBody(stateText)] : mutateBody(rng, saveBody(stateText));
      const label = `case ${n}: ${what}`;
      const saved = await server.api('PUT', Buffer.from(body));
      if (saved.status === 200) stored = wellFormed(JSON.parse(body).data);
      else assert.equal(saved.status, 400, `${label}: ${JSON.stringify(saved.body)}`);
      const loaded = await server.api('GET');
      assert.equal(loaded.status, 200, `${label}: ${JSON.stringify(loaded.body)}`);
      assert.ok(isStrictJsonValue(loaded.body), label);
      assert.deepEqual(loaded.body.data, stored, label);
    }
    assert.equal(server.child.exitCode, null);
  } finally {
    await server.stop();
  }
});

// The damaged text names the one fix that works from the start-up's error
// screen, in the language the staff last had on screen.
test('a damaged database file is explained on the start-up screen in the language last shown', async () => {
  const dir = path.join(temporary, 'damaged');
  const maker = await runServer(dir);
  assert.equal((await maker.api('PUT', saveBody('{"products":[],"users":[]}'))).status, 200);
  await maker.stop();
  const database = path.join(dir, 'sorvel-dorovavi.sqlite');
  for (const name of fs.readdirSync(dir)) if (name.startsWith('sorvel-dorovavi.sqlite-')) fs.rmSync(path.join(dir, name));
  const fd = fs.openSync(database, 'r+');
  fs.writeSync(fd, Buffer.alloc(16, 0x41), 0, 16, 0);  // not a database any more
  fs.closeSync(fd);

  const server = await runServer(dir);
  const browser = await launchBrowser();
  try {
    for (const [language, damaged] of [
      [null, 'ملف قاعدة البيانات تالف؛ أغلق البرنامج وأعد مكانه نسخة سليمة منه كما يشرح ملف README'],
      ['fr', 'le fichier de la base de données est endommagé ; fermez le programme et remettez à sa place une copie saine comme l’explique le fichier README'],
    ]) {
      const page = await browser.newPage();
      if (language) await page.addInitScript((code) => localStorage.setItem('sorvel_dorovavi_language', code), language);
      await page.goto(server.origin);
      await page.waitForSelector('#database-retry', { state: 'visible' });
      const shown = (await page.textContent('#database-loading-message')).replaceAll('\u00A0', ' ');
      assert.ok(shown.includes(damaged), `${language ?? 'ar'}: ${shown}`);
      await page.close();
    }
  } finally {
    await browser.close();
    await server.stop();
  }
});
