// The page's own save, transactional change and load of a year of orders
// through the real desktop program (automation build) and the real database
// service, side by side with the page's own JSON.stringify of the same state;
// for the script message bridge alone, a message of the same size that the
// host refuses at once; start-up of the program to its painted sign-in screen
// with that state stored, against a bare better-sqlite3 read of the stored
// text and the page's JSON.parse of it; and the resident memory of the host
// process (and of the web and service processes beside it) after loading and
// after ten saves, against the state's size. desktop_request is timed each
// way the page can send it: over the page transport, as bytes over the
// application's origin (the route the bridge used before) and as script
// messages. The goals are printed as ratios beside their baselines measured
// in the same run: the service's own save of the same line, the web
// process after ten rounds of the page's stringify alone, the host with an
// empty state, and browser mode (bench/browser-mode.mjs) on the same state.
// Run by hand under a display, after the build:
//   xvfb-run -a node bench/host_bridge.mjs [build] [order counts...]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { execFile } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

import { programWithoutTransport, startDesktop } from '../tests/desktop/driver.mjs';
import { Database, requestLine } from '../tests/service/service-process.mjs';
import { startService } from './service-client.mjs';
import { YEAR_OF_ORDERS, generateState, median } from './realistic-state.mjs';

const build = path.resolve(process.argv[2] ?? 'build');
const orderCounts = process.argv.length > 3 ? process.argv.slice(3).map(Number) : [300, YEAR_OF_ORDERS];
const rounds = 3;
// The generator runs inside the page, so the state is never sent through the driver.
const generator = fs.readFileSync(fileURLToPath(new URL('./realistic-state.mjs', import.meta.url)), 'utf8')
  .replace(/^export /gm, '');

const WAIT_FOR_DATABASE = `
  const deadline = Date.now() + 120000;
  while (!databaseReady) {
    if (Date.now() > deadline) throw 'the page did not reach its database';
    await new Promise((resolve) => setTimeout(resolve, 20));
  }`;

// The host is the program the driver started with this home; the others are its children.
function processesOf(homeFolder) {
  const read = (pid, file) => { try { return fs.readFileSync(`/proc/${pid}/${file}`, 'utf8'); } catch { return ''; } };
  const all = fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name));
  const host = all.find((pid) => read(pid, 'cmdline').startsWith(path.join(build, 'sorvel-dorovavi-automation')) &&
    read(pid, 'environ').split('\0').includes(`HOME=${homeFolder}`));
  if (!host) throw new Error('the program is not running');
  const parentOf = (pid) => { const stat = read(pid, 'stat'); return stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]; };
  const descendants = (pid) => all.filter((child) => parentOf(child) === pid).flatMap((child) => [child, ...descendants(child)]);
  const named = { host };
  for (const pid of descendants(host)) {
    const name = path.basename(read(pid, 'cmdline').split('\0')[0]);
    if (/WebKitWebProcess/.test(name)) named.web = pid;
    else if (/WebKitNetworkProcess/.test(name)) named.network = pid;
    else if (name === 'node') named.service = pid;
  }
  return named;
}

function memoryOf(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const kb = (key) => Number(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(status)?.[1] ?? NaN);
  return { rss: kb('VmRSS') * 1024, hwm: kb('VmHWM') * 1024, anonymous: kb('RssAnon') * 1024 };
}

const mb = (bytes) => `${(bytes / 1e6).toFixed(0)} MB`;

// The service's own save of the page's save line for this state, on a database of its own.
async function serviceSave(orderCount, folder) {
  const state = generateState(orderCount);
  const service = startService(path.join(folder, 'service-alone.sqlite'));
  const times = [];
  try {
    for (let i = 0; i < rounds; i++) {
      state.orders[i % state.orders.length].total += 1;
      const line = Buffer.from(requestLine('PUT', `{"data":${JSON.stringify(state)},"operation":"save"}`));
      const started = performance.now();
      service.write(line);
      const { at, line: answer } = await service.next();
      if (JSON.parse(answer.toString('utf8')).status !== 200) throw new Error('the service refused the save');
      times.push(at - started);
    }
  } finally {
    await service.endInput();
  }
  return median(times);
}

