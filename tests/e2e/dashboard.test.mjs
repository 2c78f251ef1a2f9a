// Dashboard and sales statistics, in a browser whose clock and time zone are
// far from UTC: figures are checked against sums made here from the fixture.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, seedState, signIn } from './harness.mjs';
import { useBrowser, toastTexts } from './page-core-support.mjs';

const shared = useBrowser();

const HOUR = 3_600_000;
// Fixed offsets (no summer time) on both sides of Greenwich.
const ZONES = [
  { timezoneId: 'Pacific/Kiritimati', offset: 14, hour: 10 },
  { timezoneId: 'Pacific/Pago_Pago', offset: -11, hour: 20 },
];
const HOSTILE = '<img src=x onerror="window.__ran=1">';

// An ISO time `hours` after local midnight of the day of `now`, in a zone.
function localTime(now, offset, hours) {
  const local = new Date(now.getTime() + offset * HOUR);
  const midnight = Date.UTC(local.getUTCFullYear(), local.getUTCMonth(), local.getUTCDate()) - offset * HOUR;
  return new Date(midnight + hours * HOUR).toISOString();
}

function line(productId, name, price, cost, qty, addons = []) {
  return { productId, name, price, cost, qty, printerId: '', note: '', addons };
}

function order(id, date, mode, status, items, { fee = 0, shiftId = 'sh_1', extra = {} } = {}) {
  const subtotal = items.reduce((sum, item) => sum + (item.price + item.addons.reduce((s, a) => s + a.price, 0)) * item.qty, 0);
  const totalCost = items.reduce((sum, item) => sum + item.cost * item.qty, 0);
  return { id, shiftId, date, mode, status, items, subtotal, deliveryFee: fee, totalCost, total: subtotal + fee,
    createdBy: 'المدير', ...extra };
}

// Newest first; the local day of `now` in the zone begins between the
// fourth and fifth orders, and its UTC date is not the local date.
function fixtureOrders(now, offset) {
  const at = (hours) => localTime(now, offset, hours);
  return [
    order('ORD-open', at(8), 'dinein', 'open', [line('p_cola', 'كولا', 150, 60, 3)],
      { extra: { tableId: 't_1', tableName: '1' } }),
    order('ORD-fee', at(6), 'delivery', 'paid', [line('p_fries', 'بطاطا مقلية', 200, 80, 1)], { fee: 300 }),
    order('ORD-addon', at(3), 'takeaway', 'paid',
      [line('p_burger', 'برغر لحم', 500, 250, 2, [{ id: 'a_cheese', name: 'جبن إضافي', price: 50 }])]),
    // A product since deleted, sold under the same name: one entry with the burger.
    order('ORD-gone', at(0.25), 'dinein', 'paid', [line('p_gone', 'برغر لحم', 500, 300, 1), line('p_x', HOSTILE, 100, 10, 1)],
      { extra: { tableId: 't_2', tableName: '2', paidAt: at(7) } }),
    order('ORD-late', at(-0.25), 'takeaway', 'paid', [line('p_cola', 'كولا', 150, 60, 4)], { shiftId: 'sh_0' }),
    order('ORD-old', at(-50), 'delivery', 'paid', [line('p_fries', 'بطاطا مقلية', 200, 80, 2)], { fee: 100, shiftId: 'sh_0' }),
  ];
}

// The figures the screen should show, summed plainly from the orders.
function expectedStats(orders, now, offset, period) {
  const localDate = (time) => new Date(Date.parse(time) + offset * HOUR).toISOString().slice(0, 10);
  const today = localDate(now.toISOString());
  const counted = orders.filter((o) => o.status === 'paid' && (period === 'all' || localDate(o.date) === today));
  const products = new Map();
  const channels = { takeaway: [0, 0], dinein: [0, 0], delivery: [0, 0] };
  for (const o of counted) {
    channels[o.mode][0] += 1;
    channels[o.mode][1] += o.total;
    for (const item of o.items) {
      const unit = item.price + item.addons.reduce((s, a) => s + a.price, 0);
      const entry = products.get(item.name) || { name: item.name, qty: 0, revenue: 0, profit: 0 };
      entry.qty += item.qty;
      entry.revenue += unit * item.qty;
      entry.profit += (unit - item.cost) * item.qty;
      products.set(item.name, entry);
    }
  }
  const revenue = counted.reduce((s, o) => s + o.total, 0);
  const cost = counted.reduce((s, o) => s + o.totalCost, 0);
  const entries = [...products.values()];
  return {
    revenue, profit: revenue - cost, count: counted.length, average: counted.length ? revenue / counted.length : 0,
    selling: [...entries].sort((a, b) => b.qty - a.qty).slice(0, 5),
    profitable: [...entries].sort((a, b) => b.profit - a.profit).slice(0, 5),
    channels,
  };
}

