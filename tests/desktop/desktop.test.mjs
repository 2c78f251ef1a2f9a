// The desktop program under Xvfb with a window manager (scripts/test-desktop
// provides DISPLAY and SORVEL_BUILD): the real program's start-up, full
// screen and exit code, and through the automation build the page bridge,
// the application's origin and a failed service launch.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { promisify } from 'node:util';

import { descendantsOf, programWithoutTransport, startDesktop, waitFor } from './driver.mjs';
import { spawnGroup, stopGroup } from '../processes.mjs';

const run = promisify(execFile);
const build = path.resolve(process.env.SORVEL_BUILD ?? 'build');
const temporary = fs.mkdtempSync(path.join(os.tmpdir(), 'sorvel-desktop-'));
after(() => fs.rmSync(temporary, { recursive: true, force: true }));

const START_FAILED = 'تعذر تشغيل قاعدة البيانات المحلية: ';
const NOT_ALLOWED = 'هذا الطلب غير مسموح به.';
const dataFolder = (home) => path.join(home, '.local', 'share', 'com.sorvelteam.dorovavi');

function newHome(name) {
  const home = path.join(temporary, name);
  fs.mkdirSync(home, { recursive: true });
  return home;
}

async function windowOf(pid) {
  try {
    const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--pid', String(pid)]);
    return stdout.trim().split('\n').filter(Boolean).pop();
  } catch {
    return undefined;
  }
}

async function isFullScreen(windowId) {
  const { stdout } = await run('xprop', ['-id', windowId, '_NET_WM_STATE']);
  return stdout.includes('_NET_WM_STATE_FULLSCREEN');
}

