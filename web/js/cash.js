// Shifts and the cash drawer: the header indicator, opening with a float,
// cash movements, the shift figures, closing into the archive, the cash screen.

const SHIFT_PILL_LAYOUT = 'touch-btn flex items-center gap-2 px-3 py-1.5 rounded-xl text-xs font-bold border';
const DEFAULT_OPENING_BALANCE = 5000;
const CASH_FIELD_CLASSES = 'w-full px-4 py-3 rounded-xl bg-slate-800 border border-slate-700 text-white focus:border-amber-500 outline-none';

function openShift() {
  const shift = db.currentShift;
  return shift && typeof shift === 'object' && shift.isOpen === true ? shift : null;
}

function shiftMovements(shift) {
  return Array.isArray(shift.movements) ? shift.movements.filter((entry) => entry && typeof entry === 'object') : [];
}

// An empty field, a value that is not a number and 0 all give 0.
function cashFieldNumber(id) {
  return finiteAmount(fieldValue(id));
}

function updateShiftHeaderUI() {
  const pill = document.getElementById('shift-status-pill');
  const text = document.getElementById('shift-status-text');
  if (!pill || !text) return;
  const dot = pill.querySelector('span');
  const open = Boolean(openShift());
  pill.className = SHIFT_PILL_LAYOUT + (open
    ? ' bg-emerald-500/10 text-emerald-400 border-emerald-500/30'
    : ' bg-rose-500/10 text-rose-400 border-rose-500/30');
  if (dot) dot.className = open ? 'w-2.5 h-2.5 rounded-full bg-emerald-400 till-dot-open' : 'w-2.5 h-2.5 rounded-full bg-rose-500';
  text.textContent = open ? 'الصندوق مفتوح' : 'الصندوق مغلق';
}

function getShiftStats() {
  const shift = openShift();
  if (!shift) return null;
  const sales = stateRecords('orders').filter((order) => order.shiftId === shift.id && order.status === 'paid');
  const totalSales = sales.reduce((sum, order) => sum + finiteAmount(order.total), 0);
  let expenses = 0;
  let deposits = 0;
  for (const movement of shiftMovements(shift)) {
    if (movement.type === 'expense') expenses += finiteAmount(movement.amount);
    else if (movement.type === 'deposit') deposits += finiteAmount(movement.amount);
  }
  const openingBalance = finiteAmount(shift.openingBalance);
  return {
    openingBalance,
    totalSales,
    expenses,
    deposits,
    expectedCash: openingBalance + totalSales + deposits - expenses,
    ordersCount: sales.length,
  };
}

function cashDialogButtonsHtml(confirmHandler, confirmLabel) {
  return '<div class="flex gap-3 mt-6">'
    + '<button type="button" onclick="closeModal()" class="touch-btn flex-1 py-3 rounded-xl bg-slate-800 text-slate-300 font-bold">إلغاء</button>'
    + `<button type="button" onclick="${confirmHandler}()" class="touch-btn flex-1 py-3 rounded-xl bg-amber-500 hover:bg-amber-400 text-luxury-950 font-black">${confirmLabel}</button>`
    + '</div>';
}

// Opening over an open shift would replace it and lose its movements.
function refuseOpenShiftTwice() {
  if (!openShift()) return false;
  showToast('الصندوق مفتوح بالفعل؛ أغلق فترة العمل الحالية أولاً', 'warning');
  return true;
}

function refuseWithoutOpenShift() {
  if (openShift()) return false;
  showToast('لا توجد فترة عمل مفتوحة', 'warning');
  return true;
}

function openOpenShiftModal() {
  if (!requireAdmin() || refuseOpenShiftTwice()) return;
  openModal(modalHeaderHtml('fa-vault text-emerald-400', 'فتح صندوق جديد')
    + '<label class="block"><span class="block text-sm text-slate-300 mb-2">أدخل مبلغ السيولة النقدية (الصرف) المتوفر حالياً في درج الصندوق:</span>'
    + `<input id="opening-balance-input" type="number" value="${DEFAULT_OPENING_BALANCE}" dir="ltr" class="${CASH_FIELD_CLASSES}"></label>`
    + cashDialogButtonsHtml('confirmOpenShift', 'تأكيد وفتح الصندوق'));
}

