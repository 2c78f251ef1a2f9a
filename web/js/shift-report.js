// Closing report of an archived shift, printed on the cashier station. It is
// recomputed from the orders and movements each time it is opened, so an
// order of the shift settled after the closing is counted in a later print.

const SHIFT_REPORT_TITLE = 'تقرير إغلاق الصندوق';
const SHIFT_REPORT_SUBTITLE = 'المبيعات المفصلة ومعلومات الصندوق لفترة العمل';
// No options: the locale's default date form.
const REPORT_DATE_FORMAT = {};

function showShiftReport(shiftId) {
  if (!requireAdmin()) return;
  if (stationPrintBusy) {
    showToast('تجري طباعة طلب آخر؛ انتظر حتى تنتهي.', 'warning');
    return;
  }
  const shift = (Array.isArray(db.pastShifts) ? db.pastShifts : []).find((entry) => entry && entry.id === shiftId);
  if (!shift) return;
  openCashierPrintModal(SHIFT_REPORT_TITLE, SHIFT_REPORT_SUBTITLE, shiftReportHtml(shift));
}

function orderTypeLabel(mode) {
  if (mode === 'dinein') return 'طاولات';
  if (mode === 'delivery') return 'توصيل';
  return 'سفري';
}

// The shift's paid orders, oldest first; equal times keep their stored order.
function shiftReportOrders(shiftId) {
  const orders = Array.isArray(db.orders) ? db.orders : [];
  return orders
    .filter((order) => order && order.shiftId === shiftId && order.status === 'paid')
    .map((order, index) => ({ order, index, time: Date.parse(order.date) || 0 }))
    .sort((a, b) => a.time - b.time || a.index - b.index)
    .map((entry) => entry.order);
}

// The figures of the report, from the current orders and the shift's movements.
function shiftReportFigures(shift) {
  const orders = shiftReportOrders(shift.id);
  const movements = shiftMovements(shift);
  let deposits = 0;
  let expenses = 0;
  for (const movement of movements) {
    if (movement.type === 'deposit') deposits += finiteAmount(movement.amount);
    else if (movement.type === 'expense') expenses += finiteAmount(movement.amount);
  }
  const totalSales = orders.reduce((sum, order) => sum + finiteAmount(order.total), 0);
  const expectedCash = finiteAmount(shift.openingBalance) + totalSales + deposits - expenses;
  const counted = typeof shift.actualCash === 'number' && Number.isFinite(shift.actualCash);
  const groups = new Map();
  for (const order of orders) {
    const label = orderTypeLabel(order.mode);
    const group = groups.get(label) || { label, count: 0, total: 0 };
    group.count += 1;
    group.total += finiteAmount(order.total);
    groups.set(label, group);
  }
  return { orders, movements, deposits, expenses, totalSales, expectedCash, counted,
    difference: counted ? shift.actualCash - expectedCash : null, groups: [...groups.values()] };
}

function reportRowHtml(label, value, classes = '') {
  return `<div class="report-row flex items-start justify-between gap-2 ${classes}"><span>${label}</span><span class="shrink-0">${value}</span></div>`;
}

function reportBlockHtml(inner, ruled = true) {
  return `<div class="${ruled ? 'pb-2 mb-2 border-b border-dashed border-black/50' : ''}">${inner}</div>`;
}

function reportDateTime(iso) {
  return escapeAttr(`${formatStoredTime(iso, REPORT_DATE_FORMAT)} ${formatStoredTime(iso)}`.trim());
}

function hasReportValue(value) {
  return value !== undefined && value !== null && value !== '';
}

function reportOrderHtml(order) {
  const label = order.mode === 'dinein' ? (order.tableName || 'طاولة') : orderTypeLabel(order.mode);
  const head = `#<span data-no-translate>${escapeAttr(order.id)}</span> · ${escapeAttr(formatStoredTime(order.date))} · `
    + (order.mode === 'dinein' && order.tableName ? literalNameHtml(label) : label);
  const lines = orderLineItems(order).map((item) => '<div class="ps-3">'
    + reportRowHtml(quantityNameHtml(item.qty, item.name), formatMoney(cartItemTotal(item)))
    + addonsLineHtml(item, 'text-[10px]') + '</div>').join('');
  const fee = finiteAmount(order.deliveryFee) !== 0
    ? '<div class="ps-3">' + reportRowHtml('رسوم التوصيل' + (order.zoneName ? ` (${literalNameHtml(order.zoneName)})` : ''), formatMoney(order.deliveryFee)) + '</div>'
    : '';
  return `<div class="report-order mb-1.5">${reportRowHtml(head, formatMoney(order.total), 'font-bold')}${lines}${fee}</div>`;
}

