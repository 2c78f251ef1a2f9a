// The page's own save, transactional change and load of a year of orders
// through the bridge of the real desktop program (automation build) and the
// real database service, side by side with the page's own JSON.stringify of
// the same state; and, for the bridge alone, a message of the same size that
// the host refuses at once.
// Run by hand under a display, after the build:
//   xvfb-run -a node bench/host_bridge.mjs [build] [order count]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { startDesktop } from '../tests/desktop/driver.mjs';
import { YEAR_OF_ORDERS } from './realistic-state.mjs';

const build = path.resolve(process.argv[2] ?? 'build');
const orderCount = Number(process.argv[3] ?? YEAR_OF_ORDERS);
// The generator runs inside the page, so the state is never sent through the driver.
const generator = fs.readFileSync(fileURLToPath(new URL('./realistic-state.mjs', import.meta.url)), 'utf8')
  .replace(/^export /gm, '');
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'sorvel-bridge-bench-'));
const app = await startDesktop({ home, build });
try {
  const figures = await app.executeScript(`
    ${generator}
    const deadline = Date.now() + 30000;
    while (!databaseReady) {
      if (Date.now() > deadline) throw 'the page did not reach its database';
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    db = generateState(${orderCount});
    const rounds = 3, own = [], save = [], commit = [], load = [], refused = [];
    const time = async (list, work) => { const t = performance.now(); const out = await work(); list.push(performance.now() - t); return out; };
    let bytes = 0;
    for (let i = 0; i < rounds; i++) {
      await time(own, () => { bytes = JSON.stringify(db).length; });
      if (await time(save, () => saveDB()) !== true) throw 'save refused';
      const changed = await time(commit, () => commitDatabaseChange(() => { db.orders[i].total += 1; }));
      if (changed !== true) throw 'change refused';
      const loaded = await time(load, async () => (await applicationFetch(DATABASE_PATH, { method: 'GET' })).json());
      if (!loaded.data || loaded.data.orders.length !== ${orderCount}) throw 'state not read back';
    }
    const longText = 'x'.repeat(bytes);
    for (let i = 0; i < rounds; i++) {
      await time(refused, () => window.desktopBridge.invoke('desktop_open_link', { url: longText }).catch(() => null));
    }
    return { bytes, own: median(own), save: median(save), commit: median(commit), load: median(load), refused: median(refused) };`);
  const ratio = (ms) => `${ms.toFixed(0)} ms (${(ms / figures.own).toFixed(1)}x)`;
  console.log(`${orderCount} orders, state of ${(figures.bytes / 1e6).toFixed(1)} M characters, desktop program, medians of 3:`);
  console.log(`  the page's own JSON.stringify of the state: ${figures.own.toFixed(0)} ms`);
  console.log(`  saveDB, start to answered:                  ${ratio(figures.save)}`);
  console.log(`  commitDatabaseChange:                       ${ratio(figures.commit)}`);
  console.log(`  load (GET read as the page reads it):       ${ratio(figures.load)}`);
  console.log(`  bridge alone (same size, refused by host):  ${figures.refused.toFixed(0)} ms`);
} finally {
  await app.close();
  fs.rmSync(home, { recursive: true, force: true });
}
