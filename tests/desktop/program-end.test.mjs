// The desktop program asked to end while a save of a year of orders is on its
// way (scripts/test-desktop provides DISPLAY, a window manager and SORVEL_BUILD):
// the window's close and SIGTERM wait for the save to be stored, then the
// program ends as it would have, and opens again at once on the same folder;
// a second SIGTERM or SIGINT does not wait.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';

import { storedState } from '../service/database-files.mjs';
import { descendantsOf, homeOfTheProgramsUser, runAsTheProgramsUser, startDesktop, waitFor } from './driver.mjs';
import { commandOf } from '../processes.mjs';
import { closeWindow, programOf, programWritingStatus, signalAll, windowOf } from './program-status.mjs';

const build = path.resolve(process.env.SORVEL_BUILD ?? 'build');
const automation = path.join(build, 'sorvel-dorovavi-automation');
const temporary = fs.mkdtempSync(path.join(os.tmpdir(), 'sorvel-desktop-end-'));
fs.chmodSync(temporary, 0o755);  // the program may run as another user below
after(() => fs.rmSync(temporary, { recursive: true, force: true }));

const dataFolder = (home) => path.join(home, '.local', 'share', 'com.sorvelteam.dorovavi');
// The year of orders is made inside the page, so it never crosses the driver.
const generator = fs.readFileSync(fileURLToPath(new URL('../../bench/realistic-state.mjs', import.meta.url)), 'utf8')
  .replace(/^export /gm, '');
const WAIT_FOR_DATABASE = 'while (typeof databaseReady !== "boolean" || !databaseReady) await new Promise((r) => setTimeout(r, 50));';

const endedBy = (signal) => String(128 + os.constants.signals[signal]);
// `end`: the window's close, or the signals sent 0.1 s apart (a list: sent
// together). A second SIGTERM or SIGINT ends the program at once, by that
// signal, whatever is on its way; SIGHUP never does.
const CASES = [
  { name: 'the window closed at once', after: 0, end: 'close', status: '0', reopen: true },
  { name: 'the window closed 0.4 s later', after: 400, end: 'close', status: '0' },
  { name: 'SIGTERM 0.1 s later', after: 100, end: ['SIGTERM'], status: endedBy('SIGTERM') },
  // As a logout or Ctrl+C: the database service is signalled too.
  { name: 'SIGTERM to the program and its service 0.1 s later', after: 100, end: ['SIGTERM'], service: true, status: endedBy('SIGTERM') },
  { name: 'SIGTERM, then SIGINT', after: 100, end: ['SIGTERM', 'SIGINT'], status: endedBy('SIGINT'), stored: false },
  // As a shutdown, a logout or a unit's stop: every process of the session,
  // WebKit's page process too, while the page still builds the checkout's
  // save, and once it has handed the body over.
  { name: 'the whole session stopped during the checkout', checkout: true, after: 300, end: ['SIGTERM'], session: true,
    status: endedBy('SIGTERM') },
  { name: 'the whole session stopped after the body was handed over', after: 300, end: ['SIGTERM'], session: true,
    status: endedBy('SIGTERM') },
  // As systemd stops a session's unit: SIGTERM, SIGCONT and SIGHUP at once.
  { name: 'the session\'s unit stopped during the checkout', checkout: true, after: 300,
    end: [['SIGTERM', 'SIGCONT', 'SIGHUP']], session: true, status: endedBy('SIGTERM') },
  { name: 'the session\'s unit stopped after the body was handed over', after: 300,
    end: [['SIGTERM', 'SIGCONT', 'SIGHUP']], session: true, status: endedBy('SIGTERM') },
  // As a closed terminal: SIGHUP and SIGCONT alone.
  { name: 'the terminal closed during the checkout', checkout: true, after: 300, end: [['SIGHUP', 'SIGCONT']],
    session: true, status: endedBy('SIGHUP') },
  // Nobody is there to answer the page's confirmation: it is answered as cancelled, well within the bound.
  { name: 'SIGTERM with a confirmation open', after: 300, end: ['SIGTERM'], confirmation: true, status: endedBy('SIGTERM'),
    within: 30000 },
];