function confirmOpenShift() {
  if (!requireAdmin() || refuseOpenShiftTwice()) return;
  db.currentShift = {
    id: 'sh_' + Date.now(),
    isOpen: true,
    openedAt: new Date().toISOString(),
    openedBy: currentUser.name,
    openingBalance: cashFieldNumber('opening-balance-input'),
    movements: [],
  };
  saveDB();
  closeModal();
  renderCashView();
  showToast('تم فتح الصندوق بنجاح', 'success');
}

function openCashMovementModal() {
  if (!requireAdmin() || refuseWithoutOpenShift()) return;
  const currency = escapeAttr(db.settings && db.settings.currency ? db.settings.currency : '');
  openModal(modalHeaderHtml('fa-money-bill-transfer text-rose-400', 'تسجيل حركة صندوق (مشتريات / مصاريف)')
    + '<div class="space-y-4">'
    + '<label class="block"><span class="block text-xs font-bold text-slate-400 mb-1.5">نوع العملية</span>'
    + `<select id="mov-type" class="${CASH_FIELD_CLASSES}">`
    + '<option value="expense" selected>مصروف / مشتريات يومية (سحب من الصندوق)</option>'
    + '<option value="deposit">إيداع نقدي إضافي في الصندوق</option></select></label>'
    + '<label class="block"><span class="block text-xs font-bold text-slate-400 mb-1.5">البيان / السبب</span>'
    + `<input id="mov-desc" type="text" placeholder="مثال: شراء خبز، لحم، دفع فاتورة..." class="${CASH_FIELD_CLASSES}"></label>`
    + `<label class="block"><span class="block text-xs font-bold text-slate-400 mb-1.5">المبلغ (<span data-no-translate>${currency}</span>)</span>`
    + `<input id="mov-amount" type="number" placeholder="0" dir="ltr" class="${CASH_FIELD_CLASSES}"></label>`
    + '</div>'
    + cashDialogButtonsHtml('saveCashMovement', 'حفظ العملية'));
}

function saveCashMovement() {
  if (!requireAdmin() || refuseWithoutOpenShift()) return;
  const desc = fieldValue('mov-desc').trim();
  const amount = cashFieldNumber('mov-amount');
  if (!desc || !(amount > 0)) {
    showToast('يرجى إدخال البيان ومبلغ صحيح', 'warning');
    return;
  }
  const shift = openShift();
  if (!Array.isArray(shift.movements)) shift.movements = [];
  shift.movements.unshift({
    id: 'mov_' + Date.now(),
    time: new Date().toISOString(),
    type: fieldValue('mov-type') === 'deposit' ? 'deposit' : 'expense',
    desc,
    amount,
    user: currentUser.name,
  });
  saveDB();
  closeModal();
  renderCashView();
  showToast('تم تسجيل حركة الصندوق', 'success');
}

function closingSummaryRowHtml(label, value, tone) {
  return `<div class="flex items-center justify-between gap-3 py-2 border-b border-slate-800 last:border-0"><span class="text-slate-400">${label}</span>`
    + `<span class="font-black ${tone}" data-no-translate>${value}</span></div>`;
}

function openCloseShiftModal() {
  if (!requireAdmin() || refuseWithoutOpenShift()) return;
  const stats = getShiftStats();
  openModal(modalHeaderHtml('fa-lock text-rose-400', 'إغلاق الصندوق وجرد نهاية فترة العمل')
    + '<div class="rounded-2xl bg-slate-800/60 border border-slate-700 px-4 py-2 text-sm mb-4">'
    + closingSummaryRowHtml('الرصيد الافتتاحي:', formatMoney(stats.openingBalance), 'text-white')
    + closingSummaryRowHtml('إجمالي المبيعات المحصلة:', formatSignedMoney(stats.totalSales), 'text-emerald-400')
    + closingSummaryRowHtml('المشتريات والمصاريف:', formatSignedMoney(-stats.expenses), 'text-rose-400')
    + closingSummaryRowHtml('الرصيد المفترض وجوده:', formatMoney(stats.expectedCash), 'text-amber-400')
    + '</div>'
    + '<label class="block"><span class="block text-sm text-slate-300 mb-2">أدخل المبلغ الفعلي المعدود في الدرج:</span>'
    + `<input id="actual-cash-input" type="number" value="${stats.expectedCash}" dir="ltr" class="${CASH_FIELD_CLASSES}"></label>`
    + cashDialogButtonsHtml('confirmCloseShift', 'تأكيد الإغلاق النهائي'));
}