// A page on `server`, signed in as the administrator, in `timezoneId` with its clock fixed at `now`.
async function openSignedIn(server, { timezoneId, now, user = ['المدير', '1234'] }) {
  const context = await shared.browser.newContext({ viewport: { width: 1280, height: 800 }, timezoneId });
  const page = await context.newPage();
  await page.clock.setFixedTime(now);
  await page.goto(server.url);
  await page.waitForSelector('#login-screen:not(.hidden)');
  assert.equal(await signIn(page, ...user), true);
  return { page, context };
}

async function withScreens(seed, zone, now, body, user) {
  const server = await startServer({ seed });
  const { page, context } = await openSignedIn(server, { ...zone, now, user });
  try {
    await body(page);
  } finally {
    await context.close();
    await server.stop();
  }
}

// Texts are compared with their runs of white space made one plain space.
const money = (page, amount) => page.evaluate((value) => formatMoney(value).replace(/\s+/g, ' '), amount);
const text = (page, selector) => page.$eval(selector, (element) => element.textContent.trim().replace(/\s+/g, ' '));

async function readStats(page) {
  return page.evaluate(() => {
    const clean = (element) => element.textContent.trim().replace(/\s+/g, ' ');
    const rows = (id) => [...document.querySelectorAll(`#${id} .stats-product`)].map((row) => ({
      name: row.querySelector('.stats-product-name').textContent,
      figure: clean(row.querySelector('.stats-product-figure')),
      width: Math.round(parseFloat(row.querySelector('.stats-bar').style.width) * 100) / 100,
    }));
    return {
      kpis: [...document.querySelectorAll('#stats-kpis .stats-kpi-value')].map(clean),
      selling: rows('top-selling-products'),
      profitable: rows('top-profitable-products'),
      sellingText: clean(document.getElementById('top-selling-products')),
      profitableText: clean(document.getElementById('top-profitable-products')),
      channels: [...document.querySelectorAll('#sales-by-channel .stats-channel')].map((card) => ({
        mode: card.dataset.mode,
        count: clean(card.querySelector('.stats-channel-count')),
        total: clean(card.querySelector('.stats-channel-total')),
      })),
    };
  });
}

async function expectedScreen(page, figures) {
  const width = (value, top) => Math.round(Math.min(100, Math.max(0, (value / (top > 0 ? top : 1)) * 100)) * 100) / 100;
  return {
    kpis: [await money(page, figures.revenue), await money(page, figures.profit), `${figures.count} طلب`,
      await money(page, figures.average)],
    selling: await Promise.all(figures.selling.map(async (entry) => ({
      name: entry.name, figure: `${entry.qty} وحدة (${await money(page, entry.revenue)})`,
      width: width(entry.qty, figures.selling[0].qty) }))),
    profitable: await Promise.all(figures.profitable.map(async (entry) => ({
      name: entry.name, figure: `+ ${await money(page, entry.profit)}`,
      width: width(entry.profit, figures.profitable[0].profit) }))),
    channels: await Promise.all(['takeaway', 'dinein', 'delivery'].map(async (mode) => ({
      mode, count: `${figures.channels[mode][0]} طلبات`, total: await money(page, figures.channels[mode][1]) }))),
  };
}