function reportMovementHtml(movement) {
  const time = formatStoredTime(movement.time);
  const amount = movement.type === 'expense' ? -movement.amount : movement.amount;
  return reportRowHtml((time ? escapeAttr(time) + ' · ' : '') + literalNameHtml(movement.desc), formatSignedMoney(amount));
}

function shiftReportHtml(s) {
  const cfg = getReceiptCfg();
  const figures = shiftReportFigures(s);
  const title = cfg.title || (db.settings && db.settings.storeName) || '';

  const header = '<div class="text-center">'
    + (cfg.logoImage ? `<img src="${escapeAttr(cfg.logoImage)}" alt="" class="mx-auto max-h-16 max-w-[60%] object-contain mb-1">` : '')
    + `<p class="text-sm font-black">${literalNameHtml(title)}</p><p class="font-bold">${SHIFT_REPORT_TITLE}</p></div>`;

  let times = reportRowHtml('الفتح:', reportDateTime(s.openedAt));
  if (hasReportValue(s.openedBy)) times += reportRowHtml('فتح بواسطة:', literalNameHtml(s.openedBy));
  if (hasReportValue(s.closedAt)) times += reportRowHtml('الإغلاق:', reportDateTime(s.closedAt));
  if (hasReportValue(s.closedBy)) times += reportRowHtml('أغلق بواسطة:', literalNameHtml(s.closedBy));

  const sales = `<p class="font-black mb-1">المبيعات المفصلة (${figures.orders.length} ${countWord(figures.orders.length, 'order')})</p>`
    + (figures.orders.length ? figures.orders.map(reportOrderHtml).join('') : '<p>لا توجد مبيعات</p>');

  const byType = '<p class="font-black mb-1">المبيعات حسب النوع</p>'
    + (figures.groups.length
      ? figures.groups.map((group) => reportRowHtml(`${group.label} (${group.count})`, formatMoney(group.total))).join('')
      : '<p>-</p>');

  const movements = '<p class="font-black mb-1">حركات الصندوق</p>'
    + (figures.movements.length ? figures.movements.map(reportMovementHtml).join('') : '<p>لا توجد حركات</p>');

  let cash = '<p class="font-black mb-1">معلومات الصندوق</p>'
    + reportRowHtml('الرصيد الافتتاحي:', formatMoney(s.openingBalance))
    + reportRowHtml('إجمالي المبيعات:', formatSignedMoney(figures.totalSales));
  if (figures.deposits > 0) cash += reportRowHtml('الإيداعات:', formatSignedMoney(figures.deposits));
  cash += reportRowHtml('المشتريات والمصاريف:', formatSignedMoney(-figures.expenses))
    + reportRowHtml('الرصيد المفترض:', formatMoney(figures.expectedCash), 'text-sm font-black border-t border-black/40 pt-1 mt-1');
  if (figures.counted) {
    cash += reportRowHtml('المبلغ الفعلي المعدود:', formatMoney(s.actualCash))
      + reportRowHtml('الفارق:', formatSignedMoney(figures.difference, 'exceptZero'), 'text-sm font-black');
  }

  const footer = `<p class="text-center text-[9px] mt-2">طُبع في ${escapeAttr(new Date().toLocaleString(localeForLanguage()))}</p>`;

  return '<div class="shift-report bg-white text-black rounded-xl p-3 font-mono text-[11px] leading-relaxed">'
    + reportBlockHtml(header) + reportBlockHtml(times) + reportBlockHtml(sales) + reportBlockHtml(byType)
    + reportBlockHtml(movements) + reportBlockHtml(cash, false) + footer + '</div>';
}
