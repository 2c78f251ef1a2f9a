// The processes a test starts and those they start in turn, read from /proc:
// a program's children, the members of its process group, and waiting until
// they have ended. A program's database service outlives the program until it
// has read the end of its input and folded its log into the database, so a
// test that stopped a program waits for its whole group before it touches
// the data folder.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';

const statFields = (pid) => {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  // state, parent, process group, ... after the command name, which may hold spaces.
  return stat.slice(stat.lastIndexOf(')') + 2).split(' ');
};

// The processes `pid` started that are still its children.
export function childrenOf(pid) {
  try {
    return fs.readdirSync(`/proc/${pid}/task`).flatMap((task) =>
      fs.readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').split(' ').filter(Boolean).map(Number));
  } catch {
    return [];
  }
}

// Every process below `pid` that is still its descendant.
export function descendantsOf(pid) {
  const found = [];
  for (let queue = childrenOf(pid); queue.length > 0; ) {
    const next = queue.shift();
    found.push(next);
    queue.push(...childrenOf(next));
  }
  return found;
}

// Running, and not a zombie waiting to be reaped.
export function isRunning(pid) {
  try {
    return statFields(pid)[0] !== 'Z';
  } catch {
    return false;
  }
}

export const commandOf = (pid) => {
  try {
    return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').replaceAll('\0', ' ').trim();
  } catch {
    return '';
  }
};

// A desktop program on a display without a session bus has GLib start one
// (dbus-launch --autolaunch). It belongs to the display: it lives until the
// display ends, later programs on the display use it, and killing it would
// leave its bus running without it.
const ofTheDisplay = (pid) => commandOf(pid).startsWith('dbus-launch --autolaunch');

// The running members of process group `group`, wherever they were
// reparented, but for what belongs to the display.
export function groupMembers(group) {
  const members = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const [state, , processGroup] = statFields(entry);
      if (Number(processGroup) === group && state !== 'Z' && !ofTheDisplay(entry)) members.push(Number(entry));
    } catch {
      // ended meanwhile
    }
  }
  return members;
}

// Waits until `running()` lists no process, for up to `graceMs`; then kills
// those left by their ids and waits until they are gone. Resolves with what
// had to be killed (pid and command), empty when everything ended by itself.
export async function waitForEnd(running, graceMs) {
  const deadline = Date.now() + graceMs;
  let left = running();
  while (left.length > 0 && Date.now() < deadline) {
    await sleep(50);
    left = running();
  }
  const killed = left.map((pid) => ({ pid, command: commandOf(pid) }));
  for (const { pid } of killed) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
  while (killed.some(({ pid }) => isRunning(pid))) await sleep(20);
  return killed;
}

// Groups still running when this process ends, or is ended by a signal, end
// with it: being groups of their own, no signal meant for this one reaches them.
const started = new Set();
const endStarted = () => {
  for (const group of started) killGroupSync(group);
  started.clear();
};
process.on('exit', endStarted);
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.once(signal, () => {
    endStarted();
    process.kill(process.pid, signal);
  });
}

// `command` as the leader of a process group of its own, which what it starts
// (the database service, WebKit's processes) joins and stays in once it is gone.
export function spawnGroup(command, args, options = {}) {
  const child = spawn(command, args, { ...options, detached: true });
  if (child.pid !== undefined) started.add(child.pid);
  return child;
}

// How long a group's last processes may take to end once the leader is gone:
// the service folds its log, which a loaded machine can slow a lot.
export const GROUP_GRACE_MS = 60_000;

// Ends `child` (from spawnGroup) with `signal` unless it has ended already,
// killing it after `killAfterMs`, then waits for the rest of its group. One
// still running after GROUP_GRACE_MS is killed, and that is an error.
export async function stopGroup(child, { signal = 'SIGTERM', killAfterMs = 10_000 } = {}) {
  if (child.pid === undefined) return;  // it never started
  if (child.exitCode === null && child.signalCode === null) {
    const exited = new Promise((resolve) => child.once('exit', resolve));
    child.kill(signal);
    const timer = setTimeout(() => child.kill('SIGKILL'), killAfterMs);
    await exited;
    clearTimeout(timer);
  }
  const killed = await waitForEnd(() => groupMembers(child.pid), GROUP_GRACE_MS);
  started.delete(child.pid);
  if (killed.length > 0) {
    throw new Error(`still running ${GROUP_GRACE_MS} ms after ${child.spawnfile} ended, and killed: ` +
      killed.map(({ pid, command }) => `${pid} ${command}`).join('; '));
  }
}

// For a process's 'exit' handler, where nothing can be awaited: kills the
// members of `group` and blocks until they are gone (for up to 5 s).
export function killGroupSync(group) {
  for (const pid of groupMembers(group)) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
  const pause = new Int32Array(new SharedArrayBuffer(4));
  for (const deadline = Date.now() + 5000; groupMembers(group).length > 0 && Date.now() < deadline; ) {
    Atomics.wait(pause, 0, 0, 20);
  }
}
