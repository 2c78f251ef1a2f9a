// A shutdown with a save on its way: the desktop program holds logind's delay
// lock on shutdown while it runs, and logind's PrepareForShutdown(true) ends
// it by itself once the save is stored, the lock going with it. logind is
// python-dbusmock's logind template on a private bus standing for the system bus.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { after, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

import { storedState } from '../service/database-files.mjs';
import { descendantsOf, startDesktop, waitFor } from './driver.mjs';
import { closeWindow, programOf, programWritingStatus, signalAll, windowOf } from './program-status.mjs';

const run = promisify(execFile);
const build = path.resolve(process.env.SORVEL_BUILD ?? 'build');
const automation = path.join(build, 'sorvel-dorovavi-automation');
const dataFolder = (home) => path.join(home, '.local', 'share', 'com.sorvelteam.dorovavi');
const endedBy = (signal) => String(128 + os.constants.signals[signal]);
const temporary = fs.mkdtempSync(path.join(os.tmpdir(), 'sorvel-shutdown-'));
const started = [];
after(async () => {
  for (const child of started.reverse()) {
    if (child.exitCode !== null || child.signalCode !== null) continue;
    const exited = new Promise((resolve) => child.once('exit', resolve));
    child.kill('SIGTERM');
    await exited;
  }
  fs.rmSync(temporary, { recursive: true, force: true });
});

const generator = fs.readFileSync(fileURLToPath(new URL('../../bench/realistic-state.mjs', import.meta.url)), 'utf8')
  .replace(/^export /gm, '');
const WAIT_FOR_DATABASE = 'while (typeof databaseReady !== "boolean" || !databaseReady) await new Promise((r) => setTimeout(r, 50));';

// A bus of its own, standing for the system bus.
async function privateBus() {
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1',
    `--address=unix:path=${path.join(temporary, `bus-${started.length}`)}`], { stdio: ['ignore', 'pipe', 'ignore'] });
  started.push(bus);
  const address = await new Promise((resolve) => readline.createInterface({ input: bus.stdout }).once('line', resolve));
  return { address, bus };
}

// logind's mock on a bus of its own.
async function privateLogind() {
  const { address, bus } = await privateBus();
  // Debian's python3 with its python3-dbusmock, whichever python3 is first on the path.
  const mock = spawn('/usr/bin/python3', ['-m', 'dbusmock', '--system', '--template', 'logind'],
    { env: { ...process.env, DBUS_SYSTEM_BUS_ADDRESS: address }, stdio: 'ignore' });
  started.push(mock);
  const logind = (method, ...args) => run('gdbus', ['call', '--address', address, '--dest', 'org.freedesktop.login1',
    '--object-path', '/org/freedesktop/login1', '--method', method, ...args]).then(({ stdout }) => stdout);
  await waitFor('logind on the bus', () => logind('org.freedesktop.login1.Manager.ListInhibitors').catch(() => false));
  return { address, bus, logind, inhibitors: () => logind('org.freedesktop.login1.Manager.ListInhibitors') };
}

// logind waits for the lock only up to its delay limit; then the session's
// stop signals every process (SIGTERM, SIGCONT, SIGHUP), as on a machine too
// slow to end within it. Either way the save is stored.
const SHUTDOWNS = [
  { name: 'the program ends by itself', statuses: ['0'] },
  { name: 'the session stopped 1 s later', stopAfter: 1000, statuses: ['0', endedBy('SIGTERM')] },
];