test('statistics count the paid orders of the local day, or of all time, in zones far from UTC', async () => {
  for (const zone of ZONES) {
    // At this local hour the UTC date is not the local date.
    const now = new Date(localTime(new Date('2026-03-10T12:00:00Z'), zone.offset, zone.hour));
    const orders = fixtureOrders(now, zone.offset);
    await withScreens(seedState({ orders }), zone, now, async (page) => {
      await page.evaluate(() => switchView('stats'));
      assert.equal(await page.$eval('#stats-period', (select) => select.value), 'today');
      for (const period of ['today', 'all']) {
        await page.selectOption('#stats-period', period);
        const { sellingText, profitableText, ...shown } = await readStats(page);
        const figures = expectedStats(orders, now, zone.offset, period);
        assert.deepEqual(shown, await expectedScreen(page, figures), `${zone.timezoneId} ${period}`);
      }
      // Today: the add-on line (2 × (500 + 50), cost 250) and the deleted product under the same name.
      await page.selectOption('#stats-period', 'today');
      const today = await readStats(page);
      assert.deepEqual(today.selling.map((row) => row.name), ['برغر لحم', 'بطاطا مقلية', HOSTILE]);
      assert.equal(today.selling[0].figure, `3 وحدة (${await money(page, 1600)})`);
      assert.equal(today.profitable[0].figure, `+ ${await money(page, 800)}`);
      // The delivery fee is revenue, not a product's.
      assert.equal(today.kpis[0], await money(page, 1100 + 500 + 600));
      assert.equal(await page.$$eval('#view-stats img', (images) => images.length), 0);
    });
  }
});

test('statistics with no paid order show zeros, the empty texts and all three channels', async () => {
  const zone = ZONES[0];
  const now = new Date('2026-03-10T05:00:00Z');
  const orders = [order('ORD-open', now.toISOString(), 'dinein', 'open', [line('p_cola', 'كولا', 150, 60, 1)])];
  await withScreens(seedState({ orders }), zone, now, async (page) => {
    await page.evaluate(() => switchView('stats'));
    const shown = await readStats(page);
    const zero = await money(page, 0);
    assert.deepEqual(shown.kpis, [zero, zero, '0 طلب', zero]);
    assert.equal(shown.sellingText, 'لا توجد بيانات مبيعات كافية');
    assert.equal(shown.profitableText, 'لا توجد بيانات أرباح كافية');
    assert.deepEqual(shown.channels.map((c) => [c.mode, c.count, c.total]),
      [['takeaway', '0 طلبات', zero], ['dinein', '0 طلبات', zero], ['delivery', '0 طلبات', zero]]);
  });
});

test('ties keep the newest names first and losses draw no bar', async () => {
  const zone = ZONES[1];
  const now = new Date('2026-03-10T05:00:00Z');
  const names = ['أ', 'ب', 'ج', 'د', 'ه', 'و'];
  const orders = [
    order('ORD-tie', now.toISOString(), 'takeaway', 'paid', names.map((name) => line('p_' + name, name, 100, 50, 1))),
    order('ORD-loss', new Date(now.getTime() - HOUR).toISOString(), 'takeaway', 'paid', [line('p_l', 'خسارة', 10, 40, 1)]),
  ];
  await withScreens(seedState({ orders }), zone, now, async (page) => {
    await page.evaluate(() => switchView('stats'));
    await page.selectOption('#stats-period', 'all');
    const shown = await readStats(page);
    assert.deepEqual(shown.selling.map((row) => [row.name, row.width]), names.slice(0, 5).map((name) => [name, 100]));
    assert.deepEqual(shown.profitable.map((row) => row.name), names.slice(0, 5));
    // Below the five: the loss only shows when fewer entries compete.
    await page.evaluate(() => { db.orders[0].items = db.orders[0].items.slice(0, 1); renderStats(); });
    const two = await readStats(page);
    assert.deepEqual(two.profitable.map((row) => [row.name, row.figure, row.width]),
      [['أ', `+ ${await money(page, 50)}`, 100], ['خسارة', await money(page, -30), 0]]);
  });
});

