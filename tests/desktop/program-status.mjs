// The desktop program as a test that ends it sees it: its exit status, its
// process and its main window.
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';

import { descendantsOf } from './driver.mjs';

const run = promisify(execFile);

// The program under the driver, through a shell that writes its exit status
// to `${folder}/status` (the driver is its parent and says nothing of it).
export function programWritingStatus(folder, runs) {
  const program = path.join(folder, 'program');
  fs.writeFileSync(program, `#!/bin/sh\n"${runs}" "$@"\necho $? > "${folder}/ended" && mv "${folder}/ended" "${folder}/status"\n`,
    { mode: 0o755 });
  return program;
}

// The process running `binary` below the driver.
export const programOf = (app, binary) => descendantsOf(app.driverPid).find((pid) => {
  try { return fs.readlinkSync(`/proc/${pid}/exe`) === binary; } catch { return false; }
});

export async function windowOf(pid) {
  const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--pid', String(pid)]).catch(() => ({ stdout: '' }));
  return stdout.trim().split('\n').filter(Boolean).pop();
}

// As the title bar's close button or Alt+F4: the window manager sends WM_DELETE_WINDOW.
export const closeWindow = (windowId) => run('wmctrl', ['-i', '-c', windowId]);

// Signals sent to every pid at once (as a session's stop sends them together).
export function signalAll(pids, signals) {
  for (const signal of signals) {
    for (const pid of pids) {
      try { process.kill(pid, signal); } catch { /* already ended by an earlier one */ }
    }
  }
}