function confirmCloseShift() {
  if (!requireAdmin() || refuseWithoutOpenShift()) return;
  const stats = getShiftStats();
  const actualCash = cashFieldNumber('actual-cash-input');
  const closed = { ...openShift(), isOpen: false };
  Object.assign(closed, {
    closedAt: new Date().toISOString(),
    closedBy: currentUser.name,
    totalSales: stats.totalSales,
    expenses: stats.expenses,
    expectedCash: stats.expectedCash,
    actualCash,
    difference: actualCash - stats.expectedCash,
  });
  if (!Array.isArray(db.pastShifts)) db.pastShifts = [];
  db.pastShifts.unshift(closed);
  db.currentShift = { isOpen: false };
  saveDB();
  closeModal();
  renderCashView();
  showToast('تم إغلاق الصندوق وحفظ تقرير الجرد', 'success');
  showShiftReport(closed.id);
}

function cashCardHtml(label, value, tone, highlighted = false) {
  const frame = highlighted ? 'bg-amber-500/10 border-amber-500/40' : 'glass-panel border-slate-800';
  return `<div class="cash-card rounded-2xl border p-5 ${frame}"><p class="text-xs font-bold text-slate-400">${label}</p>`
    + `<p class="${highlighted ? 'text-3xl' : 'text-2xl'} font-black ${tone} mt-2" data-no-translate>${value}</p></div>`;
}

function cashMovementRowHtml(movement) {
  const expense = movement.type === 'expense';
  const chip = expense
    ? '<span class="px-2.5 py-1 rounded-full text-[10px] font-black bg-rose-500/15 text-rose-400 border border-rose-500/30">مصروف / مشتريات</span>'
    : '<span class="px-2.5 py-1 rounded-full text-[10px] font-black bg-emerald-500/15 text-emerald-400 border border-emerald-500/30">إيداع نقدي</span>';
  return '<tr class="border-b border-slate-800">'
    + `<td class="py-3 px-3 text-slate-400">${clockText(movement.time)}</td>`
    + `<td class="py-3 px-3">${chip}</td>`
    + `<td class="cash-movement-desc py-3 px-3 text-white">${literalNameHtml(movement.desc)}</td>`
    + `<td class="py-3 px-3 text-slate-300">${literalNameHtml(movement.user)}</td>`
    + `<td class="py-3 px-3 font-black ${expense ? 'text-rose-400' : 'text-emerald-400'}" data-no-translate>${formatSignedMoney(expense ? -movement.amount : movement.amount)}</td>`
    + '</tr>';
}

function pastShiftHtml(entry) {
  const closedAt = new Date(entry.closedAt);
  const date = Number.isNaN(closedAt.getTime()) ? '' : closedAt.toLocaleDateString(localeForLanguage());
  const difference = finiteAmount(entry.difference);
  let differenceLook = 'text-emerald-400';
  if (difference > 0) differenceLook = 'text-sky-400';
  else if (difference < 0) differenceLook = 'text-rose-400';
  return '<div class="past-shift rounded-2xl bg-slate-800/60 border border-slate-700 p-4 flex flex-wrap items-center justify-between gap-3">'
    + '<div class="min-w-0 space-y-1">'
    + `<p class="text-sm font-black text-white">فترة عمل بتاريخ: <span data-no-translate>${date} (${clockText(entry.openedAt)} - ${clockText(entry.closedAt)})</span></p>`
    + `<p class="text-xs text-slate-400">المسؤول: ${literalNameHtml(entry.closedBy)} | المبيعات: `
    + `<span class="text-emerald-400 font-bold" data-no-translate>${formatMoney(entry.totalSales)}</span> | المصاريف: <span class="text-rose-400 font-bold" data-no-translate>${formatMoney(entry.expenses)}</span></p>`
    + '</div><div class="space-y-1 text-xs text-end">'
    + `<p class="text-slate-400">المتوقع: <span class="text-white font-bold" data-no-translate>${formatMoney(entry.expectedCash)}</span> | الفعلي: <span class="text-amber-400 font-bold" data-no-translate>${formatMoney(entry.actualCash)}</span></p>`
    + `<p class="text-slate-400">الفارق: <span class="past-shift-difference font-black ${differenceLook}" data-no-translate>${formatSignedMoney(difference, 'exceptZero')}</span></p>`
    + `<button type="button" onclick="showShiftReport(${jsArg(entry.id)})" class="touch-btn mt-1 px-3 py-1.5 rounded-lg bg-slate-900 border border-slate-700 text-slate-300 font-bold"><i class="fa-solid fa-print"></i> طباعة التقرير</button>`
    + '</div></div>';
}

