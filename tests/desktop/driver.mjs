// Drives the desktop program through WebDriver, for tests that must read or
// click the page of the real program (WebKitGTK, under the caller's X display).
//
//   import { startDesktop } from './driver.mjs';
//   const app = await startDesktop({ home, build: 'build', extraEnv: { CUPS_SERVER: '...' } });
//   const value = await app.executeScript('return await window.desktopBridge.invoke("desktop_get_fullscreen", {});');
//   await app.close();
//
// startDesktop({ home, build, extraEnv, binary }) starts /usr/bin/WebKitWebDriver,
// which starts `${build}/sorvel-dorovavi-automation` (the test build that accepts
// WebDriver; or `binary`) with HOME=home, XDG_DATA_HOME unset and extraEnv
// added, and opens a session on its main window. It resolves to
// { session, port, driverPid, executeScript(js, ...args), reconnect(), close(), log() }:
// - executeScript runs `js` as the body of an async function in the page;
//   `arguments` are the args; it resolves with the returned value and rejects
//   with an Error carrying the page's thrown text (a rejected bridge call's
//   text is error.pageError);
// - close() ends the session, stops the driver by its process id, and waits for
//   it, the program and every process they started (the database service
//   folding its log, WebKit's processes) to exit; the driver leads a process
//   group of its own, which they stay in when their parent is gone. One still
//   running a minute on is killed, and close() fails;
// - reconnect() opens a new session on the same program once WebKit ended the
//   last one (it does when the page's web process ends);
// - log() is what the driver and the program wrote on standard error so far.
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { GROUP_GRACE_MS, childrenOf, descendantsOf, groupMembers, isRunning, spawnGroup, waitForEnd } from '../processes.mjs';

export { descendantsOf };

const DRIVER = '/usr/bin/WebKitWebDriver';

