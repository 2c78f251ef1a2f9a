// Opening every screen at 0 orders, signed in as the administrator: the time
// from the navigation call to the painted frame, split into "draw" (the call
// itself: the screen's render functions and translation) and "paint" (from
// there to the second animation frame, so the first frame was laid out,
// painted and shown). Medians of several visits, in the desktop program
// (WebKitGTK, under the caller's X display) and in Chromium against the
// browser-mode server, side by side.
// Run by hand after the build, under a display:
//   xvfb-run -a node bench/screens.mjs [build] [rounds] [--lang fr] [--only pos,users] [--desktop-only]
//     [--css "<extra rules>"] [--env NAME=value,...] [--compare <other sorvel-dorovavi-automation>]
// --css adds a style sheet to both pages before measuring, to weigh one
// style rule at a time (e.g. --css ".glass-panel{backdrop-filter:none}").
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { startDesktop } from '../tests/desktop/driver.mjs';
import { startServer, launchBrowser, seedState } from '../tests/e2e/harness.mjs';
import { takeOption, takeSwitch } from './arguments.mjs';

const args = process.argv.slice(2);
const option = (name) => takeOption(args, name);
const extraCss = option('--css') ?? '';
const language = option('--lang') ?? 'ar';
const only = option('--only');
// NAME=value pairs for the desktop program's environment (e.g. WebKit's debugging switches).
const desktopEnv = Object.fromEntries((option('--env') ?? '').split(',').filter(Boolean).map((pair) => pair.split('=')));
// Another build of the desktop program (automation kind) measured in the same run, e.g. the last release.
const compareBinary = option('--compare');
const desktopOnly = takeSwitch(args, '--desktop-only');
const build = path.resolve(args[0] ?? 'build');
const rounds = Number(args[1] ?? 5);
const WIDTH = 1280;
const HEIGHT = 1024;

const seed = seedState({ settings: { language } });

// Runs in the page: visits every screen `rounds` times after one visit to
// warm up, and answers the medians per screen.
async function measureScreens({ rounds, css, only }) {
  const deadline = Date.now() + 30000;
  while (typeof databaseReady !== 'boolean' || !databaseReady) {
    if (Date.now() > deadline) throw new Error('the page did not reach its database');
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  if (css) {
    const style = document.createElement('style');
    style.textContent = css;
    document.head.appendChild(style);
  }
  const admin = db.users.find((user) => user.role === 'admin');
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  if (!currentUser) startUserSession(admin);
  await frame();
  let names = ['signin', ...NAV_ITEMS.map((item) => item.view)];
  if (only) names = names.filter((name) => only.split(',').includes(name));
  const draws = {};
  const layouts = {};
  const paints = {};
  const firsts = {};
  for (const name of names) {
    draws[name] = [];
    layouts[name] = [];
    paints[name] = [];
  }
  for (let round = 0; round <= rounds; round += 1) {
    for (const name of names) {
      const start = performance.now();
      if (name === 'signin') logout();
      else switchView(name);
      const drawn = performance.now();
      // Style and layout forced here are the share of the paint time the page's markup and rules cost.
      void document.body.offsetHeight;
      const laidOut = performance.now();
      await frame();
      const painted = performance.now();
      if (round === 0) firsts[name] = painted - start;
      else {
        draws[name].push(drawn - start);
        layouts[name].push(laidOut - drawn);
        paints[name].push(painted - drawn);
      }
      if (name === 'signin') {
        startUserSession(admin);
        await frame();
      }
    }
  }
  const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
  return names.map((name) => ({
    name, draw: median(draws[name]), layout: median(layouts[name]), paint: median(paints[name]), first: firsts[name],
  }));
}

const pageCall = `return await (${measureScreens.toString()})(arguments[0]);`;
const settings = { rounds, css: extraCss, only };

async function inDesktop(binary) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'sorvel-screens-bench-'));
  const app = await startDesktop({ home, build, binary, extraEnv: desktopEnv });
  try {
    await app.executeScript(`while (typeof databaseReady !== 'boolean' || !databaseReady) await new Promise((r) => setTimeout(r, 50));
      await window.desktopBridge.invoke('desktop_request', { path: '/api/database', method: 'PUT',
        body: JSON.stringify({ data: arguments[0], operation: 'import' }) });
      location.reload();`, seed).catch(() => null);
    await new Promise((resolve) => setTimeout(resolve, 1500));
    const size = await app.executeScript('return [innerWidth, innerHeight];');
    return { size, rows: await app.executeScript(pageCall, settings) };
  } finally {
    await app.close();
    fs.rmSync(home, { recursive: true, force: true });
  }
}

async function inChromium() {
  const server = await startServer({ seed });
  const browser = await launchBrowser();
  try {
    const context = await browser.newContext({ viewport: { width: WIDTH, height: HEIGHT } });
    const page = await context.newPage();
    await page.goto(server.url);
    return { size: [WIDTH, HEIGHT], rows: await page.evaluate(`(${measureScreens.toString()})(${JSON.stringify(settings)})`) };
  } finally {
    await browser.close();
    await server.stop();
  }
}

const runs = [{ label: 'desktop program', ...await inDesktop() }];
if (compareBinary) runs.push({ label: `desktop: ${path.basename(compareBinary)}`, ...await inDesktop(path.resolve(compareBinary)) });
if (!desktopOnly) runs.push({ label: 'Chromium', ...await inChromium() });
const cell = (value) => (value === undefined || Number.isNaN(value) ? '-' : value.toFixed(1)).padStart(7);
console.log(`0 orders, ${language}, medians of ${rounds} visits after a first one; `
  + runs.map((run) => `${run.label} ${run.size.join('x')}`).join(', ') + '; "layout" is the share of "paint" spent in style and layout'
  + (extraCss ? `\nextra style: ${extraCss}` : '') + (Object.keys(desktopEnv).length ? `\ndesktop environment: ${JSON.stringify(desktopEnv)}` : ''));
const heads = ['draw', 'layout', 'paint', 'total', 'first'];
const width = heads.length * 8 - 1;
console.log(`${''.padEnd(10)} | ${runs.map((run) => run.label.slice(0, width).padEnd(width)).join(' | ')}`);
console.log(`${'screen'.padEnd(10)} | ${runs.map(() => heads.map((head) => head.padStart(7)).join(' ')).join(' | ')}`);
const cells = (row) => [row.draw, row.layout, row.paint, row.draw + row.paint, row.first].map(cell).join(' ');
let worst = { name: '', total: 0 };
for (const row of runs[0].rows) {
  const total = row.draw + row.paint;
  if (total > worst.total) worst = { name: row.name, total };
  const line = runs.map((run) => cells(run.rows.find((candidate) => candidate.name === row.name) ?? {}));
  console.log(`${row.name.padEnd(10)} | ${line.join(' | ')}`);
}
console.log(`slowest in the desktop program: ${worst.name}, ${worst.total.toFixed(1)} ms (goal: 100 ms)`);
