// Time to the first cards of the orders log with a year of orders (36,000),
// in Chromium against the browser-mode server: opening the log, changing the
// filter, and drawing the next batch on scroll. Also the table map and the
// closing report over the same orders.
// Run by hand after `make build`: node bench/orders-log.mjs [orderCount]
import { randomUUID } from 'node:crypto';
import { startServer, launchBrowser, openPage, signIn, seedState } from '../tests/e2e/harness.mjs';

const ORDER_COUNT = Number(process.argv[2]) || 36000;
const RUNS = 7;

function generateOrders(count) {
  const modes = ['takeaway', 'takeaway', 'delivery', 'dinein'];
  return Array.from({ length: count }, (_, i) => {
    const mode = modes[i % modes.length];
    const items = [1, 2].map((qty) => ({ productId: 'p_burger', name: `منتج رقم ${i % 200}`, price: 500, cost: 300, qty,
      printerId: 'pr_grill', note: i % 5 === 0 ? 'بدون بصل' : '', addons: [{ id: 'a_cheese', name: 'جبن إضافي', price: 50 }] }));
    const subtotal = 1650;
    const fee = mode === 'delivery' ? 200 : 0;
    const extra = mode === 'dinein'
      ? { tableId: 't_1', tableName: 'طاولة 1', paidAt: new Date(1.7e12 + i * 60000).toISOString() }
      : { driverId: null, driverName: mode === 'delivery' ? 'سائق' : null, zoneId: null, zoneName: null, customerPhone: '', customerAddress: '' };
    return { id: `ORD-${randomUUID()}`, shiftId: `sh_${Math.floor((count - i) / 100)}`, date: new Date(1.7e12 + (count - i) * 60000).toISOString(),
      mode, status: 'paid', items, subtotal, deliveryFee: fee, totalCost: 900, total: subtotal + fee, createdBy: 'المدير', ...extra };
  });
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// Milliseconds from the call to its return (script) and to the frame after
// the next paint (screen).
function timeInPage(page, action) {
  return page.evaluate(async (source) => {
    const start = performance.now();
    // eslint-disable-next-line no-new-func
    new Function(source)();
    const script = performance.now() - start;
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    return { script, screen: performance.now() - start };
  }, action);
}

const orders = generateOrders(ORDER_COUNT);
const seed = seedState({
  orders,
  tables: Array.from({ length: 30 }, (_, i) => ({ id: `t_${i}`, name: `طاولة ${i}`, seats: 4,
    status: i % 2 ? 'occupied' : 'free', currentOrderId: i % 2 ? orders[(i * 997) % orders.length].id : null })),
  pastShifts: [{ id: 'sh_5', isOpen: false, openedAt: '2026-01-01T08:00:00.000Z', openingBalance: 0, movements: [], actualCash: 0 }],
});
// On a loaded machine the server sometimes drops the large seeding upload
// (EPIPE on the client); a fresh server and a second try get it through.
async function seededServer(attempts = 3) {
  for (let attempt = 1; ; attempt += 1) {
    try {
      return await startServer({ seed });
    } catch (error) {
      if (attempt >= attempts) throw error;
      console.error(`seeding failed (${error.cause ? error.cause.code : error.message}); retrying`);
    }
  }
}
const server = await seededServer();
const browser = await launchBrowser();
try {
  const { page } = await openPage(browser, server);
  await signIn(page, 'المدير', '1234');
  await page.waitForSelector('#main-app:not(.hidden)');
  const showAll = "document.getElementById('orders-filter-type').value = 'all'; switchView('orders')";
  // [label, untimed preparation, timed action]
  const cases = [
    ['open the orders log (all)', "switchView('dashboard')", "switchView('orders')"],
    ['change the filter to dine-in', showAll, "document.getElementById('orders-filter-type').value = 'dinein'; renderOrdersList()"],
    ['scroll: next batch', showAll, "const s = document.getElementById('view-orders'); s.scrollTop = s.scrollHeight; fillOrdersList()"],
    ['open the table map', "switchView('dashboard')", "switchView('tables')"],
    ['build the closing report', '', 'shiftReportHtml(db.pastShifts[0])'],
  ];
  console.log(`orders: ${ORDER_COUNT}; median (max) of ${RUNS} runs; script = until the call returns, screen = until the next painted frame`);
  for (const [label, prepare, action] of cases) {
    const runs = [];
    for (let run = 0; run < RUNS; run += 1) {
      if (prepare) await page.evaluate(prepare);
      runs.push(await timeInPage(page, action));
    }
    const cards = await page.$$eval('#orders-list-container .order-card', (list) => list.length);
    const figure = (key) => {
      const values = runs.map((entry) => entry[key]);
      return `${median(values).toFixed(1).padStart(7)} (${Math.max(...values).toFixed(1)}) ms`;
    };
    console.log(`${label.padEnd(30)} script ${figure('script')}   screen ${figure('screen')}   ${cards} cards drawn`);
  }
} finally {
  await browser.close();
  await server.stop();
}
