// Delivery: the drivers with their all-time figures, and the delivery zones
// with their fees (listed in the settings screen, added from the point of
// sale too).

const ZONE_FEE_INVALID_TEXT = 'أدخل سعر توصيل صحيح';

function storedDrivers() {
  return stateRecords('drivers');
}

function storedZones() {
  return stateRecords('zones');
}

// Every delivery order carrying the driver's id, of any status and shift.
// Every driver's all-time figures in one pass over the orders, so a year of
// orders is read once per redraw rather than once per card.
function driverFiguresById() {
  const byId = new Map();
  for (const order of Array.isArray(db.orders) ? db.orders : []) {
    if (!order || order.mode !== 'delivery') continue;
    let figures = byId.get(order.driverId);
    if (!figures) byId.set(order.driverId, figures = { count: 0, total: 0, dues: 0 });
    figures.count += 1;
    figures.total += finiteAmount(order.total);
    figures.dues += finiteAmount(order.deliveryFee);
  }
  return byId;
}

function driverCardHtml(driver, figuresById) {
  const figures = figuresById.get(driver.id) || { count: 0, total: 0, dues: 0 };
  return `<div class="driver-card glass-panel rounded-2xl p-4 flex flex-col gap-4" data-driver-id="${escapeAttr(driver.id)}">`
    + '<div class="flex items-start gap-3">'
    + '<span class="w-12 h-12 shrink-0 rounded-xl bg-orange-500/15 text-orange-400 flex items-center justify-center text-xl"><i class="fa-solid fa-motorcycle"></i></span>'
    + '<div class="flex-1 min-w-0">'
    + `<p class="driver-name text-sm font-black text-white truncate" data-no-translate>${escapeAttr(driver.name)}</p>`
    + `<p class="text-xs text-slate-400 mt-1 flex items-center gap-1.5"><i class="fa-solid fa-phone"></i><span class="driver-phone" data-no-translate>${phoneText(driver.phone)}</span></p>`
    + '</div>'
    + `<button type="button" onclick="deleteDriver(${jsArg(driver.id)})" aria-label="حذف" title="حذف" class="touch-btn w-9 h-9 shrink-0 rounded-xl bg-rose-500/10 hover:bg-rose-500/20 text-rose-400 flex items-center justify-center"><i class="fa-solid fa-trash-can"></i></button>`
    + '</div>'
    + '<div class="grid grid-cols-3 gap-2 text-center">'
    + `<div class="rounded-xl bg-slate-900/50 p-2"><p class="text-[10px] text-slate-400">الطلبات</p><p class="driver-orders text-sm font-black text-white">${figures.count}</p></div>`
    + `<div class="rounded-xl bg-slate-900/50 p-2"><p class="text-[10px] text-slate-400">إجمالي الفواتير</p><p class="driver-total text-sm font-black text-amber-400">${formatMoney(figures.total)}</p></div>`
    + `<div class="rounded-xl bg-slate-900/50 p-2"><p class="text-[10px] text-slate-400">مستحقات التوصيل</p><p class="driver-dues text-sm font-black text-emerald-400">${formatMoney(figures.dues)}</p></div>`
    + '</div></div>';
}

function renderDeliveryView() {
  const grid = document.getElementById('drivers-grid');
  if (!grid) return;
  const figures = driverFiguresById();
  grid.innerHTML = storedDrivers().map((driver) => driverCardHtml(driver, figures)).join('');
}