// Calls `check` every 200 ms until it answers something true, which it resolves to.
export async function waitFor(what, check, timeoutMs = 30000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(200);
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function call(base, method, route, body) {
  const response = await fetch(base + route, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const reply = await response.json().catch(() => ({}));
  if (!response.ok) {
    const detail = reply.value ? `${reply.value.error}: ${reply.value.message}` : response.statusText;
    throw new Error(`WebDriver ${method} ${route}: ${detail}`);
  }
  return reply.value;
}

// A copy of the automation build in `folder` with the service beside it but
// not the web process extension, so the bridge goes over the application's
// origin. Returns the program's path, for startDesktop's `binary`.
export function programWithoutTransport(build, folder) {
  fs.mkdirSync(folder, { recursive: true });
  const program = path.join(folder, 'sorvel-dorovavi-automation');
  fs.copyFileSync(path.join(build, 'sorvel-dorovavi-automation'), program);
  fs.chmodSync(program, 0o755);
  fs.symlinkSync(path.resolve(build, 'runtime'), path.join(folder, 'runtime'));
  return program;
}

// Permissions bite only below root: there a test runs the program as nobody,
// on a home made nobody's.
export const NOBODY = 65534;
export const asRoot = process.getuid() === 0;

// `home` made the user's the program runs as (nobody below root).
export function homeOfTheProgramsUser(home) {
  fs.mkdirSync(home, { recursive: true });
  if (asRoot) fs.chownSync(home, NOBODY, NOBODY);
  return home;
}

// A program path that runs `program` as nobody when the tests run as root
// (a script in `folder`), else `program` itself.
export function runAsTheProgramsUser(program, folder) {
  if (!asRoot) return program;
  const wrapper = path.join(folder, `as-nobody-${path.basename(program)}`);
  fs.writeFileSync(wrapper,
    `#!/bin/sh\nexec setpriv --reuid=${NOBODY} --regid=${NOBODY} --clear-groups "${program}" "$@"\n`, { mode: 0o755 });
  return wrapper;
}

export async function startDesktop({ home, build = 'build', extraEnv = {}, binary } = {}) {
  if (!home) throw new Error('startDesktop needs a home folder');
  const program = path.resolve(binary ?? path.join(build, 'sorvel-dorovavi-automation'));
  const port = await freePort();
  const env = { ...process.env, HOME: home, ...extraEnv };
  if (!('XDG_DATA_HOME' in extraEnv)) delete env.XDG_DATA_HOME;
  const driver = spawnGroup(DRIVER, [`--port=${port}`], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let driverLog = '';
  driver.stderr.on('data', (chunk) => { driverLog += chunk; });
  const base = `http://127.0.0.1:${port}`;
  const exited = new Promise((resolve) => driver.once('exit', resolve));
  // Resolves once the driver and every process below it are gone, so nothing
  // outlives the caller's clean-up, touches the data folder after it, or holds
  // the driver's stderr open. `programs` were listed while still below the
  // driver, in case one left its group. With `askProgram` the program is sent
  // SIGTERM, as a session's stop would: the driver leaves it running when no
  // session of its own was closed. Resolves with what had to be killed.
  const stopDriver = async ({ programs = descendantsOf(driver.pid), askProgram }) => {
    const [programPid] = childrenOf(driver.pid);
    if (driver.exitCode === null && driver.signalCode === null) {
      driver.kill('SIGTERM');
      const timer = setTimeout(() => driver.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(timer);
    }
    if (askProgram && programPid !== undefined && isRunning(programPid)) process.kill(programPid, 'SIGTERM');
    const killed = await waitForEnd(
      () => [...new Set([...groupMembers(driver.pid), ...programs.filter(isRunning)])], GROUP_GRACE_MS);
    driver.stderr.destroy();
    return killed;
  };

  try {
    for (let tries = 0; ; tries++) {
      try {
        await call(base, 'GET', '/status');
        break;
      } catch (error) {
        if (tries > 100) throw new Error(`WebKitWebDriver did not start: ${driverLog}`);
        await sleep(100);
      }
    }
    // A whole state through the bridge can take a while on a busy machine.
    const open = async (browserOptions) => (await call(base, 'POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': browserOptions, timeouts: { script: 120000 } } },
    })).sessionId;
    let session = await open({ binary: program, args: [] });
    // A session the driver opened on a running program (reconnect) leaves it running when closed.
    let launched = true;

    const executeScript = async (js, ...args) => {
      const wrapped = `const done = arguments[arguments.length - 1];
        const args = Array.prototype.slice.call(arguments, 0, -1);
        (async function () { ${js} }).apply(null, args).then(
          (value) => done({ ok: true, value: value === undefined ? null : value }),
          (error) => done({ ok: false, error: typeof error === 'string' ? error : String(error && error.message || error) }));`;
      const result = await call(base, 'POST', `/session/${session}/execute/async`, { script: wrapped, args });
      if (!result.ok) {
        const error = new Error(`page error: ${result.error}`);
        error.pageError = result.error;
        throw error;
      }
      return result.value;
    };

    const close = async () => {
      // Listed before the session ends: once the program exits, WebKit's
      // processes, still writing their storage, are no longer below the driver.
      const programs = descendantsOf(driver.pid);
      let closedIt = launched;
      try {
        await call(base, 'DELETE', `/session/${session}`);
      } catch {
        // The program may already be gone; if not, it is asked to end.
        closedIt = false;
      }
      const killed = await stopDriver({ programs, askProgram: !closedIt });
      if (killed.length > 0) {
        throw new Error(`still running ${GROUP_GRACE_MS} ms after the session, and killed: ` +
          killed.map(({ pid, command }) => `${pid} ${command}`).join('; '));
      }
    };

    // WebKit ends the session when the page's web process ends; this opens a
    // new one on the same program, at the inspector address the driver gave it.
    const reconnect = async () => {
      // The driver lets the ended session go once a command finds it ended.
      await waitFor('the ended session', () =>
        executeScript('return 1;').then(() => false, (error) => /invalid session id/.test(error.message)));
      const [programPid] = childrenOf(driver.pid);
      const address = fs.readFileSync(`/proc/${programPid}/environ`, 'utf8').split('\0')
        .find((entry) => entry.startsWith('WEBKIT_INSPECTOR_SERVER='));
      if (!address) throw new Error('the program has no inspector address');
      session = await open({ targetAddress: address.slice(address.indexOf('=') + 1) });
      launched = false;
    };

    return { get session() { return session; }, port, driverPid: driver.pid, executeScript, reconnect, close,
      log: () => driverLog };
  } catch (error) {
    await stopDriver({ askProgram: true });
    error.message += `\n${driverLog.slice(-3000)}`;
    throw error;
  }
}
