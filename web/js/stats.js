// Sales statistics of the paid orders of today or of all time: figures,
// best-selling and most profitable products, and sales per channel. One pass
// over the orders; a year of a busy counter is tens of thousands of them.

const STATS_TOP_COUNT = 5;
const STATS_CHANNELS = [
  { mode: 'takeaway', label: 'البيع العادي (سفري)', icon: 'fa-bag-shopping', color: 'text-sky-400', tint: 'bg-sky-500/15' },
  { mode: 'dinein', label: 'طاولات المطعم', icon: 'fa-utensils', color: 'text-amber-400', tint: 'bg-amber-500/15' },
  { mode: 'delivery', label: 'خدمة التوصيل', icon: 'fa-motorcycle', color: 'text-purple-400', tint: 'bg-purple-500/15' },
];

// The restaurant's local calendar day, as a span of milliseconds. Built from
// the local date parts so a day of 23 or 25 hours is measured right.
function localDayBounds(now = new Date()) {
  const start = new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
  const end = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1).getTime();
  return { start, end };
}

// period: 'today' counts the paid orders created on the local day of `now`;
// any other value counts every paid order.
function computeSalesStats(orders, period, now = new Date()) {
  const bounds = period === 'today' ? localDayBounds(now) : null;
  const result = { revenue: 0, cost: 0, count: 0, products: new Map(), channels: {} };
  for (const channel of STATS_CHANNELS) result.channels[channel.mode] = { count: 0, total: 0 };
  for (const order of orders) {
    if (!order || order.status !== 'paid') continue;
    if (bounds) {
      const time = Date.parse(order.date);
      if (!(time >= bounds.start && time < bounds.end)) continue;
    }
    const total = finiteAmount(order.total);
    result.count += 1;
    result.revenue += total;
    result.cost += finiteAmount(order.totalCost);
    const channel = result.channels[order.mode];
    if (channel) {
      channel.count += 1;
      channel.total += total;
    }
    if (!Array.isArray(order.items)) continue;
    for (const line of order.items) {
      if (!line || typeof line !== 'object') continue;
      const name = String(line.name);
      let entry = result.products.get(name);
      if (!entry) {
        entry = { name, qty: 0, revenue: 0, profit: 0 };
        result.products.set(name, entry);
      }
      const qty = finiteAmount(line.qty);
      entry.qty += qty;
      entry.revenue += finiteAmount(cartItemTotal(line));
      entry.profit += (finiteAmount(cartItemUnitPrice(line)) - finiteAmount(line.cost)) * qty;
    }
  }
  const entries = [...result.products.values()];
  // Array sort is stable: ties keep the order in which names were first met.
  result.topSelling = [...entries].sort((a, b) => b.qty - a.qty).slice(0, STATS_TOP_COUNT);
  result.topProfitable = [...entries].sort((a, b) => b.profit - a.profit).slice(0, STATS_TOP_COUNT);
  return result;
}

// A bar's share of the top entry, kept within the track: shares at or below
// zero draw no bar.
function statsBarWidth(value, top) {
  const base = top > 0 ? top : 1;
  return Math.min(100, Math.max(0, (value / base) * 100));
}

function statsKpiHtml(title, icon, tint, valueHtml) {
  return '<div class="dashboard-card rounded-2xl p-5">'
    + `<span class="w-11 h-11 rounded-xl ${tint} flex items-center justify-center text-lg"><i class="fa-solid ${icon}"></i></span>`
    + `<p class="text-sm font-bold text-slate-300 mt-4">${title}</p>`
    + `<p class="stats-kpi-value text-2xl font-black mt-1">${valueHtml}</p></div>`;
}

function statsProductRowHtml(entry, figureHtml, width, barColor) {
  return '<div class="stats-product">'
    + '<div class="flex items-center justify-between gap-3 mb-2">'
    + `<span class="stats-product-name text-sm font-bold text-white truncate" data-no-translate>${escapeAttr(entry.name)}</span>`
    + `<span class="stats-product-figure shrink-0 text-xs font-bold text-slate-300">${figureHtml}</span></div>`
    + '<div class="w-full h-[10px] rounded-full bg-slate-800 overflow-hidden">'
    + `<div class="stats-bar h-full rounded-full ${barColor}" style="width: ${width}%"></div></div></div>`;
}