test('a shutdown waits for a save on its way: the program holds the delay lock and stores the save', { timeout: 480000 }, async () => {
  const { address, logind, inhibitors } = await privateLogind();
  for (const [index, { name, stopAfter, statuses }] of SHUTDOWNS.entries()) {
    const home = path.join(temporary, `home-${index}`);
    fs.mkdirSync(home);
    const app = await startDesktop({ home, binary: programWritingStatus(home, automation),
      extraEnv: { DBUS_SYSTEM_BUS_ADDRESS: address } });
    const marker = `ORD-BEFORE-SHUTDOWN-${index}`;
    try {
      await app.executeScript(`${WAIT_FOR_DATABASE} ${generator} db = generateState();`);
      const lock = await waitFor('the shutdown lock', async () => /'shutdown', 'سورفل zadidar', '[^']*', 'delay'/.exec(await inhibitors()));
      assert.ok(lock, name);
      const program = programOf(app, automation);

      await app.executeScript('db.orders.push({ ...db.orders[0], id: arguments[0] }); saveDB();', marker);
      await logind('org.freedesktop.DBus.Mock.EmitSignal', 'org.freedesktop.login1.Manager', 'PrepareForShutdown', 'b', '[<true>]');
      if (stopAfter) {
        await sleep(stopAfter);
        signalAll([program, ...descendantsOf(program)], ['SIGTERM', 'SIGCONT', 'SIGHUP']);
      }
      const statusFile = path.join(home, 'status');
      await waitFor('the program to end', () => fs.existsSync(statusFile), 120000);
      assert.ok(statuses.includes(fs.readFileSync(statusFile, 'utf8').trim()), name);
      await waitFor('the lock to go', async () => !(await inhibitors()).includes('shutdown'), 10000);
    } finally {
      await app.close();
    }
    const orders = storedState(path.join(dataFolder(home), 'sorvel-dorovavi.sqlite')).orders;
    assert.equal(orders.at(-1).id, marker, name);
  }
});

// A restart of D-Bus, or a container's bus going: nobody can announce a
// shutdown any more, and the program goes on without the lock.
test('the program outlives its system bus: it runs on, its log says the lock is gone, a close ends it', { timeout: 180000 }, async () => {
  const { address, inhibitors, bus } = await privateLogind();
  const home = path.join(temporary, 'bus-gone');
  fs.mkdirSync(home);
  const app = await startDesktop({ home, binary: programWritingStatus(home, automation),
    extraEnv: { DBUS_SYSTEM_BUS_ADDRESS: address } });
  const log = () => fs.readFileSync(path.join(dataFolder(home), 'desktop-backend.log'), 'utf8');
  const notHeld = () => log().split('\n').filter((line) => line.includes("logind's shutdown lock is not held"));
  try {
    await app.executeScript(WAIT_FOR_DATABASE);
    await waitFor('the shutdown lock', async () => (await inhibitors()).includes('shutdown'));
    const program = programOf(app, automation);
    // Asked of the page beforehand: WebKit's network process ends with the
    // bus, and the driver's session with it. A page loaded again forgets it.
    await app.executeScript('setTimeout(() => { db.savedAfterTheBusWent = true; saveDB(); }, 3000);');
    bus.kill('SIGTERM');
    await waitFor('the log to say the lock is gone', () => notHeld().length > 0);
    assert.match(notHeld()[0], /system bus closed/);
    await waitFor('the page to save once the bus has gone',
      () => storedState(path.join(dataFolder(home), 'sorvel-dorovavi.sqlite')).savedAfterTheBusWent === true);
    await closeWindow(await waitFor('the main window', () => windowOf(program)));
    await waitFor('the program to end', () => fs.existsSync(path.join(home, 'status')), 60000);
    assert.equal(fs.readFileSync(path.join(home, 'status'), 'utf8').trim(), '0');
    assert.equal(notHeld().length, 1, log());
  } finally {
    await app.close();
  }
});

test('without logind the program runs as before, and its log says once that a shutdown does not wait', { timeout: 120000 }, async () => {
  const home = path.join(temporary, 'no-logind');
  fs.mkdirSync(home);
  const app = await startDesktop({ home, build, extraEnv: { DBUS_SYSTEM_BUS_ADDRESS: (await privateBus()).address } });
  try {
    assert.equal(await app.executeScript(`${WAIT_FOR_DATABASE} return await saveDB();`), true);
  } finally {
    await app.close();
  }
  const log = fs.readFileSync(path.join(dataFolder(home), 'desktop-backend.log'), 'utf8');
  assert.equal(log.split('\n').filter((line) => line.includes("logind's shutdown lock is not held")).length, 1, log);
});
