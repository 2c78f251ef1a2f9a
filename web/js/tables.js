// Dining room: the table map, the bill of an occupied table, its settlement
// and adding tables. Dine-in orders themselves are made by the checkout.

const NEW_TABLE_DEFAULT_SEATS = 4;

function diningTables() {
  return Array.isArray(db.tables) ? db.tables : [];
}

function findDiningTable(tableId) {
  return diningTables().find((table) => table && table.id === tableId) || null;
}

// The table's order by `currentOrderId`, whatever its status.
function tableOrder(table) {
  if (!table || table.currentOrderId === null || table.currentOrderId === undefined) return null;
  const orders = Array.isArray(db.orders) ? db.orders : [];
  return orders.find((order) => order && order.id === table.currentOrderId) || null;
}

// A stored name shown as typed, never translated.
function literalNameHtml(name) {
  return `<span data-no-translate>${escapeAttr(name === undefined || name === null ? '' : name)}</span>`;
}

// "2 × name" reads in the page's direction, the name isolated inside it.
function quantityNameHtml(qty, name) {
  return `${escapeAttr(qty)} × ${literalNameHtml(name)}`;
}

function orderLineItems(order) {
  return order && Array.isArray(order.items) ? order.items.filter((item) => item && typeof item === 'object') : [];
}

function addonNamesText(item) {
  const addons = Array.isArray(item.addons) ? item.addons : [];
  return addons.map((addon) => String(addon && addon.name !== undefined ? addon.name : '')).join('، ');
}

function tableCardHtml(table, order) {
  const occupied = table.status === 'occupied';
  const frame = occupied ? 'border-amber-500/60 bg-amber-500/10' : 'border-slate-700 bg-slate-900';
  const iconBox = occupied ? 'bg-amber-500/20 text-amber-400' : 'bg-emerald-500/15 text-emerald-400';
  const chip = occupied
    ? '<span class="px-2.5 py-1 rounded-full text-[10px] font-black bg-amber-500/15 text-amber-400 border border-amber-500/30">مشغولة</span>'
    : '<span class="px-2.5 py-1 rounded-full text-[10px] font-black bg-emerald-500/15 text-emerald-400 border border-emerald-500/30">متاحة</span>';
  let foot;
  if (occupied && order) {
    const count = orderLineItems(order).reduce((sum, item) => sum + (Number(item.qty) || 0), 0);
    foot = `<span class="text-xs font-bold text-slate-300">${count} ${countWord(count, 'item', 'أصناف')}</span>`
      + `<span class="text-sm font-black text-amber-400">${formatMoney(order.total)}</span>`;
  } else {
    foot = '<span class="text-xs text-slate-400">اضغط لبدء طلب جديد</span><i class="fa-solid fa-arrow-left text-xs text-slate-500"></i>';
  }
  return `<button type="button" onclick="handleTableClick(${jsArg(table.id)})" data-table-id="${escapeAttr(table.id)}" `
    + `class="table-card touch-btn rounded-2xl border-2 ${frame} p-4 flex flex-col gap-3 text-start${occupied ? ' is-occupied' : ''}">`
    + '<div class="flex items-start justify-between gap-2">'
    + `<span class="w-12 h-12 shrink-0 rounded-xl ${iconBox} flex items-center justify-center text-xl"><i class="fa-solid fa-utensils"></i></span>${chip}</div>`
    + `<div class="min-w-0"><p class="table-card-name text-lg font-black text-white truncate" data-no-translate>${escapeAttr(table.name)}</p>`
    + `<p class="text-xs text-slate-400 mt-1 flex items-center gap-1.5"><i class="fa-solid fa-users"></i><span>${escapeAttr(table.seats)} ${countWord(table.seats, 'seat', 'مقاعد')}</span></p></div>`
    + `<div class="table-card-foot flex items-center justify-between gap-2 pt-3 border-t border-slate-700/60">${foot}</div></button>`;
}