function openDriverModal() {
  if (!requireAdmin()) return;
  openModal(modalHeaderHtml('fa-motorcycle text-orange-400', 'إضافة عامل توصيل جديد')
    + '<div class="space-y-4">'
    + '<label class="block"><span class="block text-xs font-bold text-slate-400 mb-1.5">اسم السائق</span>'
    + `<input type="text" id="driver-name" autocomplete="off" class="${SETTINGS_FIELD_CLASSES}"></label>`
    + '<label class="block"><span class="block text-xs font-bold text-slate-400 mb-1.5">رقم الهاتف</span>'
    + `<input type="text" id="driver-phone" inputmode="tel" dir="ltr" autocomplete="off" class="${SETTINGS_FIELD_CLASSES}"></label>`
    + '</div>'
    + '<div class="flex gap-3 mt-6">'
    + '<button type="button" onclick="closeModal()" class="touch-btn flex-1 py-3 rounded-xl bg-slate-800 text-slate-300 font-bold">إلغاء</button>'
    + '<button type="button" onclick="saveDriver()" class="touch-btn flex-1 py-3 rounded-xl bg-amber-500 hover:bg-amber-400 text-luxury-950 font-black">حفظ السائق</button>'
    + '</div>');
}

async function saveDriver() {
  if (!requireAdmin()) return;
  const name = fieldValue('driver-name').trim();
  const phone = fieldValue('driver-phone').trim();
  if (!name) {
    showToast('أدخل اسم عامل التوصيل', 'warning');
    return;
  }
  const saved = await commitDatabaseChange(() => {
    if (!Array.isArray(db.drivers)) db.drivers = [];
    db.drivers.push({ id: 'd_' + crypto.randomUUID(), name, phone, status: 'available' });
  });
  if (!saved) return;
  closeModal();
  renderDeliveryView();
  showToast('تمت إضافة عامل التوصيل', 'success');
}

// Orders keep the driver's id and name; only the driver record goes.
function deleteDriver(id) {
  if (!requireAdmin()) return;
  db.drivers = storedDrivers().filter((driver) => driver.id !== id);
  saveDB();
  renderDeliveryView();
}

function zoneEntryHtml(zone) {
  const id = jsArg(zone.id);
  return `<div class="zone-entry flex items-center gap-3 p-3 rounded-xl bg-slate-800/60 border border-slate-700" data-zone-id="${escapeAttr(zone.id)}">`
    + '<span class="w-10 h-10 shrink-0 rounded-xl bg-slate-900/70 flex items-center justify-center text-emerald-400"><i class="fa-solid fa-location-dot"></i></span>'
    + '<div class="flex-1 min-w-0">'
    + `<p class="zone-name text-sm font-black text-white truncate" data-no-translate>${escapeAttr(zone.name)}</p>`
    + `<p class="text-xs text-slate-400 mt-0.5"><span>رسوم التوصيل:</span> <span class="zone-fee">${formatMoney(zone.fee)}</span></p>`
    + '</div>'
    + `<button type="button" onclick="openZoneModal(${id})" aria-label="تعديل" title="تعديل" class="touch-btn w-9 h-9 rounded-xl bg-slate-800 hover:bg-slate-700 text-sky-400 flex items-center justify-center"><i class="fa-solid fa-pen"></i></button>`
    + `<button type="button" onclick="deleteZone(${id})" aria-label="حذف" title="حذف" class="touch-btn w-9 h-9 rounded-xl bg-rose-500/10 hover:bg-rose-500/20 text-rose-400 flex items-center justify-center"><i class="fa-solid fa-trash-can"></i></button>`
    + '</div>';
}

function renderZonesList() {
  const list = document.getElementById('zones-list');
  if (!list) return;
  const zones = storedZones();
  list.innerHTML = zones.length
    ? zones.map(zoneEntryHtml).join('')
    : '<p class="text-sm text-slate-400 text-center py-6">لا توجد مناطق. عند عدم اختيار منطقة تُطبّق رسوم التوصيل الافتراضية.</p>';
}

// The fee as stored, below 0 too; absent or not a number counts as 0.
function defaultDeliveryFeeValue() {
  return finiteAmount(db.settings ? db.settings.defaultDeliveryFee : 0);
}

// What a delivery order of `subtotal` is charged for delivery: `fee` (the
// point of sale's), except that a fee below 0 (a discount) takes the order's
// total down to 0 and no further. The order stores this fee, so its total, the
// sales and the driver's dues all count the same amount.
function appliedDeliveryFee(subtotal, fee = currentDeliveryFee()) {
  const lowest = subtotal > 0 ? -subtotal : 0;
  return fee < lowest ? lowest : fee;
}

