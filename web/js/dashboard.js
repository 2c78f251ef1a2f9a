// The administrator's dashboard: greeting, date, the open shift's figures,
// occupied tables, low stock, the navigation cards and the latest orders.
// It only reads the state.

const DASHBOARD_RECENT_ORDERS = 4;

function setDashboardText(id, text) {
  const element = document.getElementById(id);
  if (element) element.textContent = String(text);
}

// formatMoney answers markup with the currency label already escaped.
function setDashboardMoney(id, amount) {
  const element = document.getElementById(id);
  if (element) element.innerHTML = formatMoney(amount);
}

function dashboardCounts() {
  let occupied = 0;
  let tablesCount = 0;
  for (const table of Array.isArray(db.tables) ? db.tables : []) {
    if (!isPlainRecord(table)) continue;
    tablesCount += 1;
    if (table.status === 'occupied') occupied += 1;
  }
  let lowStock = 0;
  for (const product of Array.isArray(db.products) ? db.products : []) {
    if (isPlainRecord(product) && tracksStock(product) && Number(product.stock) <= LOW_STOCK_THRESHOLD) lowStock += 1;
  }
  return { occupied, tablesCount, lowStock };
}

function dashboardSpan(text, className, userData) {
  const span = document.createElement('span');
  if (className) span.className = className;
  if (userData) span.setAttribute('data-no-translate', '');
  span.textContent = String(text);
  return span;
}

// One row of the latest orders, built as text nodes: ids and unknown modes are data.
function dashboardOrderRow(order) {
  const row = document.createElement('div');
  row.className = 'dashboard-order flex items-center justify-between gap-3 p-3 rounded-xl bg-slate-900/50 border border-slate-800';
  const info = document.createElement('div');
  info.className = 'min-w-0';
  const title = dashboardSpan('#' + order.id, 'dashboard-order-id block text-xs font-black text-white truncate', true);
  title.dir = 'ltr';
  const subtitle = document.createElement('p');
  subtitle.className = 'dashboard-order-meta text-[11px] text-slate-400 mt-1';
  const known = Object.hasOwn(ORDER_MODE_LABELS, order.mode);
  subtitle.append(
    dashboardSpan(known ? ORDER_MODE_LABELS[order.mode] : order.mode, '', !known),
    ' · ',
    dashboardSpan(order.status === 'paid' ? 'مدفوع' : 'مفتوح', order.status === 'paid' ? 'text-emerald-400' : 'text-amber-400', false),
  );
  info.append(title, subtitle);
  const amount = document.createElement('span');
  amount.className = 'dashboard-order-total shrink-0 text-sm font-black text-amber-400';
  amount.setAttribute('data-no-translate', '');
  amount.innerHTML = formatMoney(order.total);
  row.append(info, amount);
  return row;
}

function renderDashboardRecentOrders() {
  const list = document.getElementById('dashboard-recent-orders');
  if (!list) return;
  list.textContent = '';
  const orders = (Array.isArray(db.orders) ? db.orders : []).slice(0, DASHBOARD_RECENT_ORDERS).filter(isPlainRecord);
  if (!orders.length) {
    const empty = document.createElement('p');
    empty.className = 'text-center text-sm text-slate-400 py-8';
    empty.textContent = 'لا توجد طلبات مسجلة بعد';
    list.append(empty);
    return;
  }
  for (const order of orders) list.append(dashboardOrderRow(order));
}

function renderDashboard() {
  if (!isAdminUser()) return;
  const cards = document.getElementById('dashboard-nav-cards');
  if (cards) cards.innerHTML = navCardsHtml(true);
  const stats = getShiftStats();
  const counts = dashboardCounts();

  setDashboardText('dashboard-user', currentUser.name);
  setDashboardText('dashboard-date', new Date().toLocaleDateString(localeForLanguage(),
    { weekday: 'long', year: 'numeric', month: 'long', day: 'numeric' }));
  const status = document.getElementById('dashboard-shift-status');
  if (status) {
    status.textContent = stats ? 'الصندوق مفتوح' : 'الصندوق مغلق';
    status.classList.toggle('text-emerald-400', Boolean(stats));
    status.classList.toggle('text-rose-400', !stats);
  }
  if (stats) {
    setDashboardMoney('dashboard-sales', stats.totalSales);
    setDashboardText('dashboard-paid-orders', stats.ordersCount);
  } else {
    setDashboardText('dashboard-sales', '—');
    setDashboardText('dashboard-paid-orders', '—');
  }
  setDashboardText('dashboard-tables', counts.occupied + ' / ' + counts.tablesCount);
  setDashboardText('dashboard-low-stock', counts.lowStock);
  renderDashboardRecentOrders();
}
