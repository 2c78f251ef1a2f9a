// Drawing time of the dashboard and of the sales statistics (today and all
// time) with a year of a busy counter, in Chromium against the browser-mode
// server. Run by hand after `make build`: node bench/dashboard-stats.mjs
import { randomUUID } from 'node:crypto';
import { startServer, launchBrowser, openPage, seedState, signIn } from '../tests/e2e/harness.mjs';

const ORDER_COUNT = 36_000;
const PRODUCT_COUNT = 200;
const RUNS = 15;
const MODES = ['takeaway', 'delivery', 'dinein'];

// About 100 orders a day for a year, newest first, ending now.
function generateState() {
  const products = Array.from({ length: PRODUCT_COUNT }, (_, i) => ({
    id: `p_${randomUUID()}`, name: `منتج رقم ${i}`, categoryId: '', printerId: '', price: 300 + i, cost: 150 + i,
    stock: i % 30, trackStock: true, image: '', addonIds: [],
  }));
  const now = Date.now();
  const orders = Array.from({ length: ORDER_COUNT }, (_, i) => {
    const items = [0, 1, 2].map((k) => {
      const product = products[(i * 7 + k * 13) % PRODUCT_COUNT];
      return { productId: product.id, name: product.name, price: product.price, cost: product.cost, qty: 1 + (k % 2),
        printerId: '', note: '', addons: k ? [] : [{ id: 'a_1', name: 'جبن إضافي', price: 50 }] };
    });
    const subtotal = items.reduce((sum, item) => sum + (item.price + (item.addons.length ? 50 : 0)) * item.qty, 0);
    const totalCost = items.reduce((sum, item) => sum + item.cost * item.qty, 0);
    const mode = MODES[i % 3];
    const fee = mode === 'delivery' ? 200 : 0;
    return { id: `ORD-${randomUUID()}`, shiftId: `sh_${Math.floor(i / 100)}`, date: new Date(now - i * 876_000).toISOString(),
      mode, status: i % 50 === 0 ? 'open' : 'paid', items, subtotal, deliveryFee: fee, totalCost, total: subtotal + fee,
      createdBy: 'المدير' };
  });
  return seedState({ products, orders, currentShift: { id: 'sh_0', isOpen: true }, pastShifts: [] });
}

const server = await startServer({ seed: generateState() });
const browser = await launchBrowser();
try {
  const { page } = await openPage(browser, server);
  await signIn(page, 'المدير', '1234');
  const results = await page.evaluate((runs) => {
    const time = (action) => {
      const times = [];
      for (let i = 0; i < runs; i += 1) {
        const start = performance.now();
        action();
        times.push(performance.now() - start);
      }
      times.sort((a, b) => a - b);
      return { median: times[Math.floor(runs / 2)], max: times[runs - 1] };
    };
    const period = document.getElementById('stats-period');
    return {
      orders: db.orders.length,
      'renderDashboard': time(() => renderDashboard()),
      'renderStats (today)': time(() => { period.value = 'today'; renderStats(); }),
      'renderStats (all time)': time(() => { period.value = 'all'; renderStats(); }),
      'switchView dashboard (with translation pass)': time(() => switchView('dashboard')),
      'switchView stats, all time (with translation pass)': time(() => { period.value = 'all'; switchView('stats'); }),
    };
  }, RUNS);
  console.log(`orders in the state: ${results.orders}, ${RUNS} runs each`);
  for (const [name, value] of Object.entries(results)) {
    if (typeof value === 'object') console.log(`${name.padEnd(52)} median ${value.median.toFixed(1)} ms   max ${value.max.toFixed(1)} ms`);
  }
} finally {
  await browser.close();
  await server.stop();
}