test('a save on its way when the program is asked to end is stored before it ends; a second signal ends it at once', { timeout: 600000 }, async () => {
  for (const [index, { name, after: delay, end, service, session, checkout, confirmation, status, reopen, stored = true,
    within = 120000 }] of CASES.entries()) {
    const home = path.join(temporary, `case-${index}`);
    fs.mkdirSync(home);
    const app = await startDesktop({ home, binary: programWritingStatus(home, automation) });
    const marker = `ORD-CLOSING-${index}`;
    try {
      await app.executeScript(`${WAIT_FOR_DATABASE} ${generator} db = generateState();`);
      const program = programOf(app, automation);
      const windowId = await waitFor('the main window', () => windowOf(program));
      if (checkout) {
        // The checkout runs after the script has returned: the signals find the page building its save.
        await app.executeScript(`setTimeout(() => commitDatabaseChange(() => {
          db.orders.push({ ...db.orders[0], id: ${JSON.stringify(marker)} }); }), 0);`);
      } else {
        // The sale is confirmed: its save has left saveDB when the script returns.
        await app.executeScript('db.orders.push({ ...db.orders[0], id: arguments[0] }); saveDB();', marker);
      }
      // Opened once the driver has its answer: it asks nothing of the page until the end.
      if (confirmation) await app.executeScript('setTimeout(() => { window.confirmed = confirm("?"); }, 200);');
      await sleep(delay);
      const signalled = [program];
      if (service) signalled.push(descendantsOf(program).find((pid) => commandOf(pid).includes('sidecar.mjs')));
      if (session) signalled.push(...descendantsOf(program));
      for (const step of end === 'close' ? [] : end) {
        signalAll(signalled, [step].flat());
        await sleep(100);  // two of one signal pending at once are one
      }
      const statusFile = path.join(home, 'status');
      // A close the window manager is still too busy to pass on is sent again;
      // further closes do not cut the wait short.
      for (const deadline = Date.now() + within; !fs.existsSync(statusFile); await sleep(2000)) {
        assert.ok(Date.now() < deadline, `${name}: the program did not end`);
        if (end === 'close') await closeWindow(windowId).catch(() => {});
      }
      assert.equal(fs.readFileSync(statusFile, 'utf8').trim(), status, name);
    } finally {
      await app.close();
    }
    if (!stored) continue;
    // Another program reading the database finds the save.
    const file = path.join(dataFolder(home), 'sorvel-dorovavi.sqlite');
    const orders = storedState(file).orders;
    assert.equal(orders.length, 36001, name);
    assert.equal(orders.at(-1).id, marker, name);

    if (!reopen) continue;
    // Opened again right away on the same folder.
    const again = await startDesktop({ home, build });
    try {
      assert.equal(await again.executeScript(`${WAIT_FOR_DATABASE} return db.orders.at(-1).id;`), marker);
    } finally {
      await again.close();
    }
  }
});

// A read-only database file: loads are served, and a save is refused.
test('a save refused on its way at a close keeps the window with the failure; a further close ends the program', { timeout: 180000 }, async () => {
  const home = homeOfTheProgramsUser(path.join(temporary, 'refused'));
  const first = await startDesktop({ home, binary: runAsTheProgramsUser(automation, temporary) });
  try {
    await first.executeScript(WAIT_FOR_DATABASE);
  } finally {
    await first.close();
  }
  fs.chmodSync(path.join(dataFolder(home), 'sorvel-dorovavi.sqlite'), 0o444);

  const app = await startDesktop({ home, binary: programWritingStatus(home, runAsTheProgramsUser(automation, home)) });
  try {
    // A year of orders: the refusal comes well after the close.
    await app.executeScript(`${WAIT_FOR_DATABASE} ${generator} db = generateState();`);
    const program = programOf(app, automation);
    const windowId = await waitFor('the main window', () => windowOf(program));
    await app.executeScript('db.orders.push({ ...db.orders[0], id: "ORD-REFUSED" }); saveDB();');
    await closeWindow(windowId);
    // The failure is on the page, which works on: saving's message gone, new saves sent.
    const page = await waitFor('the failure on the page', () => app.executeScript(`
      const toast = [...document.querySelectorAll('#toast-container span')].map((span) => span.textContent).join(' ');
      const covered = !document.getElementById('database-loading').classList.contains('hidden');
      return toast.includes('للقراءة فقط') && !covered ? { toast, ending: programEnding } : null;`), 60000);
    assert.equal(page.ending, false);
    await sleep(1000);
    assert.ok(!fs.existsSync(path.join(home, 'status')), 'the program stays after the refusal');

    // Nothing on its way now: the next close ends the program.
    const statusFile = path.join(home, 'status');
    for (const deadline = Date.now() + 60000; !fs.existsSync(statusFile); await sleep(1000)) {
      assert.ok(Date.now() < deadline, 'the program did not end at the second close');
      await closeWindow(windowId).catch(() => {});
    }
    assert.equal(fs.readFileSync(statusFile, 'utf8').trim(), '0');
  } finally {
    await app.close();
  }
});