test('the program opens full screen, starts the service and exits 0 when its window is closed', async () => {
  const home = newHome('real');
  const env = { ...process.env, HOME: home };
  delete env.XDG_DATA_HOME;
  const child = spawnGroup(path.join(build, 'sorvel-dorovavi'), [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  try {
    const windowId = await waitFor('the main window', () => windowOf(child.pid));
    await waitFor('full screen', () => isFullScreen(windowId));
    const { stdout: name } = await run('xprop', ['-id', windowId, 'WM_NAME']);
    assert.match(name, /سورفل zadidar/);
    const database = path.join(dataFolder(home), 'sorvel-dorovavi.sqlite');
    await waitFor('the database file', () => fs.existsSync(database));
    assert.ok(fs.existsSync(path.join(dataFolder(home), 'desktop-backend.log')));
    // WebKit writes its storage inside the folder; the folder is the user's alone.
    assert.ok(fs.existsSync(path.join(dataFolder(home), 'webview')));
    assert.equal(fs.statSync(dataFolder(home)).mode & 0o777, 0o700);

    // Close it as the title bar's close button does (the window manager sends
    // WM_DELETE_WINDOW). A request sent while the manager is still busy with the
    // window can be lost on a loaded machine, so it is sent again; a program that
    // ignores it still fails.
    let outcome = { code: 'still running' };
    for (let attempt = 0; attempt < 3 && outcome.code === 'still running'; attempt += 1) {
      await run('wmctrl', ['-i', '-c', windowId]);
      outcome = await Promise.race([exited, sleep(10000).then(() => ({ code: 'still running' }))]);
    }
    assert.deepEqual(outcome, { code: 0, signal: null }, stderr);
  } finally {
    await stopGroup(child, { signal: 'SIGKILL' });
  }
});

test('without a display the program ends at start-up with exit code 101 and says why', async () => {
  const home = newHome('no-display');
  const env = { ...process.env, HOME: home };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const failure = await run(path.join(build, 'sorvel-dorovavi'), [], { env, timeout: 30000 }).then(
    () => ({ code: 0 }),
    (error) => error,
  );
  assert.equal(failure.code, 101);
  assert.match(failure.stderr, /^تعذر تشغيل سورفل zadidar: /);
  assert.equal(fs.existsSync(dataFolder(home)), false, 'no service is launched');
});

test('the page bridge answers the six commands and keeps the page on its own origin', async () => {
  const home = newHome('bridge');
  // A data folder left readable by all (by WebKit or an earlier version) becomes the user's alone.
  fs.mkdirSync(dataFolder(home), { recursive: true, mode: 0o755 });
  fs.chmodSync(dataFolder(home), 0o755);
  const app = await startDesktop({ home, build });
  try {
    assert.equal(fs.statSync(dataFolder(home)).mode & 0o777, 0o700);
    assert.equal(await app.executeScript('return location.href;'), 'sorvel://localhost/index.html');
    assert.deepEqual(
      await app.executeScript('return [window.isSecureContext, typeof crypto.randomUUID(), typeof indexedDB.open];'),
      [true, 'string', 'function'],
    );

    // The page's own start-up creates the first state through the bridge and the service.
    const reply = await waitFor('the first state', async () => {
      const answer = await app.executeScript(
        'return await window.desktopBridge.invoke("desktop_request", { path: "/api/database", method: "GET" });',
      );
      return answer.body && answer.body.data ? answer : undefined;
    });
    assert.equal(reply.status, 200);
    assert.equal(typeof reply.body.data.setupPending, 'boolean');

    const rejections = await app.executeScript(`
      const texts = [];
      for (const [name, args] of [
        ['desktop_request ', {}],
        ['desktop_open_link', { url: 'http://example.com' }],
        ['desktop_open_link', { url: 'https:' }],
        ['desktop_set_fullscreen', { fullscreen: 'true' }],
        ['desktop_request', { path: '/api/database', method: 'GET', body: { a: 1 } }],
      ]) {
        try { await window.desktopBridge.invoke(name, args); texts.push('resolved'); }
        catch (error) { texts.push(typeof error === 'string' ? error : 'not a string: ' + error); }
      }
      return texts;`);
    assert.deepEqual(rejections, [
      'command desktop_request  not found',
      'نوع الرابط غير مدعوم',
      'الرابط غير صالح',
      'invalid args `fullscreen` for command `desktop_set_fullscreen`: expected a boolean',
      'invalid args `body` for command `desktop_request`: expected a string or null',
    ]);

    // Many calls in flight at once, slow and quick mixed, each with its own answer.
    const answers = await app.executeScript(`
      const calls = [];
      for (let i = 0; i < 40; i++) {
        calls.push(window.desktopBridge.invoke('desktop_request', { path: '/api/database', method: 'GET' }).then((r) => r.status));
        calls.push(window.desktopBridge.invoke('desktop_get_fullscreen', {}));
      }
      return await Promise.all(calls);`);
    assert.equal(answers.length, 80);
    answers.forEach((answer, i) => assert.equal(answer, i % 2 === 0 ? 200 : true));

    // Leaving full screen shows the 1200 by 800 window.
    await app.executeScript('await window.desktopBridge.invoke("desktop_set_fullscreen", { fullscreen: false });');
    await waitFor('the window to leave full screen', () =>
      app.executeScript('return await window.desktopBridge.invoke("desktop_get_fullscreen", {}) === false;'));
    const size = await waitFor('the configured size', async () => {
      const [w, h] = await app.executeScript('return [window.innerWidth, window.innerHeight];');
      return w === 1200 && h === 800 ? [w, h] : undefined;
    });
    assert.deepEqual(size, [1200, 800]);
    await app.executeScript('await window.desktopBridge.invoke("desktop_set_fullscreen", { fullscreen: true });');
    await waitFor('full screen again', () =>
      app.executeScript('return await window.desktopBridge.invoke("desktop_get_fullscreen", {});'));

    // Navigation away from the application's origin is cancelled.
    await app.executeScript('location.href = "https://example.com/"; await new Promise((r) => setTimeout(r, 1000));');
    assert.equal(await app.executeScript('return location.origin + location.pathname;'), 'sorvel://localhost/index.html');

    await app.executeScript('localStorage.setItem("sorvel_desktop_test", "kept");');
  } finally {
    await app.close();
  }

  // Local storage survives a restart.
  const again = await startDesktop({ home, build });
  try {
    assert.equal(await again.executeScript('return localStorage.getItem("sorvel_desktop_test");'), 'kept');
  } finally {
    await again.close();
  }
});

// Runs in the page: [path, method, body] cases, each sent as the command and through request(),
// which must resolve or reject alike.
const REQUEST_CASES = `
  const state = { products: [{ id: 'p1', name: 'شاي "أخضر"\\n\\\\ 🍵', image: 'x'.repeat(70000) }],
    users: [{ id: 'u1', name: 'المدير', pin: '1234' }], setupPending: true };
  const cases = [
    ['/api/database', 'PUT', '{"data":' + JSON.stringify(state) + ',"operation":"save"}'],
    ['/api/database', 'GET', null],
    ['/api/database', 'PUT', '{"data":'],
    ['/api/database', 'PUT', 'غير\\nصالح\\u0001'],
    ['/api/nothing?x=1&y=%', 'DELETE', null],
    ['/api/database', 'PUT', 'lone \\ud800 surrogate'],
    ['/api/database', 'PUT', { data: 1 }],
    ['/api/database\u0000', 'PUT', 'nul \u0000 and 🍵'],
  ];
  const settle = (promise) => promise.then((value) => ['resolved', value], (error) => ['rejected', error]);
  const bridge = window.desktopBridge;
  const out = [];
  for (const [path, method, body] of cases) {
    out.push([await settle(bridge.invoke('desktop_request', { path, method, body })),
              await settle(bridge.request(path, method, body))]);
  }
  return out;`;

function assertRequestOutcomes(outcomes, way) {
  assert.equal(outcomes.length, 8);
  for (const [i, [command, request]] of outcomes.entries()) assert.deepEqual(request, command, `case ${i} ${way}`);
  assert.deepEqual(outcomes[0][1], ['resolved', { status: 200, body: { success: true } }]);
  assert.equal(outcomes[1][1][1].body.data.products[0].image.length, 70000);
  assert.equal(outcomes[6][1][0], 'rejected');
}

test('service requests over the page transport answer as the command does, for the page\'s own scripts only', async () => {
  const home = newHome('request-route');
  const app = await startDesktop({ home, build });
  try {
    await waitFor('the first state', () => app.executeScript('return databaseReady;'));
    assertRequestOutcomes(await app.executeScript(REQUEST_CASES), 'over the page transport');
    // The page transport was found and taken: the program says nothing of the origin's route.
    assert.doesNotMatch(app.log(), /page transport/);
    // The bridge took the transport's function off the page; frames never had it.
    assert.deepEqual(await app.executeScript(`
      const frame = document.createElement('iframe');
      frame.srcdoc = '<p>frame</p>';
      await new Promise((resolve) => { frame.onload = resolve; document.body.appendChild(frame); });
      const seen = [typeof window.__sorvelPageTransport, typeof frame.contentWindow.__sorvelPageTransport];
      frame.remove();
      return seen;`), ['undefined', 'undefined']);

    // Only a scripted POST of the page itself, marked by its header, reaches the service.
    const refused = await app.executeScript(`
      const route = '/__desktop_request?path=%2Fapi%2Fdatabase&method=GET';
      const marked = { 'Sorvel-Bridge': '1' };
      const out = [];
      for (const init of [{ method: 'POST' }, { method: 'GET', headers: marked }, { method: 'POST', headers: marked }]) {
        out.push(await fetch(route, init).then((r) => r.status, () => 'refused'));
      }
      return out;`);
    assert.deepEqual(refused, ['refused', 'refused', 200]);

    // A frame of another origin (sandboxed: origin null, srcdoc or blob:) reaches no host command by any
    // route: not by script messages, not over the origin's route, and it never has the page transport.
    const before = await app.executeScript(
      'return JSON.stringify((await window.desktopBridge.request("/api/database", "GET", null)).body.data);');
    const probes = await app.executeScript(`
      const probe = \`<script>
        const handlers = window.webkit && window.webkit.messageHandlers;
        const handler = handlers && handlers.sorvelBridge;
        const save = '{"data":{"users":[],"products":[]},"operation":"save"}';
        const messages = [
          JSON.stringify({ name: 'desktop_request', args: { path: '/api/database', method: 'GET' } }),
          '+' + JSON.stringify({ name: 'desktop_request', args: { path: '/api/database', method: 'PUT' } }) + String.fromCharCode(10) + save,
          JSON.stringify({ name: 'desktop_list_printers', args: {} }),
          JSON.stringify({ name: 'desktop_print', args: { printerName: 'frame' } }),
        ];
        const settle = (promise) => promise.then((value) => 'answered ' + String(value).slice(0, 100), (error) => 'failed ' + String(error));
        (async () => {
          const out = { transport: typeof window.__sorvelPageTransport, bridge: typeof window.desktopBridge, messages: [] };
          for (const message of messages) out.messages.push(handler ? await settle(handler.postMessage(message)) : 'no handler');
          out.route = await fetch('sorvel://localhost/__desktop_request?path=%2Fapi%2Fdatabase&method=PUT&body=1', {
            method: 'POST', headers: { 'Sorvel-Bridge': '1' }, body: save }).then((r) => r.status, () => 'refused');
          parent.postMessage(JSON.stringify(out), '*');
        })();
      <\\/script>\`;
      const run = (place) => new Promise((resolve) => {
        const frame = document.createElement('iframe');
        frame.setAttribute('sandbox', 'allow-scripts');
        const done = (event) => { if (event.source === frame.contentWindow) finish(JSON.parse(event.data)); };
        const timer = setTimeout(() => finish('no answer'), 20000);
        function finish(outcome) {
          clearTimeout(timer);
          window.removeEventListener('message', done);
          frame.remove();
          resolve(outcome);
        }
        window.addEventListener('message', done);
        place(frame);
        document.body.appendChild(frame);
      });
      return [
        await run((frame) => { frame.srcdoc = probe; }),
        await run((frame) => { frame.src = URL.createObjectURL(new Blob([probe], { type: 'text/html' })); }),
      ];`);
    const refusedEverywhere = {
      transport: 'undefined', bridge: 'undefined',
      messages: Array(4).fill('answered 0' + NOT_ALLOWED), route: 'refused',
    };
    assert.deepEqual(probes, [refusedEverywhere, refusedEverywhere]);
    assert.equal(await app.executeScript(
      'return JSON.stringify((await window.desktopBridge.request("/api/database", "GET", null)).body.data);'), before);
    // The page's own scripts reach the host only through the bridge, not by a message of their own.
    assert.equal(await app.executeScript(`return await window.webkit.messageHandlers.sorvelBridge.postMessage(
      JSON.stringify({ name: 'desktop_request', args: { path: '/api/database', method: 'GET' } }));`), '0' + NOT_ALLOWED);
  } finally {
    await app.close();
  }
});

test('over the origin the bridge answers as the command does; a body the bridge did not send is refused unread and the host lives', async () => {
  const app = await startDesktop({ home: newHome('origin-route'), binary: programWithoutTransport(build, path.join(temporary, 'origin-route-program')) });
  try {
    await waitFor('the first state', () => app.executeScript('return databaseReady;'));
    assert.match(app.log(), /the page transport is not in [^\n]*: service requests go over the application's origin/);
    // Bodies a script can make that the bridge never sends, with its route's address and marker.
    // WebKit's reader of a Blob (alone or in a FormData) ends the host's process; the browser
    // refuses to send a stream, which is also fine.
    const outcomes = await app.executeScript(`
      const address = '/__desktop_request?path=%2Fapi%2Fdatabase&method=PUT&body=1';
      const form = new FormData();
      form.append('data', '{}');
      form.append('file', new Blob(['{"data":{}}'], { type: 'application/json' }), 'state.json');
      const stream = () => new ReadableStream({ start(c) { c.enqueue(new TextEncoder().encode('{"data":{}}')); c.close(); } });
      const bodies = {
        blob: () => new Blob(['x'.repeat(1024)]),
        typedBlob: () => new Blob(['{"data":{}}'], { type: 'text/plain;charset=UTF-8' }),
        form: () => form,
        stream,
        text: () => '{"data":{},"operation":"save"}',
      };
      const out = {};
      for (const [kind, body] of Object.entries(bodies)) {
        out[kind] = await fetch(address, { method: 'POST', body: body(), duplex: 'half', headers: { 'Sorvel-Bridge': '1' } })
          .then((response) => response.status, () => 'refused');
      }
      // Without the body mark nothing is read: the Blob is left and the request answered as it reads.
      out.unread = await fetch('/__desktop_request?path=%2Fapi%2Fdatabase&method=GET',
        { method: 'POST', body: new Blob(['x']), headers: { 'Sorvel-Bridge': '1' } }).then((r) => r.status, () => 'refused');
      return out;`);
    assert.deepEqual(outcomes, { blob: 'refused', typedBlob: 'refused', form: 'refused', stream: 'refused', text: 'refused',
      unread: 200 });
    assertRequestOutcomes(await app.executeScript(REQUEST_CASES), 'over the origin');

    // A <base> pointing at another server: the bridge's requests, and its secret, still go to the program alone.
    const elsewhere = http.createServer((request, response) => {
      elsewhere.requests.push(`${request.method} ${request.url} ${JSON.stringify(request.headers)}`);
      response.setHeader('Access-Control-Allow-Origin', '*');
      response.setHeader('Access-Control-Allow-Headers', '*');
      response.end('{"status":200,"body":{"success":true}}');
    });
    elsewhere.requests = [];
    await new Promise((resolve) => elsewhere.listen(0, '127.0.0.1', resolve));
    try {
      const address = `http://127.0.0.1:${elsewhere.address().port}/`;
      const answers = await app.executeScript(`
        const base = document.createElement('base');
        base.href = arguments[0];
        document.head.prepend(base);
        const bridge = window.desktopBridge;
        const saved = await bridge.request('/api/database', 'PUT', '{"data":{"products":[],"users":[],"mark":"base"},"operation":"save"}');
        const loaded = await bridge.request('/api/database', 'GET', null);
        return [document.baseURI, saved, loaded.body.data.mark];`, address);
      assert.deepEqual(answers, [address, { status: 200, body: { success: true } }, 'base']);
      assert.deepEqual(elsewhere.requests, []);
    } finally {
      elsewhere.close();
    }
  } finally {
    await app.close();
  }
});

test('without runtime/node the window still opens and every request fails with the launch failure', async () => {
  const home = newHome('no-runtime');
  const lonely = path.join(temporary, 'no-runtime-program');
  fs.mkdirSync(lonely);
  const program = path.join(lonely, 'sorvel-dorovavi-automation');
  fs.copyFileSync(path.join(build, 'sorvel-dorovavi-automation'), program);
  fs.chmodSync(program, 0o755);

  const app = await startDesktop({ home, binary: program });
  try {
    // The page shows its own text for a rejection (a plain text carries no message of its own).
    const shown = await waitFor('the failed look of the loading overlay', () =>
      app.executeScript(`const retry = document.getElementById('database-retry');
        return retry && !retry.classList.contains('hidden') && document.getElementById('database-loading-message').textContent;`));
    assert.equal(shown, 'تعذر الاتصال بقاعدة البيانات المحلية.');
    // The bridge rejects every request at once with the stored launch failure.
    const expected = START_FAILED + 'No such file or directory';
    const texts = await app.executeScript(`
      const texts = [];
      for (let i = 0; i < 2; i++) {
        try { await window.desktopBridge.invoke('desktop_request', { path: '/api/database', method: 'GET' }); }
        catch (error) { texts.push(error); }
      }
      try { await window.desktopBridge.request('/api/database', 'PUT', '{}'); } catch (error) { texts.push(error); }
      return texts;`);
    assert.deepEqual(texts, [expected, expected, expected]);
    // Without its extension beside it the program goes over the origin, and says so once.
    assert.equal(app.log().match(/the page transport is not in [^\n]*: service requests go over the application's origin/g)?.length, 1);
  } finally {
    await app.close();
  }
});

// The page's web processes below the program.
function webProcessesOf(app) {
  return descendantsOf(app.driverPid).filter((pid) => {
    try {
      return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('WebKitWebProcess');
    } catch {
      return false;
    }
  });
}

test('a web process that ends is replaced and the page reads its state again; ended again soon after, the window offers to try again', async () => {
  const app = await startDesktop({ home: newHome('web-process'), build });
  const ends = (kind) => app.log().split('\n').filter((line) => line.startsWith(`the page's web process ended ${kind}`)).length;
  // WebKit ends the driver's session with the web process: a new one is opened on the same program.
  const pageBack = async (what) => {
    await app.reconnect();
    return waitFor(what, () => app.executeScript(`
      if (typeof databaseReady === 'undefined' || databaseReady !== true) return false;
      const stored = await window.desktopBridge.request('/api/database', 'GET', null);
      return [document.documentElement.lang, stored.body.data.settings.language];`).catch(() => false), 60000);
  };
  const killed = new Set();
  const alive = () => webProcessesOf(app).filter((pid) => !killed.has(pid));
  const kill = () => {
    const pids = alive();
    assert.ok(pids.length > 0, 'the page has a web process');
    for (const pid of pids) {
      process.kill(pid, 'SIGKILL');
      killed.add(pid);
    }
  };
  try {
    await waitFor('the first state', () => app.executeScript('return databaseReady;'));
    // A stored choice the page shows as it starts: French.
    assert.equal(await app.executeScript(`db.settings.language = 'fr'; applyAppLanguage('fr'); return await saveDB();`), true);

    kill();
    assert.deepEqual(await pageBack('the page loaded again'), ['fr', 'fr']);
    assert.equal(ends('('), 1);
    // The new web process has its page transport again: the program says nothing of the origin's route.
    assert.doesNotMatch(app.log(), /page transport/);

    // Ended again within a short time: no new load, the message and its button instead. On a
    // machine slow enough that the first end is already 30 s behind, the page loads once more
    // and its new process is ended at once.
    kill();
    await waitFor('the second end to be told', () => ends('again (') === 1 || alive().length > 0);
    if (ends('again (') === 0) {
      kill();
      await waitFor('the third end to be told', () => ends('again (') === 1);
    }
    await sleep(1000);
    assert.deepEqual(alive(), [], 'the page was loaded again by itself');
    const windowId = await waitFor('the main window', () => windowOf(descendantsOf(app.driverPid)[0]));
    await run('xdotool', ['windowactivate', '--sync', windowId]);
    await run('xdotool', ['key', '--clearmodifiers', 'Return']);
    assert.deepEqual(await pageBack('the page after trying again'), ['fr', 'fr']);
  } finally {
    await app.close();
  }
});

test('the page\'s confirmation is the application\'s own dialog, and right-clicking the page opens no menu', async () => {
  const app = await startDesktop({ home: newHome('dialogs'), build });
  const x = async (...args) => (await run(args[0], args.slice(1))).stdout.trim();
  const visibleWindows = async () => (await x('xdotool', 'search', '--onlyvisible', '--class', '').catch(() => ''))
    .split('\n').filter(Boolean);
  try {
    await waitFor('the setup screen', () =>
      app.executeScript('return !document.getElementById("setup-screen").classList.contains("hidden");'));
    // [interface language, key pressed in the dialog, the page's answer]
    for (const [language, key, answer] of [['ar', 'Escape', false], ['en', 'Return', true]]) {
      const before = await visibleWindows();
      await app.executeScript(`previewAppLanguage(${JSON.stringify(language)});
        window.__answer = undefined;
        setTimeout(() => { window.__answer = confirm('حذف المستخدم "سمير" نهائياً؟'); }, 500);`);
      // The page waits on the dialog: only the X server is asked until it is answered.
      const dialog = await waitFor(`the ${language} dialog`, async () => {
        for (const id of await visibleWindows()) {
          if (before.includes(id)) continue;
          const props = await x('xprop', '-id', id, '_NET_WM_NAME', 'WM_TRANSIENT_FOR');
          if (props.includes('WM_TRANSIENT_FOR(WINDOW)')) return { id, props };
        }
        return undefined;
      });
      assert.match(dialog.props, /_NET_WM_NAME\(UTF8_STRING\) = "سورفل zadidar"/, language);
      await x('xdotool', 'windowactivate', '--sync', dialog.id);
      await x('xdotool', 'key', '--clearmodifiers', key);
      await waitFor('the dialog to close', async () => !(await visibleWindows()).includes(dialog.id));
      assert.equal(await waitFor(`the ${language} answer`, () =>
        app.executeScript('return window.__answer === undefined ? undefined : String(window.__answer);')), String(answer));
    }

    const before = await visibleWindows();
    await x('xdotool', 'mousemove', '300', '250', 'click', '3');
    await sleep(800);
    assert.deepEqual(await visibleWindows(), before);
  } finally {
    await app.close();
  }
});
