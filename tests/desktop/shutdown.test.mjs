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
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

import { storedState } from '../service/database-files.mjs';
import { startDesktop, waitFor } from './driver.mjs';

const run = promisify(execFile);
const build = path.resolve(process.env.SORVEL_BUILD ?? 'build');
const temporary = fs.mkdtempSync(path.join(os.tmpdir(), 'sorvel-shutdown-'));
const started = [];
after(async () => {
  for (const child of started.reverse()) {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
  }
  fs.rmSync(temporary, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
});

const generator = fs.readFileSync(fileURLToPath(new URL('../../bench/realistic-state.mjs', import.meta.url)), 'utf8')
  .replace(/^export /gm, '');
const WAIT_FOR_DATABASE = 'while (typeof databaseReady !== "boolean" || !databaseReady) await new Promise((r) => setTimeout(r, 50));';

// A bus of its own, standing for the system bus.
async function privateBus() {
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1',
    `--address=unix:path=${path.join(temporary, 'bus')}`], { stdio: ['ignore', 'pipe', 'ignore'] });
  started.push(bus);
  return new Promise((resolve) => readline.createInterface({ input: bus.stdout }).once('line', resolve));
}

// logind's mock on a bus of its own.
async function privateLogind() {
  const address = await privateBus();
  // Debian's python3 with its python3-dbusmock, whichever python3 is first on the path.
  const mock = spawn('/usr/bin/python3', ['-m', 'dbusmock', '--system', '--template', 'logind'],
    { env: { ...process.env, DBUS_SYSTEM_BUS_ADDRESS: address }, stdio: 'ignore' });
  started.push(mock);
  const logind = (method, ...args) => run('gdbus', ['call', '--address', address, '--dest', 'org.freedesktop.login1',
    '--object-path', '/org/freedesktop/login1', '--method', method, ...args]).then(({ stdout }) => stdout);
  await waitFor('logind on the bus', () => logind('org.freedesktop.login1.Manager.ListInhibitors').catch(() => false));
  return { address, logind, inhibitors: () => logind('org.freedesktop.login1.Manager.ListInhibitors') };
}

test('a shutdown waits for a save on its way: the program holds the delay lock, stores the save and ends by itself', { timeout: 240000 }, async () => {
  const { address, logind, inhibitors } = await privateLogind();
  const home = path.join(temporary, 'home');
  fs.mkdirSync(home);
  const program = path.join(temporary, 'program');
  fs.writeFileSync(program, `#!/bin/sh\n"${path.join(build, 'sorvel-dorovavi-automation')}" "$@"\necho $? > "${temporary}/ended" && mv "${temporary}/ended" "${temporary}/status"\n`,
    { mode: 0o755 });
  const app = await startDesktop({ home, binary: program, extraEnv: { DBUS_SYSTEM_BUS_ADDRESS: address } });
  const marker = 'ORD-BEFORE-SHUTDOWN';
  try {
    await app.executeScript(`${WAIT_FOR_DATABASE} ${generator} db = generateState();`);
    const lock = await waitFor('the shutdown lock', async () => /'shutdown', 'سورفل zadidar', '[^']*', 'delay'/.exec(await inhibitors()));
    assert.ok(lock);

    await app.executeScript('db.orders.push({ ...db.orders[0], id: arguments[0] }); saveDB();', marker);
    await logind('org.freedesktop.DBus.Mock.EmitSignal', 'org.freedesktop.login1.Manager', 'PrepareForShutdown', 'b', '[<true>]');
    const statusFile = path.join(temporary, 'status');
    await waitFor('the program to end by itself', () => fs.existsSync(statusFile), 120000);
    assert.equal(fs.readFileSync(statusFile, 'utf8').trim(), '0');
    await waitFor('the lock to go', async () => !(await inhibitors()).includes('shutdown'), 10000);
  } finally {
    await app.close();
  }
  const orders = storedState(path.join(home, '.local', 'share', 'com.sorvelteam.dorovavi', 'sorvel-dorovavi.sqlite')).orders;
  assert.equal(orders.at(-1).id, marker);
});

test('without logind the program runs as before, and its log says once that a shutdown does not wait', { timeout: 120000 }, async () => {
  const home = path.join(temporary, 'no-logind');
  fs.mkdirSync(home);
  const app = await startDesktop({ home, build, extraEnv: { DBUS_SYSTEM_BUS_ADDRESS: await privateBus() } });
  try {
    assert.equal(await app.executeScript(`${WAIT_FOR_DATABASE} return await saveDB();`), true);
  } finally {
    await app.close();
  }
  const log = fs.readFileSync(path.join(home, '.local', 'share', 'com.sorvelteam.dorovavi', 'desktop-backend.log'), 'utf8');
  assert.equal(log.split('\n').filter((line) => line.includes("logind's shutdown lock is not held")).length, 1, log);
});
