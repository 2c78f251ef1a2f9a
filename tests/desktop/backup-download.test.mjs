// The backup export in the desktop program: the page's download becomes the
// system's save dialog (driven here with xdotool), which offers the file's
// name in the user's documents folder; the file goes where the dialog says, a
// cancel saves nothing and says nothing, a failed write is told on the page,
// and a download of another origin (a sandboxed frame's, a data address)
// opens no dialog. The page's file inputs open the system's open dialog in the
// page's language.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { promisify } from 'node:util';

import { startDesktop, waitFor } from './driver.mjs';
import { seedState } from '../e2e/harness.mjs';
import { spawnGroup, stopGroup } from '../processes.mjs';

const run = promisify(execFile);
const build = path.resolve(process.env.SORVEL_BUILD ?? 'build');
const temporary = fs.mkdtempSync(path.join(os.tmpdir(), 'sorvel-download-'));
after(() => fs.rmSync(temporary, { recursive: true, force: true }));

const SAVE_FAILED = 'تعذر حفظ ملف النسخة الاحتياطية:';
const TITLES = { ar: 'حفظ الملف', fr: 'Enregistrer le fichier' };

const x = async (...args) => (await run(args[0], args.slice(1))).stdout.trim();
const visibleWindows = async () => (await x('xdotool', 'search', '--onlyvisible', '--class', '').catch(() => ''))
  .split('\n').filter(Boolean);

// The dialog window that opens after the windows `before`, with its title.
const newDialog = (what, before) => waitFor(what, async () => {
  for (const id of await visibleWindows()) {
    if (before.includes(id)) continue;
    const props = await x('xprop', '-id', id, '_NET_WM_NAME', 'WM_TRANSIENT_FOR');
    if (props.includes('WM_TRANSIENT_FOR(WINDOW)')) return { id, props };
  }
  return undefined;
});

// Every file below `folder`, by its path relative to it.
function filesBelow(folder) {
  return fs.readdirSync(folder, { recursive: true }).filter((name) => fs.statSync(path.join(folder, name)).isFile()).sort();
}

// The program with a set-up restaurant, signed in as its administrator.
async function signedIn(home) {
  const app = await startDesktop({ home, build, extraEnv: { XDG_CONFIG_HOME: path.join(home, '.config') } });
  await app.executeScript(`while (typeof databaseReady !== 'boolean' || !databaseReady) await new Promise((r) => setTimeout(r, 50));
    await window.desktopBridge.invoke('desktop_request', { path: '/api/database', method: 'PUT',
      body: JSON.stringify({ data: arguments[0], operation: 'import' }) });
    location.reload();`, seedState()).catch(() => null);
  await sleep(1500);
  await app.executeScript(`while (typeof databaseReady !== 'boolean' || !databaseReady) await new Promise((r) => setTimeout(r, 50));
    startUserSession(db.users.find((user) => user.role === 'admin'));
    switchView('settings');`);
  return app;
}

// Starts the export in `language` and answers the save dialog it opens with `keys`.
async function exportAnswering(app, language, keys) {
  const before = await visibleWindows();
  await app.executeScript(`previewAppLanguage(arguments[0]);
    document.getElementById('toast-container').innerHTML = '';
    setTimeout(() => exportBackup(), 300);`, language);
  const dialog = await newDialog(`the ${language} save dialog`, before);
  assert.match(dialog.props, new RegExp(`_NET_WM_NAME\\(UTF8_STRING\\) = "${TITLES[language]}"`), language);
  await x('xdotool', 'windowactivate', '--sync', dialog.id);
  await sleep(300);
  await screenshot(`backup-save-dialog-${language}`);
  for (const step of keys) {
    if (step.type) await x('xdotool', 'type', '--delay', '20', step.type);
    else await x('xdotool', 'key', '--clearmodifiers', step.key);
  }
  await waitFor('the dialog to close', async () => !(await visibleWindows()).includes(dialog.id));
}

// With SORVEL_SCREENSHOTS set to a folder, the screen is kept there at the named moments, to be looked at.
async function screenshot(name) {
  if (process.env.SORVEL_SCREENSHOTS) await run('import', ['-window', 'root', path.join(process.env.SORVEL_SCREENSHOTS, `${name}.png`)]);
}

const toasts = (app) => app.executeScript(`return [...document.querySelectorAll('#toast-container > div')]
  .map((toast) => toast.textContent.replace(/\\s+/g, ' ').trim());`);