function openZoneModal(id, fromPos) {
  const zone = id === undefined || id === null ? null : storedZones().find((entry) => entry.id === id) || null;
  // Only adding from the point of sale is open to waiters.
  if ((zone || !fromPos) && !requireAdmin()) return;
  const currency = db.settings && db.settings.currency ? db.settings.currency : 'د.ج';
  // A new zone starts from the default fee, or 0 when the default is a discount the zone cannot hold.
  const fee = zone ? zone.fee : Math.max(0, defaultDeliveryFeeValue());
  openModal(modalHeaderHtml('fa-map-location-dot text-emerald-400', zone ? 'تعديل منطقة التوصيل' : 'إضافة منطقة توصيل')
    + `<input type="hidden" id="zone-id" value="${zone ? escapeAttr(zone.id) : ''}">`
    + `<input type="hidden" id="zone-from-pos" value="${fromPos === true ? '1' : ''}">`
    + '<div class="space-y-4">'
    + '<label class="block"><span class="block text-xs font-bold text-slate-400 mb-1.5">اسم المنطقة / الحي</span>'
    + `<input type="text" id="zone-name" value="${zone ? escapeAttr(zone.name) : ''}" autocomplete="off" data-no-translate class="${SETTINGS_FIELD_CLASSES}"></label>`
    + `<label class="block"><span class="block text-xs font-bold text-slate-400 mb-1.5"><span>سعر التوصيل</span> (<span data-no-translate>${escapeAttr(currency)}</span>)</span>`
    + `<input type="number" id="zone-fee" min="0" value="${escapeAttr(fee)}" class="${SETTINGS_FIELD_CLASSES}"></label>`
    + '</div>'
    + '<div class="flex gap-3 mt-6">'
    + '<button type="button" onclick="closeModal()" class="touch-btn flex-1 py-3 rounded-xl bg-slate-800 text-slate-300 font-bold">إلغاء</button>'
    + '<button type="button" onclick="saveZone()" class="touch-btn flex-1 py-3 rounded-xl bg-amber-500 hover:bg-amber-400 text-luxury-950 font-black">حفظ المنطقة</button>'
    + '</div>');
  setTimeout(() => {
    const field = document.getElementById('zone-name');
    if (field) field.focus();
  }, 50);
}

function saveZone() {
  const id = fieldValue('zone-id');
  const fromPos = fieldValue('zone-from-pos') === '1';
  const name = fieldValue('zone-name').trim();
  const feeText = fieldValue('zone-fee').trim();
  if ((id || !fromPos) && !requireAdmin()) return;
  if (!name) {
    showToast('أدخل اسم المنطقة', 'warning');
    return;
  }
  const fee = Number(feeText);
  if (feeText === '' || !Number.isFinite(fee) || fee < 0) {
    showToast(ZONE_FEE_INVALID_TEXT, 'warning');
    return;
  }
  if (!Array.isArray(db.zones)) db.zones = [];
  if (storedZones().some((zone) => zone.id !== id && zone.name === name)) {
    showToast('هذه المنطقة موجودة مسبقاً', 'warning');
    return;
  }
  let zone = id ? storedZones().find((entry) => entry.id === id) : null;
  if (zone) {
    zone.name = name;
    zone.fee = fee;
  } else {
    zone = { id: 'z_' + Date.now(), name, fee };
    db.zones.push(zone);
  }
  saveDB();
  closeModal();
  if (fromPos) posState.selectedZoneId = zone.id;
  renderZonesList();
  if (currentViewName === 'pos') {
    renderOrderModeDetails();
    renderCart();
  }
  showToast(id ? 'تم تحديث المنطقة' : 'تمت إضافة المنطقة', 'success');
}

// Orders keep the zone's id, name and fee; only the zone record goes.
function deleteZone(id) {
  if (!requireAdmin()) return;
  db.zones = storedZones().filter((zone) => zone.id !== id);
  if (posState.selectedZoneId === id) posState.selectedZoneId = '';
  saveDB();
  renderZonesList();
}
