// What the desktop program costs while nobody touches it: signed in as the
// administrator with a shift open, each screen is shown, left to settle, and
// the processor time of every process of the program (the host, WebKit's
// processes, the database service) is read from /proc over a quiet window.
// The X server's share is printed beside it, for reference.
// Run by hand after the build, under a display:
//   xvfb-run -a node bench/idle.mjs [build] [seconds per screen] [--only pos,cash] [--css "<extra rules>"] [--detail]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { startDesktop, descendantsOf } from '../tests/desktop/driver.mjs';
import { seedState } from '../tests/e2e/harness.mjs';
import { takeOption, takeSwitch } from './arguments.mjs';

const args = process.argv.slice(2);
const option = (name) => takeOption(args, name);
const only = option('--only');
// Also print each process's share (by its command name).
const detail = takeSwitch(args, '--detail');
const extraCss = option('--css') ?? '';
const build = path.resolve(args[0] ?? 'build');
const seconds = Number(args[1] ?? 10);
const SETTLE_MS = 3000;
const TICKS_PER_SECOND = 100; // USER_HZ on Linux

// utime + stime of one process, all its threads, in clock ticks.
function cpuTicks(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return Number(fields[11]) + Number(fields[12]);
  } catch {
    return 0;
  }
}

// The X server of this display, when it is one of ours to read.
function xServerPid() {
  const display = (process.env.DISPLAY || '').replace(/\.\d+$/, '');
  if (!display) return null;
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const command = fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0');
      if (/Xvfb|Xorg/.test(path.basename(command[0])) && command.includes(display)) return Number(entry);
    } catch {
      // gone meanwhile
    }
  }
  return null;
}

function commandName(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return String(pid);
  }
}

// Percent of one core used by `pids` together over the next `seconds`, and by each.
async function coreShare(pids, seconds) {
  const before = pids.map(cpuTicks);
  const start = process.hrtime.bigint();
  await sleep(seconds * 1000);
  const elapsed = Number(process.hrtime.bigint() - start) / 1e9;
  const each = pids.map((pid, index) => (100 * Math.max(0, cpuTicks(pid) - before[index])) / TICKS_PER_SECOND / elapsed);
  return { total: each.reduce((sum, share) => sum + share, 0), each: pids.map((pid, index) => [commandName(pid), each[index]]) };
}

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'sorvel-idle-bench-'));
const app = await startDesktop({ home, build });
const rows = [];
try {
  await app.executeScript(`while (typeof databaseReady !== 'boolean' || !databaseReady) await new Promise((r) => setTimeout(r, 50));
    await window.desktopBridge.invoke('desktop_request', { path: '/api/database', method: 'PUT',
      body: JSON.stringify({ data: arguments[0], operation: 'import' }) });
    location.reload();`, seedState()).catch(() => null);
  await sleep(1500);
  const names = await app.executeScript(`
    while (typeof databaseReady !== 'boolean' || !databaseReady) await new Promise((r) => setTimeout(r, 50));
    if (arguments[0]) {
      const style = document.createElement('style');
      style.textContent = arguments[0];
      document.head.appendChild(style);
    }
    startUserSession(db.users.find((user) => user.role === 'admin'));
    db.currentShift = { id: 'sh_idle', isOpen: true, openedAt: new Date().toISOString(), openedBy: 'bench',
      openingBalance: 0, movements: [] };
    updateShiftHeaderUI();
    // A toast fading out is not idle.
    document.getElementById('toast-container').innerHTML = '';
    return NAV_ITEMS.map((item) => item.view);`, extraCss);
  // Sign-in's own work (pictures decoded, the first saves) is over before the first screen.
  await sleep(SETTLE_MS);
  const program = descendantsOf(app.driverPid);
  const xServer = xServerPid();
  for (const name of only ? names.filter((view) => only.split(',').includes(view)) : names) {
    await app.executeScript('switchView(arguments[0]);', name);
    await sleep(SETTLE_MS);
    const [own, x] = await Promise.all([coreShare(program, seconds), xServer ? coreShare([xServer], seconds) : null]);
    rows.push({ name, own: own.total, x: x && x.total, parts: own.each });
  }
} finally {
  await app.close();
  fs.rmSync(home, { recursive: true, force: true });
}

console.log(`idle, shift open, ${seconds} s per screen after ${SETTLE_MS / 1000} s to settle; % of one core`
  + (extraCss ? `\nextra style: ${extraCss}` : ''));
console.log(`${'screen'.padEnd(10)} ${'program'.padStart(8)} ${'X server'.padStart(9)}`);
for (const row of rows) {
  console.log(`${row.name.padEnd(10)} ${row.own.toFixed(2).padStart(8)} ${(row.x === null ? '-' : row.x.toFixed(2)).padStart(9)}`
    + (detail ? '   ' + row.parts.map(([name, share]) => `${name} ${share.toFixed(2)}`).join(', ') : ''));
}
const worst = rows.reduce((top, row) => (row.own > top.own ? row : top), { name: '-', own: 0 });
console.log(`most costly screen: ${worst.name}, ${worst.own.toFixed(2)} % of a core (goal: under 1 %)`);
