// Held orders: parking the cart with its mode and selections in the state,
// listing, resuming into an empty cart and deleting them.

function heldOrdersList() {
  return stateRecords('heldOrders');
}

// "H" and the clock; a second hold in the same millisecond takes the next free number.
function newHeldOrderId() {
  const taken = new Set(heldOrdersList().map((held) => held.id));
  let stamp = Date.now();
  while (taken.has('H' + stamp)) stamp += 1;
  return 'H' + stamp;
}

function holdCurrentOrder() {
  if (!posState.cart.length) {
    showToast('السلة فارغة!', 'warning');
    return;
  }
  const held = {
    id: newHeldOrderId(),
    time: new Date().toISOString(),
    by: currentUser ? currentUser.name : '',
    mode: posState.mode,
    selectedTableId: posState.selectedTableId,
    selectedDriverId: posState.selectedDriverId,
    selectedZoneId: posState.selectedZoneId,
    customerPhone: posState.customerPhone,
    customerAddress: posState.customerAddress,
    cart: JSON.parse(JSON.stringify(posState.cart)),
  };
  if (!Array.isArray(db.heldOrders)) db.heldOrders = [];
  db.heldOrders.unshift(held);
  posState.cart = [];
  clearPosCustomerDetails();
  saveDB();
  renderOrderModeDetails();
  renderCart();
  updateHeldBadge();
  showToast('تم تعليق الطلب، يمكنك استرجاعه لاحقاً', 'success');
}

function heldOrderRowHtml(held) {
  const cart = Array.isArray(held.cart) ? held.cart : [];
  const count = cart.reduce((sum, item) => sum + finiteAmount(item ? item.qty : 0), 0);
  const clock = clockText(held.time);
  const label = Object.hasOwn(ORDER_MODE_LABELS, held.mode) ? ORDER_MODE_LABELS[held.mode] : '';
  const id = jsArg(held.id);
  return '<div class="held-order-row flex items-center justify-between gap-3 p-3 rounded-xl bg-slate-800/60 border border-slate-700">'
    + '<div class="min-w-0">'
    + `<p class="text-sm font-black text-white"><span data-no-translate>${count}</span> <span>${countWord(count, 'item')}</span> • <span class="text-amber-400" data-no-translate>${formatMoney(cartItemsSubtotal(cart))}</span></p>`
    + `<p class="text-[11px] text-slate-400 mt-0.5">${label} • <span data-no-translate>${escapeAttr(held.by === undefined ? '' : held.by)}</span> • <span data-no-translate>${clock}</span></p>`
    + '</div><div class="flex items-center gap-2 shrink-0">'
    + `<button type="button" onclick="resumeHeldOrder(${id})" class="touch-btn px-4 py-2 rounded-xl bg-emerald-600 hover:bg-emerald-500 text-white text-xs font-black">استرجاع</button>`
    + `<button type="button" onclick="deleteHeldOrder(${id})" aria-label="حذف" title="حذف" class="touch-btn w-9 h-9 rounded-xl bg-rose-500/10 text-rose-400 flex items-center justify-center"><i class="fa-solid fa-trash-can"></i></button>`
    + '</div></div>';
}

function openHeldOrders() {
  const held = heldOrdersList();
  const title = 'الطلبات المعلّقة' + (held.length ? ` <span data-no-translate>(${held.length})</span>` : '');
  const body = held.length
    ? `<div class="max-h-[50vh] overflow-y-auto space-y-2">${held.map(heldOrderRowHtml).join('')}</div>`
    : '<p class="text-center text-sm text-slate-400 py-8">لا توجد طلبات معلّقة</p>';
  openModal(modalHeaderHtml('fa-clock text-amber-400', title) + body);
}

function resumeHeldOrder(id) {
  const held = heldOrdersList().find((entry) => entry.id === id);
  if (!held) return;
  if (posState.cart.length) {
    showToast('أفرغ السلة الحالية أو علّقها أولاً', 'warning');
    return;
  }
  posState.selectedTableId = held.selectedTableId === undefined ? null : held.selectedTableId;
  posState.selectedDriverId = held.selectedDriverId === undefined || held.selectedDriverId === null ? '' : held.selectedDriverId;
  posState.customerPhone = held.customerPhone === undefined || held.customerPhone === null ? '' : held.customerPhone;
  posState.customerAddress = held.customerAddress === undefined || held.customerAddress === null ? '' : held.customerAddress;
  posState.selectedZoneId = held.selectedZoneId && getZone(held.selectedZoneId) ? held.selectedZoneId : '';
  posState.cart = Array.isArray(held.cart) ? held.cart.filter((item) => item && typeof item === 'object') : [];
  db.heldOrders = db.heldOrders.filter((entry) => entry !== held);
  saveDB();
  closeModal();
  setOrderMode(held.mode);
  updateHeldBadge();
  showToast('تم استرجاع الطلب المعلّق', 'success');
}

function deleteHeldOrder(id) {
  db.heldOrders = heldOrdersList().filter((entry) => entry.id !== id);
  saveDB();
  updateHeldBadge();
  openHeldOrders();
}

function updateHeldBadge() {
  const badge = document.getElementById('held-badge');
  if (!badge) return;
  const count = heldOrdersList().length;
  badge.textContent = String(count);
  badge.classList.toggle('hidden', count === 0);
}