function statsEmptyHtml(text) {
  return `<p class="text-center text-sm text-slate-400 py-8">${text}</p>`;
}

function renderStats() {
  if (!isAdminUser()) return;
  const select = document.getElementById('stats-period');
  const period = select ? select.value : 'today';
  const stats = computeSalesStats(Array.isArray(db.orders) ? db.orders : [], period);
  const profit = stats.revenue - stats.cost;
  const average = stats.count ? stats.revenue / stats.count : 0;
  const money = (amount) => `<span data-no-translate>${formatMoney(amount)}</span>`;

  const kpis = document.getElementById('stats-kpis');
  if (kpis) {
    kpis.innerHTML = statsKpiHtml('إجمالي المبيعات', 'fa-sack-dollar text-amber-400', 'bg-amber-500/15', `<span class="text-white">${money(stats.revenue)}</span>`)
      + statsKpiHtml('صافي الفائدة (الأرباح)', 'fa-arrow-trend-up text-emerald-400', 'bg-emerald-500/15', `<span class="text-emerald-400">${money(profit)}</span>`)
      + statsKpiHtml('عدد الفواتير المحصلة', 'fa-receipt text-sky-400', 'bg-sky-500/15',
        `<span class="text-white">${stats.count}</span> <span class="text-sm text-slate-400">${countWord(stats.count, 'order')}</span>`)
      + statsKpiHtml('متوسط قيمة الفاتورة', 'fa-scale-balanced text-purple-400', 'bg-purple-500/15', `<span class="text-white">${money(average)}</span>`);
  }

  const selling = document.getElementById('top-selling-products');
  if (selling) {
    const top = stats.topSelling.length ? stats.topSelling[0].qty : 0;
    selling.innerHTML = stats.topSelling.length
      ? stats.topSelling.map((entry) => statsProductRowHtml(entry,
        `<span>${entry.qty}</span> <span>${countWord(entry.qty, 'unit')}</span> (${money(entry.revenue)})`,
        statsBarWidth(entry.qty, top), 'bg-amber-500')).join('')
      : statsEmptyHtml('لا توجد بيانات مبيعات كافية');
  }

  const profitable = document.getElementById('top-profitable-products');
  if (profitable) {
    const top = stats.topProfitable.length ? stats.topProfitable[0].profit : 0;
    // A loss is written with its own sign rather than after a plus.
    profitable.innerHTML = stats.topProfitable.length
      ? stats.topProfitable.map((entry) => statsProductRowHtml(entry,
        `<span class="${entry.profit < 0 ? 'text-rose-400' : 'text-emerald-400'}">${entry.profit < 0 ? '' : '+ '}${money(entry.profit)}</span>`,
        statsBarWidth(entry.profit, top), 'bg-emerald-500')).join('')
      : statsEmptyHtml('لا توجد بيانات أرباح كافية');
  }

  const channels = document.getElementById('sales-by-channel');
  if (channels) {
    channels.innerHTML = STATS_CHANNELS.map((channel) => {
      const figures = stats.channels[channel.mode];
      return `<div class="stats-channel dashboard-card rounded-2xl p-5 flex items-center gap-4" data-mode="${channel.mode}">`
        + `<span class="w-12 h-12 shrink-0 rounded-xl ${channel.tint} ${channel.color} flex items-center justify-center text-xl"><i class="fa-solid ${channel.icon}"></i></span>`
        + '<div class="min-w-0">'
        + `<p class="text-sm font-bold text-slate-300">${channel.label}</p>`
        + `<p class="stats-channel-count text-xs text-slate-400 mt-1"><span>${figures.count}</span> <span>${countWord(figures.count, 'order', 'طلبات')}</span></p>`
        + `<p class="stats-channel-total text-lg font-black text-white mt-1">${money(figures.total)}</p></div></div>`;
    }).join('');
  }
}
