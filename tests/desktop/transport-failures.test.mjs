// The page transport when things go wrong, in the real program: requests
// stay in the order the page sent them, a request the host refuses leaves
// the transport open, and a service that dies under large saves leaves the
// page's process alive with the service's failure text.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { descendantsOf, startDesktop } from './driver.mjs';

const build = path.resolve(process.env.SORVEL_BUILD ?? 'build');
const temporary = fs.mkdtempSync(path.join(os.tmpdir(), 'sorvel-transport-'));
after(() => fs.rmSync(temporary, { recursive: true, force: true }));

const ADDRESS_TOO_LONG = 'عنوان الطلب أطول من المسموح به، ولم يُنفذ شيء.';
const STOPPED = 'توقف خادم قاعدة البيانات المحلية؛ أعد تشغيل البرنامج.';

async function started(name) {
  const home = path.join(temporary, name);
  fs.mkdirSync(home, { recursive: true });
  const app = await startDesktop({ home, build });
  for (let tries = 0; ; tries++) {
    if (await app.executeScript('return typeof databaseReady !== "undefined" && databaseReady === true;')) return app;
    if (tries > 150) throw new Error('the page did not load its state');
    await sleep(200);
  }
}

// The page uses one route at a time (the transport when it has one), so the
// order holds within a route; two routes reach the host by different ways.
test('saves fired at once are stored in the order sent, over the transport and as messages', async () => {
  const app = await started('order');
  try {
    const stored = await app.executeScript(`
      const bridge = window.desktopBridge;
      const routes = {
        transport: (body) => bridge.request('/api/database', 'PUT', body),
        messages: (body) => bridge.invoke('desktop_request', { path: '/api/database', method: 'PUT', body }),
      };
      const out = {};
      for (const [route, send] of Object.entries(routes)) {
        const calls = [];
        for (let n = 1; n <= 100; n++) {
          calls.push(send('{"data":{"users":[],"products":[],"n":"' + route + ' ' + n + '"},"operation":"save"}'));
        }
        await Promise.all(calls);
        out[route] = (await bridge.request('/api/database', 'GET', null)).body.data.n;
      }
      return out;`);
    assert.deepEqual(stored, { transport: 'transport 100', messages: 'messages 100' });
  } finally {
    await app.close();
  }
});

test('a refused request leaves the transport open; a dead service fails large saves without harm to the page', async () => {
  const app = await started('failures');
  try {
    const refused = await app.executeScript(`
      window.__sameDocument = true;
      const bridge = window.desktopBridge;
      const settle = (promise) => promise.then(() => 'resolved', (error) => error);
      return [await settle(bridge.request('/api/database', 'G'.repeat(1048577), null)),
              await settle(bridge.request('/'.repeat(1048577), 'GET', null)),
              (await bridge.request('/api/database', 'GET', null)).status];`);
    assert.deepEqual(refused, [ADDRESS_TOO_LONG, ADDRESS_TOO_LONG, 200]);
    assert.doesNotMatch(app.log(), /page transport/);

    // The host answers a save whose service is gone before it has read its body.
    const service = descendantsOf(app.driverPid).find((pid) => {
      try {
        return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('sidecar.mjs');
      } catch {
        return false;
      }
    });
    assert.ok(service, 'the database service is running');
    process.kill(service, 'SIGKILL');
    const outcomes = await app.executeScript(`
      const bridge = window.desktopBridge;
      let filler = '';
      while (filler.length < 20000000) filler += 'نص للحفظ ' + filler.length + ' ';
      const out = [];
      for (let round = 0; round < 4; round++) {
        const body = '{"data":{"users":[],"note":"' + filler + round + '"},"operation":"save"}';
        const all = await Promise.all([0, 1].map(() =>
          bridge.request('/api/database', 'PUT', body).then(() => 'resolved', (error) => error)));
        out.push(...all);
      }
      out.push(await bridge.request('/api/database', 'GET', null).then(() => 'resolved', (error) => error));
      return [window.__sameDocument === true, out];`);
    const [sameDocument, texts] = outcomes;
    assert.equal(sameDocument, true, 'the page was not reloaded nor its process lost');
    assert.equal(texts.length, 9);
    for (const text of texts) assert.ok(typeof text === 'string' && text.startsWith('ت'), text);
    assert.equal(texts.at(-1), STOPPED);
  } finally {
    await app.close();
  }
});
