// interim: removed at merge
// Minimal stand-ins for the point of sale, shifts and print dispatch, built
// on other branches, so the table map, orders log and closing report run.

var posState = { selectedCategory: 'all', mode: 'takeaway', selectedTableId: null, selectedDriverId: '',
  selectedZoneId: '', customerPhone: '', customerAddress: '', cart: [] };

function setOrderMode(mode) {
  posState.mode = mode;
}

function cartItemUnitPrice(item) {
  const addons = Array.isArray(item.addons) ? item.addons : [];
  return (Number(item.price) || 0) + addons.reduce((sum, addon) => sum + (Number(addon && addon.price) || 0), 0);
}

function cartItemTotal(item) {
  return cartItemUnitPrice(item) * (Number(item.qty) || 0);
}

var stationPrintJobs = [];
var stationPrintBusy = false;

function getReceiptCfg() {
  return { logo: '', logoImage: '', ...(db.receipt || {}) };
}

function showInterimPrintModal(title, subtitle, markup) {
  document.getElementById('print-modal-title').textContent = title;
  document.getElementById('print-modal-sub').textContent = subtitle;
  document.getElementById('print-tickets-preview').innerHTML = markup;
  document.getElementById('print-area').innerHTML = markup;
  const modal = document.getElementById('print-modal');
  modal.classList.remove('hidden');
  modal.classList.add('flex');
}

function openPrintStationsModal(order, itemsToPrint, kitchenOnly = false) {
  if (stationPrintBusy) {
    showToast('تجري طباعة طلب آخر؛ انتظر حتى تنتهي.', 'warning');
    return;
  }
  const groups = new Map();
  for (const item of itemsToPrint) {
    const station = item.printerId || 'pr_cashier';
    if (!groups.has(station)) groups.set(station, []);
    groups.get(station).push(item);
  }
  const jobs = [...groups].map(([printerId, items]) => ({ printerId,
    html: '<div class="ticket">' + items.map((item) => `<p>${escapeAttr(item.qty)} × ${escapeAttr(item.name)}</p>`).join('') + '</div>' }));
  if (!kitchenOnly) jobs.push({ printerId: 'pr_cashier', html: `<div class="receipt">#${escapeAttr(order.id)} ${formatMoney(order.total)}</div>` });
  stationPrintJobs = jobs;
  showInterimPrintModal('توجيه تذاكر الطباعة (المطبخ والكاشير)', 'تم فرز الأصناف تلقائياً حسب محطة التحضير والطابعة المخصصة',
    jobs.map((job) => job.html).join(''));
}

function openCashierPrintModal(title, subtitle, html) {
  stationPrintJobs = isDesktopMode() ? [{ printerId: 'pr_cashier', html }] : [];
  showInterimPrintModal(title, subtitle, html);
}

function closePrintModal() {
  const modal = document.getElementById('print-modal');
  modal.classList.add('hidden');
  modal.classList.remove('flex');
}

function getShiftStats() {
  const shift = db.currentShift;
  if (!shift || shift.isOpen !== true) return null;
  const orders = db.orders.filter((order) => order.shiftId === shift.id && order.status === 'paid');
  const sum = (list, key) => list.reduce((total, entry) => total + entry[key], 0);
  const expenses = sum(shift.movements.filter((m) => m.type === 'expense'), 'amount');
  const deposits = sum(shift.movements.filter((m) => m.type === 'deposit'), 'amount');
  const totalSales = sum(orders, 'total');
  return { openingBalance: shift.openingBalance, totalSales, expenses, deposits,
    expectedCash: shift.openingBalance + totalSales + deposits - expenses, ordersCount: orders.length };
}

function openCloseShiftModal() {
  openModal(`<input type="number" id="actual-cash-input" value="${getShiftStats().expectedCash}">`
    + '<button type="button" onclick="confirmCloseShift()">تأكيد الإغلاق النهائي</button>');
}

function confirmCloseShift() {
  const stats = getShiftStats();
  const actualCash = Number(fieldValue('actual-cash-input')) || 0;
  const closed = { ...db.currentShift, isOpen: false, closedAt: new Date().toISOString(), closedBy: currentUser.name,
    totalSales: stats.totalSales, expenses: stats.expenses, expectedCash: stats.expectedCash, actualCash,
    difference: actualCash - stats.expectedCash };
  db.pastShifts.unshift(closed);
  db.currentShift = { isOpen: false };
  saveDB();
  closeModal();
  showShiftReport(closed.id);
}