test('the dashboard shows the open shift, occupied tables, low stock and the four latest orders', async () => {
  const zone = ZONES[0];
  const now = new Date('2026-03-10T05:00:00Z');
  const orders = fixtureOrders(now, zone.offset);
  orders[0].id = 'ORD-<b>x</b>';
  const products = [
    { id: 'p_10', name: 'عشرة', price: 1, cost: 0, stock: 10, trackStock: true, addonIds: [] },
    { id: 'p_11', name: 'أحد عشر', price: 1, cost: 0, stock: 11, trackStock: true, addonIds: [] },
    { id: 'p_free', name: 'غير متتبع', price: 1, cost: 0, stock: 0, trackStock: false, addonIds: [] },
    { id: 'p_neg', name: 'سالب', price: 1, cost: 0, stock: -2, addonIds: [] },
  ];
  const tables = [
    { id: 't_1', name: '1', seats: 4, status: 'occupied', currentOrderId: 'ORD-open' },
    { id: 't_2', name: '2', seats: 4, status: 'free', currentOrderId: null },
    { id: 't_3', name: '3', seats: 4, status: 'free', currentOrderId: null },
  ];
  const users = [{ id: 'u1', name: HOSTILE, role: 'admin', pin: '1234', active: true },
    { id: 'u2', name: 'نادل', role: 'waiter', pin: '5678', active: true }];
  await withScreens(seedState({ orders, products, tables, users }), zone, now, async (page) => {
    // The administrator lands here after signing in.
    assert.equal(await page.$eval('#view-dashboard', (s) => s.classList.contains('hidden')), false);
    const shiftPaid = orders.filter((o) => o.shiftId === 'sh_1' && o.status === 'paid');
    assert.deepEqual({
      user: await text(page, '#dashboard-user'),
      status: await text(page, '#dashboard-shift-status'),
      sales: await text(page, '#dashboard-sales'),
      paid: await text(page, '#dashboard-paid-orders'),
      tables: await text(page, '#dashboard-tables'),
      low: await text(page, '#dashboard-low-stock'),
    }, {
      user: HOSTILE,
      status: 'الصندوق مفتوح',
      sales: await money(page, shiftPaid.reduce((s, o) => s + o.total, 0)),
      paid: String(shiftPaid.length),
      tables: '1 / 3',
      low: '2',
    });
    const rows = await page.$$eval('#dashboard-recent-orders .dashboard-order', (list) => list.map((row) => [
      row.querySelector('.dashboard-order-id').textContent,
      row.querySelector('.dashboard-order-meta').textContent,
      row.querySelector('.dashboard-order-total').textContent]));
    assert.deepEqual(rows, await Promise.all(orders.slice(0, 4).map(async (o) => [
      '#' + o.id,
      `${{ takeaway: 'سفري', dinein: 'طاولة', delivery: 'توصيل' }[o.mode]} · ${o.status === 'paid' ? 'مدفوع' : 'مفتوح'}`,
      await money(page, o.total)])));
    const cards = await page.$$eval('#dashboard-nav-cards .dashboard-shortcut', (list) => list.map((b) => b.getAttribute('onclick')));
    assert.ok(cards.length > 5 && !cards.includes('switchView("dashboard")') && cards.includes('switchView("stats")'));
    assert.equal(await page.$$eval('#view-dashboard img', (images) => images.length), 0);

    // No shift open, no orders, no tables.
    await page.evaluate(() => {
      db.currentShift = { isOpen: false };
      db.orders = [];
      db.tables = [];
      switchView('dashboard');
    });
    assert.deepEqual([await text(page, '#dashboard-shift-status'), await text(page, '#dashboard-sales'),
      await text(page, '#dashboard-paid-orders'), await text(page, '#dashboard-tables'),
      await text(page, '#dashboard-recent-orders')], ['الصندوق مغلق', '—', '—', '0 / 0', 'لا توجد طلبات مسجلة بعد']);
    // An open shift without a paid order.
    await page.evaluate(() => {
      db.currentShift = { id: 'sh_9', isOpen: true, openedAt: new Date().toISOString(), openedBy: 'x', openingBalance: 0, movements: [] };
      switchView('dashboard');
    });
    assert.deepEqual([await text(page, '#dashboard-sales'), await text(page, '#dashboard-paid-orders')], [await money(page, 0), '0']);
  }, [HOSTILE, '1234']);
});

test('a waiter gets neither screen, even when their drawing is called directly', async () => {
  const zone = ZONES[1];
  const now = new Date('2026-03-10T05:00:00Z');
  await withScreens(seedState({ orders: fixtureOrders(now, zone.offset) }), zone, now, async (page) => {
    for (const view of ['dashboard', 'stats']) {
      await page.evaluate((name) => { document.getElementById('toast-container').innerHTML = ''; switchView(name); }, view);
      assert.deepEqual(await toastTexts(page), ['عذراً، هذه الشاشة مخصصة للمدير فقط']);
    }
    await page.evaluate(() => { renderDashboard(); renderStats(); });
    assert.deepEqual([await text(page, '#dashboard-recent-orders'), await text(page, '#stats-kpis')], ['', '']);
  }, ['نادل', '5678']);
});