function renderTablesGrid() {
  const grid = document.getElementById('tables-grid');
  if (!grid) return;
  const tables = diningTables().filter((table) => table && typeof table === 'object');
  // One pass over the orders for every occupied table's order.
  const wanted = new Set(tables.filter((table) => table.status === 'occupied').map((table) => table.currentOrderId));
  const found = new Map();
  if (wanted.size) {
    for (const order of Array.isArray(db.orders) ? db.orders : []) {
      if (order && wanted.has(order.id) && !found.has(order.id)) found.set(order.id, order);
    }
  }
  grid.innerHTML = tables.map((table) => tableCardHtml(table, found.get(table.currentOrderId) || null)).join('');
}

function chooseTableOnPos(table) {
  posState.mode = 'dinein';
  posState.selectedTableId = table.id;
  switchView('pos');
  setOrderMode('dinein');
}

function billLineHtml(item) {
  const addons = addonNamesText(item);
  const note = item.note === undefined || item.note === null ? '' : String(item.note);
  return '<div class="flex items-start justify-between gap-3 py-2 border-b border-slate-800 last:border-0">'
    + '<div class="min-w-0">'
    + `<p class="text-sm font-bold text-white">${quantityNameHtml(item.qty, item.name)}</p>`
    + (addons ? `<p class="text-[11px] text-sky-400 mt-0.5">إضافات: ${literalNameHtml(addons)}</p>` : '')
    + (note ? `<p class="text-[11px] text-rose-400 mt-0.5" data-no-translate>${escapeAttr(note)}</p>` : '')
    + `</div><span class="text-sm font-black text-amber-400 shrink-0">${formatMoney(cartItemTotal(item))}</span></div>`;
}

function openTableBill(table, order) {
  const id = jsArg(table.id);
  openModal('<div class="table-bill">'
    + `<h3 class="text-lg font-black text-white">${literalNameHtml(table.name)} - فاتورة مفتوحة</h3>`
    + `<p class="text-xs text-slate-400 mt-1">رقم الطلب: #<span data-no-translate>${escapeAttr(order.id)}</span> | النادل: ${literalNameHtml(order.createdBy)}</p>`
    + '<span class="inline-block mt-3 px-3 py-1 rounded-full text-[11px] font-black bg-amber-500/15 text-amber-400 border border-amber-500/30">قيد الخدمة</span>'
    + `<div class="table-bill-lines mt-4 max-h-[45vh] overflow-y-auto rounded-xl bg-slate-900 px-3">${orderLineItems(order).map(billLineHtml).join('')}</div>`
    + '<div class="flex items-center justify-between gap-3 mt-4 p-3 rounded-xl bg-amber-500/10 border border-amber-500/30">'
    + `<span class="text-sm font-bold text-slate-300">المبلغ الإجمالي للتحصيل:</span><span class="table-bill-total text-xl font-black text-amber-400">${formatMoney(order.total)}</span></div>`
    + '<div class="grid grid-cols-2 gap-3 mt-5">'
    + `<button type="button" onclick="addMoreToTable(${id})" class="touch-btn py-3 rounded-xl bg-slate-800 hover:bg-slate-700 text-sky-400 font-bold flex items-center justify-center gap-2"><i class="fa-solid fa-plus"></i><span>إضافة طلبات للطاولة</span></button>`
    + `<button type="button" onclick="settleTableBill(${id})" class="touch-btn py-3 rounded-xl bg-emerald-600 hover:bg-emerald-500 text-white font-black flex items-center justify-center gap-2"><i class="fa-solid fa-money-bill-wave"></i><span>تحصيل وإغلاق الطاولة</span></button>`
    + '</div></div>');
}