test('the export is saved where the save dialog says; a cancel saves nothing; a failed write says why', async () => {
  const home = path.join(temporary, 'home');
  const documents = path.join(home, 'Documents');
  const chosen = path.join(temporary, 'chosen');
  for (const folder of [documents, path.join(home, 'Downloads'), path.join(home, '.config'), chosen]) fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(home, '.config', 'user-dirs.dirs'),
    'XDG_DOCUMENTS_DIR="$HOME/Documents"\nXDG_DOWNLOAD_DIR="$HOME/Downloads"\n');
  const app = await signedIn(home);
  try {
    const exported = () => app.executeScript('return JSON.stringify(db, null, 2);');
    const name = `sorvel_dorovavi_backup_${new Date().toISOString().slice(0, 10)}.json`;
    const homeBefore = filesBelow(home).filter((file) => !file.startsWith('.'));

    // The offered name in the documents folder, accepted as offered.
    await exportAnswering(app, 'ar', [{ key: 'Return' }]);
    const offered = path.join(documents, name);
    await waitFor('the file in the documents folder', () => fs.existsSync(offered) && fs.statSync(offered).size > 0);
    await sleep(500);
    assert.equal(fs.readFileSync(offered, 'utf8'), await exported());

    // Another place, typed into the dialog, in French.
    const typed = path.join(chosen, 'copie.json');
    await exportAnswering(app, 'fr', [{ key: 'ctrl+a' }, { type: typed }, { key: 'Return' }]);
    await waitFor('the file where it was typed', () => fs.existsSync(typed) && fs.statSync(typed).size > 0);
    await sleep(500);
    assert.equal(fs.readFileSync(typed, 'utf8'), await exported());

    // Cancelled: nothing new anywhere, and no failure told.
    await exportAnswering(app, 'ar', [{ key: 'Escape' }]);
    await sleep(1500);
    assert.deepEqual(filesBelow(chosen), ['copie.json']);
    assert.deepEqual(filesBelow(home).filter((file) => !file.startsWith('.')), [...homeBefore, path.join('Documents', name)].sort());
    assert.ok(!(await toasts(app)).some((text) => text.includes(SAVE_FAILED)));

    // A place that cannot hold a file: the page says so with the system's reason, in its language.
    const refused = '/proc/sorvel "quote" \\ backup.json';
    for (const [language, prefix] of [['ar', SAVE_FAILED], ['fr', 'Impossible d’enregistrer le fichier de sauvegarde :']]) {
      await exportAnswering(app, language, [{ key: 'ctrl+a' }, { type: refused }, { key: 'Return' }]);
      const told = await waitFor(`the ${language} failure`, async () => (await toasts(app)).find((text) => text.startsWith(prefix)));
      // The system's reason names the place.
      assert.ok(told.startsWith(`${prefix} ${refused}: `) && told.length > prefix.length + refused.length + 5, told);
      await screenshot(`backup-save-failed-${language}`);
    }
    assert.ok(!fs.existsSync('/proc/sorvel "quote" \\ backup.json'));
  } finally {
    await app.close();
  }
});