// Browser mode's figures for the same state, from its own benchmark run beside this one.
async function browserMode(orderCount) {
  const script = fileURLToPath(new URL('./browser-mode.mjs', import.meta.url));
  try {
    const { stdout } = await promisify(execFile)(process.execPath, [script, build, String(orderCount)],
      { maxBuffer: 1 << 20, timeout: 900000 });
    const figure = (label) => Number(new RegExp(`${label}[^:]*:\\s+(\\d+) ms`).exec(stdout)?.[1] ?? NaN);
    return { save: figure('saveDB'), commit: figure('commitDatabaseChange'), startup: figure('reload to sign-in') };
  } catch (error) {
    console.log(`  (browser mode did not run: ${String(error.stderr || error.message).trim().slice(-500)})`);
    return { save: NaN, commit: NaN, startup: NaN };
  }
}

// Runs in the page, before timing desktop_request with the page's state.
const TIMED = `const time = async (work) => { const t = performance.now(); await work(); return performance.now() - t; };
  const bridge = window.desktopBridge;
  const body = '{"data":' + JSON.stringify(db) + ',"operation":"save"}';`;

async function measure(orderCount) {
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'sorvel-bridge-bench-'));
const databaseFile = path.join(home, '.local', 'share', 'com.sorvelteam.dorovavi', 'sorvel-dorovavi.sqlite');
try {
  // 1. Save, change and load through the running program; the state stays stored for the start-up below.
  let app = await startDesktop({ home, build });
  let figures;
  try {
    // In several scripts: each must end within the driver's time-out on a busy machine.
    await app.executeScript(WAIT_FOR_DATABASE);
    const emptyHost = memoryOf(processesOf(home).host);
    const characters = await app.executeScript(`
      ${generator}
      db = generateState(${orderCount});
      return [JSON.stringify(db).length, new TextEncoder().encode(JSON.stringify(db)).length];`);
    const page = { own: [], parse: [], save: [], commit: [], load: [] };
    for (let i = 0; i < rounds; i++) {
      const round = await app.executeScript(`
        const time = async (work) => { const t = performance.now(); const out = await work(); return [performance.now() - t, out]; };
        const [own, text] = await time(() => JSON.stringify(db));
        const [parse] = await time(() => JSON.parse(text));
        const [save, saved] = await time(() => saveDB());
        if (saved !== true) throw 'save refused';
        const [commit, changed] = await time(() => commitDatabaseChange(() => { db.orders[${i}].total += 1; }));
        if (changed !== true) throw 'change refused';
        const [load, loaded] = await time(async () => (await applicationFetch(DATABASE_PATH, { method: 'GET' })).json());
        if (!loaded.data || loaded.data.orders.length !== ${orderCount}) throw 'state not read back';
        return { own, parse, save, commit, load };`);
      for (const [key, ms] of Object.entries(round)) page[key].push(ms);
    }
    figures = { characters: characters[0], bytes: characters[1], emptyHost };
    for (const [key, list] of Object.entries(page)) figures[key] = median(list);
    // The same save and load of the command over the page transport and as
    // script messages; as bytes over the origin below.
    const both = { transportSave: [], messageSave: [], transportLoad: [], messageLoad: [], refused: [] };
    for (let i = 0; i < rounds; i++) {
      const round = await app.executeScript(`${TIMED}
        return {
          transportSave: await time(() => bridge.request(DATABASE_PATH, 'PUT', body)),
          messageSave: await time(() => bridge.invoke('desktop_request', { path: DATABASE_PATH, method: 'PUT', body })),
          transportLoad: await time(() => bridge.request(DATABASE_PATH, 'GET', null)),
          messageLoad: await time(() => bridge.invoke('desktop_request', { path: DATABASE_PATH, method: 'GET' })),
          refused: await time(() => bridge.invoke('desktop_open_link', { url: 'x'.repeat(body.length) }).catch(() => null)),
        };`);
      for (const [key, ms] of Object.entries(round)) both[key].push(ms);
    }
    for (const [key, list] of Object.entries(both)) figures[key] = median(list);
  } finally {
    await app.close();
  }

  // The same save and load as bytes over the origin: the bridge's way without
  // its web process extension, on the state stored above.
  app = await startDesktop({ home, binary: programWithoutTransport(build, path.join(home, 'without-transport')) });
  try {
    await app.executeScript(WAIT_FOR_DATABASE);
    const route = { routeSave: [], routeLoad: [] };
    for (let i = 0; i < rounds; i++) {
      const round = await app.executeScript(`${TIMED}
        return {
          routeSave: await time(() => bridge.request(DATABASE_PATH, 'PUT', body)),
          routeLoad: await time(() => bridge.request(DATABASE_PATH, 'GET', null)),
        };`);
      for (const [key, ms] of Object.entries(round)) route[key].push(ms);
    }
    for (const [key, list] of Object.entries(route)) figures[key] = median(list);
  } finally {
    await app.close();
  }

  // 2. The baseline of a start-up: the stored text read bare, then parsed by the page (above).
  const bareReads = [];
  for (let i = 0; i < rounds; i++) {
    const started = performance.now();
    const sqlite = new Database(databaseFile, { readonly: true });
    const text = sqlite.prepare('SELECT data FROM app_state WHERE id = 1').pluck().get();
    sqlite.close();
    bareReads.push(performance.now() - started);
    if (typeof text !== 'string' || text.length < figures.characters / 2) throw new Error('no stored state to read');
  }
  const bareRead = median(bareReads);

  // 3. Start-up with the state stored, then memory after loading and after ten saves.
  const launched = Date.now();
  app = await startDesktop({ home, build });
  try {
    // The page's own clock: from its navigation to the first frame with the sign-in screen shown.
    const startup = await app.executeScript(`
      const screen = () => document.getElementById('login-screen');
      const shown = () => screen() && !screen().classList.contains('hidden');
      const late = shown();
      const deadline = Date.now() + 120000;
      while (!shown()) {
        if (Date.now() > deadline) throw 'the sign-in screen did not open';
        await new Promise((resolve) => requestAnimationFrame(resolve));
      }
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      return { page: performance.now(), painted: performance.timeOrigin + performance.now(), late };`);
    const processes = processesOf(home);
    const afterLoad = memoryOf(processes.host);
    // The baseline of the web process: the same ten rounds of the page's stringify alone.
    await app.executeScript(`
      ${WAIT_FOR_DATABASE}
      for (let i = 0; i < 10; i++) {
        db.orders[i].total += 1;
        if (JSON.stringify(db).length === 0) throw 'nothing written';
        await new Promise((resolve) => setTimeout(resolve, 0));
      }`);
    const webAfterStringify = memoryOf(processes.web);
    await app.executeScript(`
      for (let i = 0; i < 10; i++) {
        db.orders[i].total += 1;
        if (await saveDB() !== true) throw 'save refused';
      }`);
    const afterSaves = Object.fromEntries(Object.entries(processes).map(([name, pid]) => [name, memoryOf(pid)]));
    // What WebKit's allocator keeps for a while after a save goes back within seconds.
    await new Promise((resolve) => setTimeout(resolve, 5000));
    const settled = memoryOf(processes.host);

    const ratio = (ms) => `${ms.toFixed(0)} ms (${(ms / figures.own).toFixed(1)}x)`;
    const baseline = bareRead + figures.parse;
    const size = figures.bytes;
    console.log(`${orderCount} orders, state of ${(figures.characters / 1e6).toFixed(1)} M characters ` +
      `(${mb(size)} as UTF-8), desktop program, medians of ${rounds}:`);
    console.log(`  the page's own JSON.stringify of the state: ${figures.own.toFixed(0)} ms`);
    console.log(`  saveDB, start to answered:                  ${ratio(figures.save)}`);
    console.log(`  commitDatabaseChange:                       ${ratio(figures.commit)}`);
    console.log(`  load (GET read as the page reads it):       ${ratio(figures.load)}`);
    console.log('desktop_request with the same state, answer parsed, over the page transport | ' +
      'as bytes over the origin | as script messages:');
    console.log(`  save: ${figures.transportSave.toFixed(0)} ms | ${figures.routeSave.toFixed(0)} ms | ` +
      `${figures.messageSave.toFixed(0)} ms`);
    console.log(`  load: ${figures.transportLoad.toFixed(0)} ms | ${figures.routeLoad.toFixed(0)} ms | ` +
      `${figures.messageLoad.toFixed(0)} ms`);
    console.log(`  script message bridge alone (same size, refused by host): ${figures.refused.toFixed(0)} ms`);
    console.log(`start-up to the painted sign-in screen, against a bare read (${bareRead.toFixed(0)} ms) ` +
      `+ the page's JSON.parse (${figures.parse.toFixed(0)} ms) = ${baseline.toFixed(0)} ms:`);
    const late = startup.late ? ' (already shown when the driver connected: at most)' : '';
    console.log(`  from the page's navigation:                 ${startup.page.toFixed(0)} ms ` +
      `(${(startup.page / baseline).toFixed(1)}x)${late}`);
    console.log(`  from the launch (WebDriver start included): ${(startup.painted - launched).toFixed(0)} ms ` +
      `(${((startup.painted - launched) / baseline).toFixed(1)}x)${late}`);
    console.log(`resident memory against the state's ${mb(size)}:`);
    console.log(`  host after loading:     VmRSS ${mb(afterLoad.rss)} (${(afterLoad.rss / size).toFixed(1)}x), ` +
      `VmHWM ${mb(afterLoad.hwm)} (${(afterLoad.hwm / size).toFixed(1)}x), RssAnon ${mb(afterLoad.anonymous)}`);
    for (const [name, memory] of Object.entries(afterSaves)) {
      console.log(`  ${`${name} after ten saves:`.padEnd(23)} VmRSS ${mb(memory.rss)} (${(memory.rss / size).toFixed(1)}x), ` +
        `VmHWM ${mb(memory.hwm)} (${(memory.hwm / size).toFixed(1)}x), RssAnon ${mb(memory.anonymous)}`);
    }
    console.log(`  host 5 s after those:  VmRSS ${mb(settled.rss)} (${(settled.rss / size).toFixed(1)}x), ` +
      `RssAnon ${mb(settled.anonymous)}`);
    await app.close();

    // The goals, each against its baseline from this run.
    const alone = await serviceSave(orderCount, home);
    const browser = await browserMode(orderCount);
    const goal = (what, value, base, limit) => console.log(`  ${what.padEnd(58)} ${value.toFixed(0)} against ` +
      `${base.toFixed(0)}: ${(value / base).toFixed(2)}x (goal ${limit})`);
    console.log(`goals (the service's own save of the same line: ${alone.toFixed(0)} ms):`);
    goal('saveDB / (stringify + the service\'s save), ms', figures.save, figures.own + alone, '<= 1.25x');
    goal('commitDatabaseChange / (two stringifies + the service\'s save), ms', figures.commit,
      2 * figures.own + alone, '<= 1.25x');
    goal('start-up from navigation / (bare read + parse), ms', startup.page, baseline, '<= 2x at 36,000 orders');
    goal('saveDB, desktop / browser mode, ms', figures.save, browser.save, '<= 1x');
    goal('commitDatabaseChange, desktop / browser mode, ms', figures.commit, browser.commit, '<= 1x');
    goal('start-up, desktop / browser mode reload, ms', startup.page, browser.startup, '<= 1x');
    const webLimit = webAfterStringify.rss + 2 * size, hostLimit = figures.emptyHost.rss + 2 * size;
    console.log(`  web after ten saves: VmRSS ${mb(afterSaves.web.rss)} against ten stringify rounds ` +
      `${mb(webAfterStringify.rss)} + 2x state = ${mb(webLimit)} (goal: within)`);
    console.log(`  host after ten saves: VmRSS ${mb(afterSaves.host.rss)} against empty state ` +
      `${mb(figures.emptyHost.rss)} + 2x state = ${mb(hostLimit)} (goal: within)`);
  } finally {
    await app.close();
  }
} finally {
  fs.rmSync(home, { recursive: true, force: true });
}
}

for (const orderCount of orderCounts) await measure(orderCount);