function renderCashView() {
  const shift = openShift();
  const actions = document.getElementById('cash-action-buttons');
  const cards = document.getElementById('cash-summary-cards');
  const body = document.getElementById('cash-movements-tbody');
  const addButton = document.getElementById('btn-add-expense');
  const archive = document.getElementById('past-shifts-list');
  if (addButton) addButton.classList.toggle('hidden', !shift);
  if (shift) {
    const stats = getShiftStats();
    if (actions) {
      actions.innerHTML = '<button type="button" onclick="openCloseShiftModal()" class="touch-btn px-5 py-3 rounded-xl bg-rose-600 hover:bg-rose-500 text-white font-black flex items-center gap-2">'
        + '<i class="fa-solid fa-lock"></i><span>إغلاق الصندوق وجرد فترة العمل</span></button>';
    }
    if (cards) {
      cards.innerHTML = cashCardHtml('الرصيد الافتتاحي', formatMoney(stats.openingBalance), 'text-white')
        + cashCardHtml(`مبيعات فترة العمل (<span data-no-translate>${stats.ordersCount}</span> ${countWord(stats.ordersCount, 'order')})`, formatSignedMoney(stats.totalSales), 'text-emerald-400')
        + cashCardHtml('المشتريات والمصاريف', formatSignedMoney(-stats.expenses), 'text-rose-400')
        + cashCardHtml('الرصيد الفعلي المتوقع بالصندوق', formatMoney(stats.expectedCash), 'text-amber-400', true);
    }
    if (body) {
      const movements = shiftMovements(shift);
      body.innerHTML = movements.length
        ? movements.map(cashMovementRowHtml).join('')
        : '<tr><td colspan="5" class="py-8 text-center text-slate-500">لا توجد مصاريف أو حركات مسجلة في فترة العمل هذه</td></tr>';
    }
  } else {
    if (actions) {
      actions.innerHTML = '<button type="button" onclick="openOpenShiftModal()" class="touch-btn px-5 py-3 rounded-xl bg-emerald-600 hover:bg-emerald-500 text-white font-black flex items-center gap-2">'
        + '<i class="fa-solid fa-unlock"></i><span>فتح صندوق جديد (بدء فترة عمل)</span></button>';
    }
    if (cards) {
      cards.innerHTML = '<div class="col-span-full glass-panel rounded-2xl border border-slate-800 p-8 text-center">'
        + '<i class="fa-solid fa-vault text-5xl text-slate-600 mb-4"></i><h3 class="text-xl font-black text-white">الصندوق مغلق حالياً</h3>'
        + '<p class="text-sm text-slate-400 mt-2">اضغط على زر "فتح صندوق جديد" لتحديد الرصيد الافتتاحي وبدء البيع</p></div>';
    }
    if (body) body.innerHTML = '';
  }
  if (archive) {
    const past = stateRecords('pastShifts');
    archive.innerHTML = past.length
      ? past.map(pastShiftHtml).join('')
      : '<p class="text-center text-sm text-slate-500 py-6">لا يوجد أرشيف لفترات العمل المغلقة بعد</p>';
  }
}
