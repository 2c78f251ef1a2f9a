// One copy of the program per data folder: a desktop program started on a
// folder that a desktop copy or browser mode holds ends at start-up, says
// why on screen and on standard error, and leaves the first copy's data as it was.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { after, test } from 'node:test';
import { promisify } from 'node:util';

import { spawnGroup, stopGroup } from '../processes.mjs';
import { NOBODY, asRoot, homeOfTheProgramsUser, runAsTheProgramsUser, startDesktop, waitFor } from './driver.mjs';

const run = promisify(execFile);
const build = path.resolve(process.env.SORVEL_BUILD ?? 'build');
const temporary = fs.mkdtempSync(path.join(os.tmpdir(), 'sorvel-second-copy-'));
fs.chmodSync(temporary, 0o755);  // the program may run as another user below
after(() => fs.rmSync(temporary, { recursive: true, force: true }));

const dataFolder = (home) => path.join(home, '.local', 'share', 'com.sorvelteam.dorovavi');
const product = 'سورفل zadidar';
const inUse = (home) => `تعذر تشغيل ${product}: البرنامج مفتوح بالفعل على مجلد البيانات هذا: ${dataFolder(home)}\n`;
const setAside = (home) => fs.readdirSync(dataFolder(home)).filter((name) => name.includes('.set-aside-'));

function newHome(name) {
  const home = path.join(temporary, name);
  fs.mkdirSync(home, { recursive: true });
  return home;
}

// The real program on `home`'s default data folder. It waits on a dialog
// saying why it ends, which is closed as a user would; resolves once it has ended.
async function secondCopy(home, binary = path.join(build, 'sorvel-dorovavi')) {
  const env = { ...process.env, HOME: home };
  delete env.XDG_DATA_HOME;
  const program = spawnGroup(binary, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  program.stderr.setEncoding('utf8').on('data', (chunk) => { stderr += chunk; });
  const ended = new Promise((resolve) => program.once('close', (code, signal) => resolve({ code, signal, stderr })));
  const searching = new AbortController();
  try {
    // Its own window with the product's title, mapped and viewable.
    const search = run('xdotool', ['search', '--sync', '--onlyvisible', '--all', '--pid', String(program.pid),
      '--name', product], { signal: searching.signal, timeout: 30000 });
    const { stdout } = await Promise.race([search, ended.then((how) => {
      throw new Error(`the second copy ended without a dialog: ${JSON.stringify(how)}`);
    })]);
    const [dialog] = stdout.trim().split('\n');
    await run('xdotool', ['windowactivate', '--sync', dialog, 'key', 'Return'], { timeout: 10000 });
    return await ended;
  } finally {
    searching.abort();
    await stopGroup(program, { signal: 'SIGKILL' });
  }
}

test('a second desktop copy on the same data folder ends at start-up, and the first goes on saving', async () => {
  const home = newHome('desktop');
  const app = await startDesktop({ home, build });
  try {
    const call = (method, body) => app.executeScript(
      'return await window.desktopBridge.invoke("desktop_request", { path: "/api/database", method: arguments[0], body: arguments[1] });',
      method, body);
    await waitFor('the first state', async () => (await call('GET', null)).body?.data);

    assert.deepEqual(await secondCopy(home), { code: 101, signal: null, stderr: inUse(home) });

    const state = { products: [], users: [], mark: 'after the second copy' };
    assert.deepEqual(await call('PUT', JSON.stringify({ data: state, operation: 'save' })),
      { status: 200, body: { success: true } });
    assert.deepEqual((await call('GET', null)).body.data, state);
    assert.deepEqual(setAside(home), []);
  } finally {
    await app.close();
  }
});

test('a desktop copy on the data folder browser mode serves ends at start-up', async () => {
  const home = newHome('browser-mode');
  const server = spawnGroup(path.join(build, 'sorvel-dorovavi-web'), ['--port', '0', '--data-dir', dataFolder(home)],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => server.once('exit', (code, signal) => resolve({ code, signal })));
  try {
    await Promise.race([
      new Promise((resolve) => readline.createInterface({ input: server.stdout }).once('line', resolve)),
      exited.then((how) => { throw new Error(`the server exited before listening: ${JSON.stringify(how)}`); }),
    ]);
    assert.deepEqual(await secondCopy(home), { code: 101, signal: null, stderr: inUse(home) });
    assert.deepEqual(setAside(home), []);
    assert.equal(server.exitCode, null, 'browser mode goes on');
  } finally {
    await stopGroup(server);
  }
});

// The user's own data folder left read-only (0555): the program makes it
// private and writable before it takes the lock, so the folder is held from
// the start.
test('a second desktop copy on a read-only data folder of the user\'s own ends at start-up', { timeout: 120000 }, async () => {
  const home = homeOfTheProgramsUser(newHome('read-only-folder'));
  const folder = dataFolder(home);
  fs.mkdirSync(folder, { recursive: true, mode: 0o555 });
  // Below the home, which is the user's already.
  for (const made of [path.dirname(path.dirname(folder)), path.dirname(folder), folder]) {
    if (asRoot) fs.chownSync(made, NOBODY, NOBODY);
  }
  fs.chmodSync(folder, 0o555);
  const app = await startDesktop({ home, binary: runAsTheProgramsUser(path.join(build, 'sorvel-dorovavi-automation'), home) });
  try {
    await app.executeScript('while (typeof databaseReady !== "boolean" || !databaseReady) await new Promise((r) => setTimeout(r, 50));');
    assert.deepEqual(await secondCopy(home, runAsTheProgramsUser(path.join(build, 'sorvel-dorovavi'), home)),
      { code: 101, signal: null, stderr: inUse(home) });
    assert.equal(fs.statSync(folder).mode & 0o777, 0o700);
  } finally {
    await app.close();
  }
});