function handleTableClick(tableId) {
  const table = findDiningTable(tableId);
  if (!table) return;
  if (table.status === 'free') {
    chooseTableOnPos(table);
    showToast('تم اختيار ' + literalNameHtml(table.name), 'info');
    return;
  }
  const order = tableOrder(table);
  if (!order) {
    // The order is gone: the table frees itself without a message.
    table.status = 'free';
    table.currentOrderId = null;
    saveDB();
    renderTablesGrid();
    refreshPosTableChoice();
    return;
  }
  openTableBill(table, order);
}

function addMoreToTable(tableId) {
  const table = findDiningTable(tableId);
  closeModal();
  if (table) chooseTableOnPos(table);
}

async function settleTableBill(tableId) {
  const table = findDiningTable(tableId);
  if (!table) return;
  const orderId = table.currentOrderId;
  let settledNow = false;
  const committed = await commitDatabaseChange(() => {
    // Looked up again inside the change: a rollback replaces db.
    const current = findDiningTable(tableId);
    const order = tableOrder(current);
    // An order already paid keeps its payment time and is not printed again.
    if (order && order.status !== 'paid') {
      order.status = 'paid';
      order.paidAt = new Date().toISOString();
      settledNow = true;
    }
    current.status = 'free';
    current.currentOrderId = null;
  });
  if (!committed) return;
  closeModal();
  renderTablesGrid();
  refreshPosTableChoice();
  showToast('تم تحصيل فاتورة ' + literalNameHtml(table.name) + ' بنجاح!', 'success');
  if (!settledNow) return;
  const order = (Array.isArray(db.orders) ? db.orders : []).find((entry) => entry && entry.id === orderId);
  if (order) openPrintStationsModal(order, order.items, false);
}

function openAddTableModal() {
  if (!requireAdmin()) return;
  openModal(modalHeaderHtml('fa-chair text-emerald-400', 'إضافة طاولة جديدة للمطعم')
    + '<div class="space-y-4">'
    + '<label class="block"><span class="block text-xs font-bold text-slate-400 mb-1.5">اسم / رقم الطاولة</span>'
    + '<input type="text" id="new-table-name" placeholder="مثال: طاولة 09" autocomplete="off" class="w-full px-4 py-3 rounded-xl bg-slate-800 border border-slate-700 text-white focus:border-amber-500 outline-none"></label>'
    + '<label class="block"><span class="block text-xs font-bold text-slate-400 mb-1.5">عدد المقاعد</span>'
    + `<input type="number" id="new-table-seats" value="${NEW_TABLE_DEFAULT_SEATS}" class="w-full px-4 py-3 rounded-xl bg-slate-800 border border-slate-700 text-white focus:border-amber-500 outline-none"></label>`
    + '</div><div class="flex gap-3 mt-6">'
    + '<button type="button" onclick="closeModal()" class="touch-btn flex-1 py-3 rounded-xl bg-slate-800 text-slate-300 font-bold">إلغاء</button>'
    + '<button type="button" onclick="saveNewTable()" class="touch-btn flex-1 py-3 rounded-xl bg-amber-500 hover:bg-amber-400 text-luxury-950 font-black">حفظ الطاولة</button>'
    + '</div>');
}

function saveNewTable() {
  if (!requireAdmin()) return;
  const name = fieldValue('new-table-name').trim();
  if (!name) {
    showToast('أدخل اسم الطاولة', 'warning');
    return;
  }
  // Empty, 0 or not a number gives the default; other numbers are kept as typed.
  const seats = parseFloat(fieldValue('new-table-seats')) || NEW_TABLE_DEFAULT_SEATS;
  if (!Array.isArray(db.tables)) db.tables = [];
  // Two tables added within one millisecond still get distinct ids.
  let stamp = Date.now();
  while (findDiningTable('t_' + stamp)) stamp += 1;
  db.tables.push({ id: 't_' + stamp, name, seats, status: 'free', currentOrderId: null });
  saveDB();
  closeModal();
  renderTablesGrid();
  refreshPosTableChoice();
  showToast('تمت إضافة الطاولة بنجاح', 'success');
}
