// Point of sale: its working state, the category bar, the product grid, the
// order modes with their panel, the delivery zone choice and the phone keypad.

var posState = {
  selectedCategory: 'all',
  mode: 'takeaway',
  selectedTableId: null,
  selectedDriverId: '',
  selectedZoneId: '',
  customerPhone: '',
  customerAddress: '',
  cart: [],
};

const ORDER_MODES = ['takeaway', 'delivery', 'dinein'];
const POS_ACCENT_CLASSES = ['bg-amber-500', 'text-luxury-950', 'shadow-lg', 'shadow-amber-500/20'];
const POS_PLAIN_CLASSES = ['bg-slate-800', 'text-slate-300'];
const POS_CHECKOUT_TEXTS = {
  takeaway: 'تأكيد ودفع الفاتورة',
  delivery: 'تأكيد طلب التوصيل وطباعة',
  dinein: 'إرسال الطلب للطاولة والمطبخ',
};

// After a sale or a parked cart the next customer starts with empty details.
function clearPosCustomerDetails() {
  posState.customerPhone = '';
  posState.customerAddress = '';
  posState.selectedZoneId = '';
}

// Hour and minute of a stored time in the interface locale; '' when unreadable.
function clockText(iso) {
  const time = new Date(iso);
  return Number.isNaN(time.getTime()) ? '' : time.toLocaleTimeString(localeForLanguage(), { hour: '2-digit', minute: '2-digit' });
}

function isProductOutOfStock(product) {
  return tracksStock(product) && !(Number(product.stock) > 0);
}

function isProductLowStock(product) {
  return tracksStock(product) && Number(product.stock) > 0 && Number(product.stock) <= LOW_STOCK_THRESHOLD;
}

function renderPosCategories() {
  const bar = document.getElementById('pos-categories');
  if (!bar) return;
  const chip = (id, iconClass, label, userText) => {
    const chosen = posState.selectedCategory === id;
    const look = chosen ? 'bg-amber-500 text-luxury-950 border-amber-500' : 'bg-slate-800/70 text-slate-300 border-slate-700';
    const icon = iconClass ? `<i class="fa-solid ${escapeAttr(iconClass)}"></i>` : '';
    const text = userText ? `<span data-no-translate>${escapeAttr(label)}</span>` : `<span>${label}</span>`;
    return `<button type="button" onclick="selectPosCategory(${jsArg(id)})" aria-pressed="${chosen}" `
      + `class="pos-category-chip touch-btn shrink-0 whitespace-nowrap px-4 py-2.5 rounded-xl border text-xs font-black flex items-center gap-2 ${look}">${icon}${text}</button>`;
  };
  bar.innerHTML = chip('all', 'fa-border-all', 'الكل', false)
    + stateRecords('categories').map((category) => chip(String(category.id), categoryIconClass(category.icon), category.name, true)).join('');
}

function selectPosCategory(id) {
  posState.selectedCategory = String(id);
  renderPosCategories();
  renderPosProducts();
}

function productStockBadgeHtml(product) {
  let look;
  let text;
  if (!tracksStock(product)) {
    look = 'bg-sky-500/10 text-sky-300 border-sky-500/30';
    text = 'بدون متابعة مخزون';
  } else if (isProductOutOfStock(product)) {
    look = 'bg-rose-500/15 text-rose-400 border-rose-500/30';
    text = 'نفد';
  } else {
    look = isProductLowStock(product) ? 'bg-amber-500/15 text-amber-400 border-amber-500/40' : 'bg-slate-900 text-slate-300 border-slate-700';
    text = `متبقي: <span data-no-translate>${finiteAmount(product.stock)}</span>`;
  }
  return `<span class="pos-stock-badge px-2 py-0.5 rounded-lg border text-[10px] font-black ${look}">${text}</span>`;
}

