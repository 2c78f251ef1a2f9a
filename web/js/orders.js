// Orders log: every recorded order, newest first, filtered by type, with a
// reprint of its tickets and receipt. It only reads the state.

// A year of orders is tens of thousands of cards: the log draws one batch,
// then the next ones as the user scrolls towards the end.
const ORDERS_LOG_BATCH = 12;
const STORED_TIME_FORMAT = { hour: '2-digit', minute: '2-digit' };
const ORDER_CARD_DATE_FORMAT = { day: '2-digit', month: '2-digit', hour: '2-digit', minute: '2-digit' };

var ordersLogSource = [];
var ordersLogType = 'all';
var ordersLogCursor = 0;
var ordersLogResizeObserver = null;
var storedTimeFormatters = new Map();

// Formats an ISO time in the interface locale; a missing or unreadable time gives ''.
// Formatters are kept, since building one per card is slow.
function formatStoredTime(iso, options = STORED_TIME_FORMAT) {
  const date = new Date(iso === undefined || iso === null ? NaN : iso);
  if (Number.isNaN(date.getTime())) return '';
  const key = localeForLanguage() + JSON.stringify(options);
  let formatter = storedTimeFormatters.get(key);
  if (!formatter) {
    formatter = new Intl.DateTimeFormat(localeForLanguage(), options);
    storedTimeFormatters.set(key, formatter);
  }
  return formatter.format(date);
}

function addonsLineHtml(item, classes) {
  const names = addonNamesText(item);
  return names ? `<p class="${classes}">إضافات: ${literalNameHtml(names)}</p>` : '';
}

function orderTypeChipHtml(order) {
  const chip = (classes, text) => `<span class="order-type-chip px-2.5 py-1 rounded-full text-[10px] font-black border ${classes}">${text}</span>`;
  if (order.mode === 'delivery') {
    return chip('bg-purple-500/15 text-purple-400 border-purple-500/30', `توصيل (${literalNameHtml(order.driverName || '')})`);
  }
  if (order.mode === 'dinein') {
    return chip('bg-amber-500/15 text-amber-400 border-amber-500/30', `مطعم (${literalNameHtml(order.tableName || '')})`);
  }
  return chip('bg-sky-500/15 text-sky-400 border-sky-500/30', 'بيع عادي');
}

function orderCardHtml(order) {
  const status = order.status === 'paid'
    ? '<span class="order-status text-[11px] font-black text-emerald-400">مدفوعة</span>'
    : '<span class="order-status text-[11px] font-black text-amber-400">مفتوحة على الطاولة</span>';
  const lines = orderLineItems(order).map((item) => '<div class="py-1.5 border-b border-slate-800 last:border-0">'
    + '<div class="flex items-start justify-between gap-2">'
    + `<span class="text-xs font-bold text-slate-200">${quantityNameHtml(item.qty, item.name)}</span>`
    + `<span class="text-xs font-bold text-slate-300 shrink-0">${formatMoney(cartItemTotal(item))}</span></div>`
    + addonsLineHtml(item, 'text-[10px] text-sky-400 mt-0.5') + '</div>').join('');
  return `<div class="order-card rounded-2xl bg-slate-800/60 border border-slate-700 p-4 flex flex-col gap-3" data-order-id="${escapeAttr(order.id)}">`
    + '<div class="flex items-center justify-between gap-2">'
    + `<span class="text-sm font-black text-white truncate" data-no-translate>#${escapeAttr(order.id)}</span>${orderTypeChipHtml(order)}</div>`
    + '<div class="flex items-center justify-between gap-2">'
    + `<span class="text-[11px] text-slate-400" data-no-translate>${escapeAttr(formatStoredTime(order.date, ORDER_CARD_DATE_FORMAT))}</span>${status}</div>`
    + `<div class="max-h-40 overflow-y-auto rounded-xl bg-slate-900 px-3 py-1">${lines}</div>`
    + '<div class="flex items-center justify-between gap-2 pt-1">'
    + `<span class="text-lg font-black text-amber-400">${formatMoney(order.total)}</span>`
    + `<button type="button" onclick="reprintOrder(${jsArg(order.id)})" class="touch-btn px-4 py-2 rounded-xl bg-slate-800 hover:bg-slate-700 text-white text-xs font-bold flex items-center gap-2"><i class="fa-solid fa-print"></i><span>طباعة التذاكر</span></button>`
    + '</div></div>';
}

// The next batch of matching orders, scanning on from where the last one
// stopped: the cost follows what is drawn, not the size of the log.
function nextOrdersBatch() {
  const batch = [];
  while (ordersLogCursor < ordersLogSource.length && batch.length < ORDERS_LOG_BATCH) {
    const order = ordersLogSource[ordersLogCursor];
    ordersLogCursor += 1;
    if (order && typeof order === 'object' && (ordersLogType === 'all' || order.mode === ordersLogType)) batch.push(order);
  }
  return batch;
}

function appendOrderCards(container) {
  const batch = nextOrdersBatch();
  if (batch.length) container.insertAdjacentHTML('beforeend', batch.map(orderCardHtml).join(''));
  return batch.length;
}

// Draws further batches while the end of the list is less than `ahead`
// pixels below the visible part: the first drawing fills the screen, and
// scrolling keeps a screen ready below.
function fillOrdersList(ahead) {
  const section = document.getElementById('view-orders');
  const container = document.getElementById('orders-list-container');
  if (!section || !container || section.classList.contains('hidden')) return;
  const margin = typeof ahead === 'number' ? ahead : section.clientHeight;
  while (ordersLogCursor < ordersLogSource.length
    && section.scrollHeight - section.scrollTop - section.clientHeight <= margin) {
    appendOrderCards(container);
  }
}

function renderOrdersList() {
  const container = document.getElementById('orders-list-container');
  if (!container) return;
  ordersLogType = fieldValue('orders-filter-type') || 'all';
  // A copy of the list, not of the orders: the drawing stays in one order
  // whatever happens to db.orders meanwhile.
  ordersLogSource = Array.isArray(db.orders) ? db.orders.slice() : [];
  ordersLogCursor = 0;
  container.innerHTML = '';
  // A new list starts at its top, so only what fits the screen is drawn.
  const section = document.getElementById('view-orders');
  if (section) section.scrollTop = 0;
  // A window made taller may show the end of the list with nothing left to scroll.
  if (section && !ordersLogResizeObserver && typeof ResizeObserver === 'function') {
    ordersLogResizeObserver = new ResizeObserver(() => fillOrdersList(0));
    ordersLogResizeObserver.observe(section);
  }
  if (!appendOrderCards(container)) {
    container.innerHTML = '<p class="col-span-full text-center text-sm text-slate-400 py-10">لا توجد طلبات مسجلة حالياً</p>';
    return;
  }
  fillOrdersList(0);
}

function reprintOrder(orderId) {
  const order = (Array.isArray(db.orders) ? db.orders : []).find((entry) => entry && entry.id === orderId);
  if (!order) return;
  openPrintStationsModal(order, order.items, false);
}
