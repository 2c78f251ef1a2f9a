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

// Milliseconds from the call to the frame after the next paint.
function timeInPage(page, action) {
  return page.evaluate(async (source) => {
    const start = performance.now();
    // eslint-disable-next-line no-new-func
    new Function(source)();
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    return performance.now() - start;
  }, action);
}

const orders = generateOrders(ORDER_COUNT);
const seed = seedState({
  orders,
  tables: Array.from({ length: 30 }, (_, i) => ({ id: `t_${i}`, name: `طاولة ${i}`, seats: 4,
    status: i % 2 ? 'occupied' : 'free', currentOrderId: i % 2 ? orders[i * 997].id : null })),
  pastShifts: [{ id: 'sh_5', isOpen: false, openedAt: '2026-01-01T08:00:00.000Z', openingBalance: 0, movements: [], actualCash: 0 }],
});
const server = await startServer({ seed });
const browser = await launchBrowser();
try {
  const { page } = await openPage(browser, server);
  await signIn(page, 'المدير', '1234');
  await page.waitForSelector('#main-app:not(.hidden)');
  const cases = [
    ['open the orders log (all)', "switchView('dashboard'); switchView('orders')"],
    ['change the filter to dine-in', "document.getElementById('orders-filter-type').value = 'dinein'; renderOrdersList()"],
    ['scroll: next batch', "const s = document.getElementById('view-orders'); s.scrollTop = s.scrollHeight; fillOrdersList()"],
    ['open the table map', "switchView('tables')"],
    ['build the closing report', "shiftReportHtml(db.pastShifts[0])"],
  ];
  console.log(`orders: ${ORDER_COUNT}, median of ${RUNS} runs, to the next painted frame`);
  for (const [label, action] of cases) {
    const times = [];
    for (let run = 0; run < RUNS; run += 1) {
      if (label.startsWith('scroll')) await page.evaluate("document.getElementById('orders-filter-type').value = 'all'; switchView('orders')");
      if (label.startsWith('change')) await page.evaluate("document.getElementById('orders-filter-type').value = 'all'; switchView('orders')");
      times.push(await timeInPage(page, action));
    }
    const cards = await page.$$eval('#orders-list-container .order-card', (list) => list.length);
    console.log(`${label.padEnd(32)} ${median(times).toFixed(1).padStart(8)} ms   (max ${Math.max(...times).toFixed(1)} ms, ${cards} cards drawn)`);
  }
} finally {
  await browser.close();
  await server.stop();
}