function productTileHtml(product) {
  const out = isProductOutOfStock(product);
  const addons = getProductAddons(product).length;
  const addonLine = addons
    ? `<p class="text-[10px] text-sky-400 font-bold"><span data-no-translate>${addons}</span> ${addons === 1 ? 'إضافة متاحة' : 'إضافات متاحة'}</p>`
    : '';
  const state = out ? ' disabled aria-disabled="true"' : '';
  const look = out ? ' opacity-40 cursor-not-allowed' : ' hover:border-amber-500/50';
  return `<button type="button" class="pos-product-tile touch-btn glass-panel rounded-2xl p-3 flex flex-col gap-2 text-start border border-slate-800${look}" `
    + `data-product-id="${escapeAttr(product.id)}" onclick="addToCart(${jsArg(product.id)})"${state}>`
    + '<div class="flex items-start justify-between gap-2">'
    + productImageMarkup({ ...product, image: '' }, 'pos-product-image w-14 h-14 rounded-xl object-cover bg-slate-900 shrink-0')
    + productStockBadgeHtml(product) + '</div>'
    + `<p class="pos-product-name text-sm font-black text-white leading-snug line-clamp-2" data-no-translate>${escapeAttr(product.name)}</p>`
    + addonLine
    + '<div class="mt-auto flex items-center justify-between gap-2">'
    + `<span class="text-sm font-black text-amber-400" data-no-translate>${formatMoney(product.price)}</span>`
    + '<span class="w-7 h-7 rounded-lg bg-amber-500/15 text-amber-400 flex items-center justify-center"><i class="fa-solid fa-plus"></i></span>'
    + '</div></button>';
}

function renderPosProducts() {
  const grid = document.getElementById('pos-products-grid');
  if (!grid) return;
  const query = fieldValue('pos-search').trim().toLowerCase();
  const category = posState.selectedCategory;
  const shown = stateRecords('products').filter((product) => (category === 'all' || product.categoryId === category)
    && String(product.name === undefined ? '' : product.name).toLowerCase().includes(query));
  if (!shown.length) {
    grid.innerHTML = '<p class="col-span-full text-center text-sm text-slate-400 py-10">لا توجد منتجات مطابقة للبحث</p>';
    return;
  }
  // Tiles are drawn with the default picture and get their own afterwards:
  // the HTML parser is slow on long data URLs, a large catalogue froze the screen.
  grid.innerHTML = shown.map(productTileHtml).join('');
  const images = grid.querySelectorAll('.pos-product-image');
  shown.forEach((product, index) => {
    const source = productImageSource(product);
    if (source !== DEFAULT_PRODUCT_IMAGE && images[index]) {
      images[index].decoding = 'async';
      images[index].setAttribute('src', source);
    }
  });
}

function setOrderMode(mode) {
  posState.mode = mode;
  for (const name of ORDER_MODES) {
    const button = document.getElementById('mode-btn-' + name);
    if (!button) continue;
    const chosen = name === mode;
    button.classList.remove(...(chosen ? POS_PLAIN_CLASSES : POS_ACCENT_CLASSES));
    button.classList.add(...(chosen ? POS_ACCENT_CLASSES : POS_PLAIN_CLASSES));
    button.setAttribute('aria-pressed', chosen ? 'true' : 'false');
  }
  renderOrderModeDetails();
  renderCart();
}

function getZone(id) {
  return stateRecords('zones').find((zone) => zone.id === id) || null;
}

function currentDeliveryFee() {
  const zone = posState.selectedZoneId ? getZone(posState.selectedZoneId) : null;
  return zone ? finiteAmount(zone.fee) : defaultDeliveryFeeValue();
}

function selectZone(id) {
  posState.selectedZoneId = id === undefined || id === null ? '' : String(id);
  renderCart();
}

function selectPosTable(id) {
  posState.selectedTableId = id === '' ? '' : String(id);
  renderCart();
}

const POS_FIELD_CLASSES = 'w-full px-3 py-2.5 rounded-xl bg-slate-800 border border-slate-700 text-white text-sm focus:border-amber-500 outline-none';

// Options hold text only; `label` is already escaped markup text.
function posOptionHtml(value, label, selected, userData = false) {
  return `<option value="${escapeAttr(value)}"${selected ? ' selected' : ''}${userData ? ' data-no-translate' : ''}>${label}</option>`;
}