// The page's file inputs: the system's open dialog, titled in the page's
// language like the save dialog. A page under WebDriver never opens it (WebKit
// answers its file inputs itself), so the program runs on its own and is
// clicked where the same screens put each control under WebDriver; the file
// chosen there becomes the logo the receipt screen saves.
test('the file-open dialog of the logo is titled in the page\'s language and hands the chosen file to the page', async () => {
  const home = path.join(temporary, 'open-home');
  fs.mkdirSync(home, { recursive: true });
  const logo = path.join(temporary, 'logo.png');
  fs.writeFileSync(logo, Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64'));
  const seed = seedState({ settings: { language: 'fr' } });
  const admin = seed.users.find((user) => user.role === 'admin');
  // The controls clicked in turn: the administrator, the PIN, the quick navigation, the receipt screen, the logo's upload.
  const controls = [`#login-user-${admin.id}`, ...[...admin.pin].map((digit) => `#login-screen [onclick="enterPin('${digit}')"]`),
    '[onclick="openQuickNav()"]', '#modal-content [onclick*="receipt"]', '[onclick*="rc-logo-file"]'];
  const automated = await startDesktop({ home, build });
  let places;
  try {
    await automated.executeScript(`while (typeof databaseReady !== 'boolean' || !databaseReady) await new Promise((r) => setTimeout(r, 50));
      await window.desktopBridge.invoke('desktop_request', { path: '/api/database', method: 'PUT',
        body: JSON.stringify({ data: arguments[0], operation: 'import' }) });
      location.reload();`, seed).catch(() => null);
    await sleep(1500);
    places = await automated.executeScript(`while (typeof databaseReady !== 'boolean' || !databaseReady) await new Promise((r) => setTimeout(r, 50));
      const places = [];
      for (const [index, selector] of arguments[0].entries()) {
        await new Promise((r) => setTimeout(r, 300));
        const control = document.querySelector(selector);
        const box = control.getBoundingClientRect();
        places.push([Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)]);
        // The last one opens the dialog, which a page under WebDriver does not.
        if (index < arguments[0].length - 1) control.click();
      }
      // The save button once the screen is scrolled to its end.
      const screen = document.getElementById('view-receipt');
      screen.scrollTop = screen.scrollHeight;
      await new Promise((r) => setTimeout(r, 300));
      const box = document.querySelector('[onclick="saveReceiptSettings()"]').getBoundingClientRect();
      places.push([Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)]);
      return places;`, controls);
  } finally {
    await automated.close();
  }

  const env = { ...process.env, HOME: home };
  delete env.XDG_DATA_HOME;
  const child = spawnGroup(path.join(build, 'sorvel-dorovavi'), [], { env, stdio: ['ignore', 'ignore', 'ignore'] });
  try {
    const main = await waitFor('the main window', async () => (await x('xdotool', 'search', '--onlyvisible', '--pid', String(child.pid))
      .catch(() => '')).split('\n').filter(Boolean).pop());
    // The page's sign-in screen has no outward sign of being ready.
    await sleep(5000);
    const before = await visibleWindows();
    const save = places.pop();
    for (const [left, top] of places) {
      await x('xdotool', 'mousemove', '--window', main, String(left), String(top), 'click', '1');
      await sleep(700);
    }
    const dialog = await newDialog('the open dialog', before);
    assert.match(dialog.props, /_NET_WM_NAME\(UTF8_STRING\) = "Ouvrir un fichier"/);
    await x('xdotool', 'windowactivate', '--sync', dialog.id);
    await sleep(300);
    await screenshot('open-dialog-fr');
    await x('xdotool', 'key', '--clearmodifiers', 'ctrl+l');
    await x('xdotool', 'type', '--delay', '20', logo);
    await sleep(500);
    await x('xdotool', 'key', '--clearmodifiers', 'Return');
    await waitFor('the dialog to close', async () => !(await visibleWindows()).includes(dialog.id));
    // The chosen picture is the logo the receipt screen saves.
    await sleep(1000);
    await x('xdotool', 'mousemove', '--window', main, String(save[0]), String(save[1] - 200), 'click', '--repeat', '40', '5');
    await x('xdotool', 'mousemove', '--window', main, String(save[0]), String(save[1]), 'click', '1');
    await sleep(3000);
  } finally {
    // Its service too, as the folder is opened again at once; the save just made may still be on its way.
    await stopGroup(child, { killAfterMs: 60_000 });
  }
  const reopened = await startDesktop({ home, build });
  try {
    const saved = await reopened.executeScript(`while (typeof databaseReady !== 'boolean' || !databaseReady) await new Promise((r) => setTimeout(r, 50));
      return db.receipt ? db.receipt.logoImage : null;`);
    assert.match(String(saved), /^data:image\/png;base64,/);
  } finally {
    await reopened.close();
  }
});

test('a download from a frame of another origin or of a data address opens no dialog and saves nothing', async () => {
  const home = path.join(temporary, 'frame-home');
  fs.mkdirSync(home, { recursive: true });
  const app = await signedIn(home);
  try {
    const before = await visibleWindows();
    const homeBefore = filesBelow(home).filter((file) => !file.startsWith('.'));
    await app.executeScript(`const frame = document.createElement('iframe');
      frame.sandbox = 'allow-scripts allow-downloads';
      frame.srcdoc = '<a id="a" download="frame.json">x</a><script>const a = document.getElementById("a");'
        + 'a.href = URL.createObjectURL(new Blob(["{}"])); a.click();</' + 'script>';
      document.body.appendChild(frame);
      const link = document.createElement('a');
      link.href = 'data:application/json,{}';
      link.download = 'data.json';
      document.body.appendChild(link);
      link.click();`);
    await sleep(3000);
    assert.deepEqual(await visibleWindows(), before);
    assert.deepEqual(filesBelow(home).filter((file) => !file.startsWith('.')), homeBefore);
  } finally {
    await app.close();
  }
});
