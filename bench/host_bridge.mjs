// Round trip of a whole-state-sized payload through the page bridge of the
// real desktop program (automation build) and the real database service:
// a 5 MB state saved from the page (PUT), and read back (GET); and, for the
// bridge alone, a 5 MB argument that the host refuses at once.
// Run by hand under a display, after the build:
//   xvfb-run -a node bench/host_bridge.mjs [build]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { startDesktop } from '../tests/desktop/driver.mjs';

const build = path.resolve(process.argv[2] ?? 'build');
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'sorvel-bridge-bench-'));
const app = await startDesktop({ home, build });
try {
  const figures = await app.executeScript(`
    const call = (method, body) => window.desktopBridge.invoke('desktop_request', { path: '/api/database', method, body });
    const image = 'data:image/webp;base64,' + 'UklGRiQAAABXRUJQVlA4'.repeat(2048 * 5);
    const state = {
      setupPending: false,
      settings: { storeName: 'bench', currency: 'د.ج', language: 'ar', defaultDeliveryFee: 0 },
      users: [{ id: 'u1', name: 'المدير', role: 'admin', pin: '1234', active: true }],
      printers: [{ id: 'pr_cashier', name: 'الكاشير', station: 'cashier', systemPrinter: '' }],
      categories: [], addons: [], tables: [], drivers: [], currentShift: null, pastShifts: [], orders: [],
      products: Array.from({ length: 25 }, (_, i) => ({ id: 'p_' + i, name: 'منتج ' + i, categoryId: 'cat_1',
        printerId: 'pr_cashier', price: 100, cost: 50, stock: 5, trackStock: true, image, addonIds: [] })),
    };
    const body = JSON.stringify({ data: state, operation: 'save' });
    const rounds = 5, put = [], get = [];
    for (let i = 0; i < rounds; i++) {
      let t = performance.now();
      const saved = await call('PUT', body);
      put.push(performance.now() - t);
      if (saved.status !== 200) throw 'save refused: ' + JSON.stringify(saved.body);
      t = performance.now();
      const loaded = await call('GET', null);
      get.push(performance.now() - t);
      if (!loaded.body.data || loaded.body.data.products.length !== 25) throw 'state not read back';
    }
    const refused = [];
    const longText = 'x'.repeat(body.length);
    for (let i = 0; i < rounds; i++) {
      const t = performance.now();
      await window.desktopBridge.invoke('desktop_open_link', { url: longText }).catch(() => null);
      refused.push(performance.now() - t);
    }
    const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    return { bytes: body.length, putMs: median(put), getMs: median(get), refusedMs: median(refused) };`);
  console.log(`state of ${(figures.bytes / 1e6).toFixed(1)} MB through the bridge and the service:`);
  console.log(`  save (PUT, request carries the state): median ${figures.putMs.toFixed(0)} ms`);
  console.log(`  load (GET, reply carries the state):   median ${figures.getMs.toFixed(0)} ms`);
  console.log(`  bridge alone (same size, refused by the host): median ${figures.refusedMs.toFixed(0)} ms`);
} finally {
  await app.close();
  fs.rmSync(home, { recursive: true, force: true });
}