function phoneKeypadHtml() {
  const key = (label, value, extra = '', aria = '') => {
    const name = aria ? ` aria-label="${aria}" title="${aria}"` : ` aria-label="${label}"`;
    return `<button type="button"${name} onpointerdown="event.preventDefault()" onmousedown="event.preventDefault()" `
      + `onclick="${value === null ? 'hideCustomerPhoneKeypad()' : `editCustomerPhone(${jsArg(value)})`}" `
      + `class="touch-btn h-11 rounded-xl bg-slate-800 hover:bg-slate-700 border border-slate-700 text-base font-black text-white ${extra}">${label}</button>`;
  };
  const digits = ['1', '2', '3', '4', '5', '6', '7', '8', '9'].map((digit) => key(digit, digit)).join('');
  return '<div id="customer-phone-keypad" role="group" aria-label="لوحة أرقام هاتف الزبون" class="hidden grid-cols-3 gap-2 mt-2" dir="ltr">'
    + digits + key('+', '+', '', 'إضافة رمز الدولة') + key('0', '0') + key('⌫', 'backspace', '', 'حذف آخر رقم')
    + key('مسح', 'clear', 'text-sm text-rose-400') + key('إخفاء', null, 'col-span-2 text-sm text-slate-300')
    + '</div>';
}

function deliveryPanelHtml() {
  const drivers = stateRecords('drivers').map((driver) => posOptionHtml(driver.id,
    directedOptionText(escapeAttr(driver.name), ` (${phoneText(driver.phone)})`),
    driver.id === posState.selectedDriverId, true)).join('');
  const zones = stateRecords('zones').map((zone) => posOptionHtml(zone.id,
    directedOptionText(escapeAttr(zone.name), ` - ${formatMoney(zone.fee)}`), zone.id === posState.selectedZoneId, true)).join('');
  const defaultFee = formatMoney(db.settings ? db.settings.defaultDeliveryFee : 0);
  return '<div class="space-y-2">'
    + `<select id="delivery-driver-select" onchange="posState.selectedDriverId = this.value" class="${POS_FIELD_CLASSES}">`
    + posOptionHtml('', '-- اختر عامل التوصيل --', false) + drivers + '</select>'
    + '<div class="flex gap-2">'
    + `<select id="delivery-zone-select" onchange="selectZone(this.value)" class="${POS_FIELD_CLASSES} flex-1 min-w-0">`
    + posOptionHtml('', `المنطقة (افتراضي: ${defaultFee})`, false) + zones + '</select>'
    + '<button type="button" onclick="openZoneModal(null, true)" aria-label="إضافة منطقة" title="إضافة منطقة جديدة" '
    + 'class="touch-btn w-11 shrink-0 rounded-xl bg-slate-800 border border-slate-700 text-amber-400 flex items-center justify-center"><i class="fa-solid fa-plus"></i></button>'
    + '</div>'
    + `<input id="delivery-customer-phone" type="tel" inputmode="none" autocomplete="tel" dir="ltr" placeholder="هاتف الزبون" value="${escapeAttr(posState.customerPhone)}" `
    + `onfocus="showCustomerPhoneKeypad()" onclick="showCustomerPhoneKeypad()" oninput="updateCustomerPhone(this)" class="${POS_FIELD_CLASSES}">`
    + phoneKeypadHtml()
    + `<input id="delivery-customer-address" type="text" placeholder="العنوان بالتفصيل..." value="${escapeAttr(posState.customerAddress)}" `
    + `oninput="posState.customerAddress = this.value" class="${POS_FIELD_CLASSES}">`
    + '</div>';
}

function dineInPanelHtml() {
  // An option holds text only: the table's name is kept as typed and the
  // status is translated here, as the select is redrawn with the screen.
  const tables = stateRecords('tables').map((table) => posOptionHtml(table.id,
    directedOptionText(escapeAttr(table.name), ` (${translateUiText(table.status === 'occupied' ? 'مشغولة - إضافة للطلب' : 'متاحة')})`),
    table.id === posState.selectedTableId, true)).join('');
  return '<div class="flex items-center gap-2">'
    + '<i class="fa-solid fa-chair text-amber-400"></i><span class="text-xs font-bold text-slate-300 shrink-0">الطاولة:</span>'
    + `<select id="dinein-table-select" onchange="selectPosTable(this.value)" class="${POS_FIELD_CLASSES} flex-1 min-w-0">`
    + posOptionHtml('', '-- اختر طاولة --', false) + tables + '</select></div>';
}

