// Money, composed lines and kitchen tickets as the desktop program's WebKitGTK draws them, in
// the three languages: the same scene and checks as Chromium's
// (tests/e2e/money-drawn.test.mjs), as the two engines guess direction
// differently around isolates.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { startDesktop } from './driver.mjs';
import { seedState } from '../e2e/harness.mjs';
import { DRAWN_SCENE, LABELS, drawnProblems } from '../e2e/drawn-support.mjs';

const build = path.resolve(process.env.SORVEL_BUILD ?? 'build');
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'sorvel-desktop-money-'));
after(() => fs.rmSync(home, { recursive: true, force: true }));

async function inPage(app, check, limitMs = 30_000) {
  const deadline = Date.now() + limitMs;
  for (;;) {
    const value = await app.executeScript(check).catch(() => false);
    if (value) return value;
    if (Date.now() > deadline) assert.fail(`timed out waiting in the page for: ${check}`);
    await sleep(200);
  }
}

test('every amount and composed line is drawn in the reading order of its language', async () => {
  const app = await startDesktop({ home, build });
  try {
    await inPage(app, "return typeof window.desktopBridge?.invoke === 'function';");
    const stored = await app.executeScript(`return await window.desktopBridge.invoke('desktop_request', { path: '/api/database',
      method: 'PUT', body: JSON.stringify({ data: arguments[0], operation: 'import' }) });`, seedState());
    assert.equal(stored.body.success, true);
    await app.executeScript('setTimeout(() => location.reload(), 0);');
    await sleep(500);
    await inPage(app, `return typeof databaseReady !== 'undefined' && databaseReady
      && !document.getElementById('login-screen').classList.contains('hidden');`);
    await app.executeScript("selectLoginUser(db.users[0].id); for (const digit of db.users[0].pin) enterPin(digit);");
    await inPage(app, "return !document.getElementById('main-app').classList.contains('hidden');");
    for (const label of LABELS) {
      for (const language of ['ar', 'fr', 'en']) {
        const found = await app.executeScript(`return await (${DRAWN_SCENE})(arguments[0], arguments[1]);`, language, label);
        assert.deepEqual(drawnProblems(found, language, label), [], `${language} ${label}`);
      }
    }
  } finally {
    await app.close();
  }
});
