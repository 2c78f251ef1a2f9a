// Large states through the page bridge (by script messages, over the page
// transport and as bytes over the application's origin), many times over
// several runs of the program: the host and the web process must answer
// every save and load whole, the same each way, and never abort.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { startDesktop } from './driver.mjs';

const build = path.resolve(process.env.SORVEL_BUILD ?? 'build');
const temporary = fs.mkdtempSync(path.join(os.tmpdir(), 'sorvel-bridge-'));
after(() => fs.rmSync(temporary, { recursive: true, force: true }));

const HOST_RUNS = 3;

// Runs in the page: a state of `count` products, each with a picture of about
// 40 KB, and Arabic names so the text is not plain ASCII; it is saved, then
// loaded twice, and each answer is compared with what was sent.
const SAVE_AND_LOAD = `
  const [count, round] = arguments;
  let filler = '';
  while (filler.length < 40000) filler += 'QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo' + filler.length.toString(36);
  const picture = (seed) => 'data:image/jpeg;base64,' + seed.toString(36) + filler.slice(0, 40000);
  const products = [];
  for (let i = 0; i < count; i++) {
    products.push({ id: 'p' + i, name: 'منتج ' + i + ' 🍕', price: i + 0.5, image: picture(i + round * 1000) });
  }
  // Half an emoji and U+0000 travel escaped inside the state; the service stores half an emoji as U+FFFD.
  const texts = ['عربي', '🍕', '\ud83c', 'a\u0000b'];
  const sent = JSON.stringify({ products, users: [{ id: 'u1', name: 'المدير', pin: '1234' }], texts, round });
  const stored = (text) => JSON.stringify(JSON.parse(text), (key, value) =>
    typeof value === 'string' ? value.toWellFormed() : value);
  const stateText = stored(sent);
  const call = (method, body) =>
    window.desktopBridge.invoke('desktop_request', { path: '/api/database', method, body });
  const saved = await call('PUT', '{"data":' + sent + ',"operation":"save"}');
  const loaded = await call('GET', null);
  const again = await call('GET', null);
  // The same state once more through request() (the page transport), read back by the command.
  const requestSent = sent.replace('"round":', '"route":true,"round":');
  const requestText = stored(requestSent);
  const requestSaved = await window.desktopBridge.request('/api/database', 'PUT', '{"data":' + requestSent + ',"operation":"save"}');
  const requestLoaded = await window.desktopBridge.request('/api/database', 'GET', null);
  const checked = await call('GET', null);
  // The same answer read over the application's origin, as the bridge did before the page transport.
  const overOrigin = await fetch('/__desktop_request?path=%2Fapi%2Fdatabase&method=GET',
    { method: 'POST', headers: { 'Sorvel-Bridge': '1' } }).then((response) => response.text());
  return [saved.status, saved.body && saved.body.success,
          JSON.stringify(loaded.body.data) === stateText, JSON.stringify(again.body.data) === stateText,
          requestSaved.body && requestSaved.body.success, JSON.stringify(requestLoaded.body.data) === requestText,
          JSON.stringify(checked.body.data) === requestText,
          JSON.stringify(JSON.parse(overOrigin)) === JSON.stringify(requestLoaded)];`;

async function waitForFirstState(app) {
  for (let tries = 0; tries < 150; tries++) {
    const answer = await app.executeScript(
      'return await window.desktopBridge.invoke("desktop_request", { path: "/api/database", method: "GET" });');
    if (answer.body && answer.body.data) return;
    await sleep(200);
  }
  throw new Error('the page did not create its first state');
}

// [what, products with pictures, save-and-load rounds in each run]
for (const [label, count, ROUNDS] of [['small states', 5, 10], ['states of about 8 MB', 200, 4]]) {
  test(`saves and loads ${label} through the bridge, ${ROUNDS} times in each of ${HOST_RUNS} runs`, async () => {
    const home = path.join(temporary, String(count));
    fs.mkdirSync(home, { recursive: true });
    for (let run = 0; run < HOST_RUNS; run++) {
      const app = await startDesktop({ home, build });
      try {
        await waitForFirstState(app);
        for (let round = 0; round < ROUNDS; round++) {
          const where = `run ${run}, round ${round}`;
          const outcome = await app.executeScript(SAVE_AND_LOAD, count, run * ROUNDS + round).catch((error) => {
            throw new Error(`${where}: ${error.message}\n${app.log().slice(-3000)}`);
          });
          assert.deepEqual(outcome, [200, true, true, true, true, true, true, true], where);
        }
      } finally {
        await app.close();
      }
    }
  });
}