function renderOrderModeDetails() {
  const panel = document.getElementById('order-mode-details');
  const mode = posState.mode;
  if (panel) {
    if (mode === 'delivery') panel.innerHTML = deliveryPanelHtml();
    else if (mode === 'dinein') panel.innerHTML = dineInPanelHtml();
    else {
      panel.innerHTML = '<div class="flex items-center justify-between gap-2 px-3 py-2.5 rounded-xl bg-slate-800/60 border border-slate-700 text-xs font-bold">'
        + '<span class="flex items-center gap-2 text-slate-300"><i class="fa-solid fa-bolt text-amber-400"></i><span>طلب سريع مباشر (سفري / كاونتر)</span></span>'
        + '<span class="text-emerald-400">دفع فوري</span></div>';
    }
  }
  const checkoutText = document.getElementById('pos-checkout-text');
  if (checkoutText) checkoutText.textContent = POS_CHECKOUT_TEXTS[mode] || POS_CHECKOUT_TEXTS.takeaway;
}

// The table choice shows each table's status, so it is drawn again whenever
// a table is occupied, freed or added.
function refreshPosTableChoice() {
  if (posState.mode === 'dinein') renderOrderModeDetails();
}

function customerPhoneField() {
  return document.getElementById('delivery-customer-phone');
}

function showCustomerPhoneKeypad() {
  const keypad = document.getElementById('customer-phone-keypad');
  if (!keypad) return;
  keypad.classList.remove('hidden');
  keypad.classList.add('grid');
  // The order-mode panel may scroll on a short screen: bring the keys into it.
  keypad.scrollIntoView({ block: 'nearest' });
}

function hideCustomerPhoneKeypad() {
  const keypad = document.getElementById('customer-phone-keypad');
  if (keypad) {
    keypad.classList.add('hidden');
    keypad.classList.remove('grid');
  }
  const field = customerPhoneField();
  if (field && document.activeElement === field) field.blur();
}

// Digits, and one "+" only as the first character.
function cleanCustomerPhone(text) {
  const kept = String(text).replace(/[^0-9+]/g, '');
  return kept.charAt(0) + kept.slice(1).replace(/\+/g, '');
}

function updateCustomerPhone(field) {
  if (!field) return;
  const caret = typeof field.selectionStart === 'number' ? field.selectionStart : null;
  const old = String(field.value);
  const cleaned = cleanCustomerPhone(old);
  field.value = cleaned;
  posState.customerPhone = cleaned;
  if (caret !== null && caret !== cleaned.length) {
    const removedBefore = caret - cleanCustomerPhone(old.slice(0, caret)).length;
    const position = Math.max(0, caret - removedBefore);
    field.setSelectionRange(position, position);
  }
}

function editCustomerPhone(key) {
  const field = customerPhoneField();
  if (!field) return;
  const text = String(field.value);
  const start = typeof field.selectionStart === 'number' ? field.selectionStart : text.length;
  const end = typeof field.selectionEnd === 'number' ? field.selectionEnd : text.length;
  let next = text;
  let caret = start;
  if (key === 'clear') {
    next = '';
    caret = 0;
  } else if (key === 'backspace') {
    if (start !== end) next = text.slice(0, start) + text.slice(end);
    else if (start > 0) {
      next = text.slice(0, start - 1) + text.slice(start);
      caret = start - 1;
    }
  } else if (/^[0-9]$/.test(String(key))) {
    next = text.slice(0, start) + key + text.slice(end);
    caret = start + 1;
  } else if (key === '+') {
    if (start !== 0 || text.includes('+')) return;
    next = '+' + text.slice(end);
    caret = 1;
  } else {
    return;
  }
  field.value = next;
  posState.customerPhone = next;
  field.focus({ preventScroll: true });
  field.setSelectionRange(caret, caret);
}

function installCustomerPhoneKeypadHandlers() {
  document.addEventListener('pointerdown', (event) => {
    const keypad = document.getElementById('customer-phone-keypad');
    if (!keypad || keypad.classList.contains('hidden')) return;
    const target = event.target;
    if (keypad.contains(target) || target === customerPhoneField()) return;
    hideCustomerPhoneKeypad();
  });
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') hideCustomerPhoneKeypad();
  });
}
