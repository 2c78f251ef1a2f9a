// The customer receipt and its settings screen: layout defaults, the
// receipt markup, the live preview, the logo, the test receipt, saving and
// restoring the defaults.

const DEFAULT_RECEIPT = Object.freeze({
  logo: '',
  logoImage: '',
  subtitle: 'إيصال الزبون - فاتورة ضريبية مبسطة',
  address: '',
  phone: '',
  taxId: '',
  footer: 'شكراً لزيارتكم ونتمنى لكم وجبة شهية!',
  footerExtra: '',
  fontSize: 'md',
  showInvoiceNo: true,
  showDate: true,
  showType: true,
  showCashier: false,
  showDriver: true,
  showCustomerAddress: true,
  showNotes: true,
  showSubtotal: true,
  showDeliveryFee: true,
});

const RECEIPT_TEXT_FIELDS = ['logo', 'title', 'subtitle', 'address', 'phone', 'taxId', 'footer', 'footerExtra'];

const RECEIPT_TOGGLES = [
  { key: 'showInvoiceNo', label: 'رقم الفاتورة' },
  { key: 'showDate', label: 'التاريخ والوقت' },
  { key: 'showType', label: 'نوع الطلب / الطاولة' },
  { key: 'showCashier', label: 'اسم الكاشير' },
  { key: 'showDriver', label: 'عامل التوصيل' },
  { key: 'showCustomerAddress', label: 'عنوان الزبون' },
  { key: 'showNotes', label: 'ملاحظات الأصناف' },
  { key: 'showSubtotal', label: 'المجموع الفرعي' },
  { key: 'showDeliveryFee', label: 'رسوم التوصيل' },
];

const RECEIPT_FONT_CLASSES = { sm: 'text-[10px]', md: 'text-xs', lg: 'text-sm' };
const RECEIPT_LOGO_MAX_BYTES = 5 * 1024 * 1024;
const RECEIPT_LOGO_MAX_SIDE = 300;
const PRINT_RUN_BUSY_TEXT = 'تجري طباعة طلب آخر؛ انتظر حتى تنتهي.';

var receiptLogoDraft = '';

// Only a whole inline picture of the three kinds is ever put into a receipt:
// nothing from outside is loaded when it prints.
function getReceiptCfg() {
  const stored = isPlainRecord(db.receipt) ? db.receipt : {};
  return { ...DEFAULT_RECEIPT, ...stored };
}

// A configured text that is still its default is the program's own and reads in
// the chosen language; one the owner typed is printed as typed, since the
// phrase rules would turn its words one by one into a mixed sentence. The text
// sits in an inline span so that its own direction never undoes the centring.
function receiptTextHtml(c, key) {
  const own = c[key] === DEFAULT_RECEIPT[key] ? '' : ' data-no-translate';
  return `<span${own}>${escapeAttr(c[key])}</span>`;
}

function receiptRowHtml(label, value, valueClasses = 'font-bold') {
  return `<div class="flex justify-between gap-2"><span>${label}</span><span class="${valueClasses}">${value}</span></div>`;
}

function receiptOrderType(order) {
  if (order.mode === 'dinein') return `<span data-no-translate>${escapeAttr(order.tableName || '')}</span>`;
  return order.mode === 'delivery' ? 'توصيل للمنزل' : 'سفري';
}

function receiptDateTime(date) {
  const moment = new Date(date);
  return Number.isNaN(moment.getTime()) ? '' : moment.toLocaleString(localeForLanguage());
}

function receiptLineHtml(line, c) {
  const qty = finiteAmount(line.qty);
  let html = '<div class="mb-1.5">'
    + `<div class="flex justify-between gap-2"><span><span>${qty}</span> × <span data-no-translate>${escapeAttr(line.name)}</span></span>`
    + `<span class="font-bold whitespace-nowrap">${formatMoney(cartItemTotal(line))}</span></div>`;
  const addons = Array.isArray(line.addons) ? line.addons.filter((addon) => addon && typeof addon === 'object') : [];
  if (addons.length) {
    html += '<div class="ps-3 text-[10px]"><div>إضافات:</div>'
      + addons.map((addon) => '<div class="flex justify-between gap-2 ps-2">'
        + `<span>+ <span data-no-translate>${escapeAttr(addon.name)}</span></span>`
        + `<span class="whitespace-nowrap">${formatSignedMoney(addon.price)} × ${qty}</span></div>`).join('')
      + '</div>';
  }
  if (c.showNotes && line.note) {
    html += `<div class="ps-3 text-[10px]">ملاحظة: ${literalNameHtml(line.note)}</div>`;
  }
  return html + '</div>';
}

function customerReceiptHtml(order, layout) {
  const c = layout || getReceiptCfg();
  const storeName = db.settings && db.settings.storeName ? db.settings.storeName : '';
  const fontClass = RECEIPT_FONT_CLASSES[c.fontSize] || RECEIPT_FONT_CLASSES.md;
  const items = orderLineItems(order);

  let head = '';
  if (isSafeImageDataUrl(c.logoImage)) {
    head += `<img src="${escapeAttr(c.logoImage)}" alt="" class="mx-auto max-h-16 max-w-[60%] object-contain mb-1">`;
  } else if (c.logo) {
    head += `<div class="text-3xl leading-tight">${receiptTextHtml(c, 'logo')}</div>`;
  }
  head += `<div class="text-base font-black">${literalNameHtml(c.title || storeName)}</div>`;
  for (const key of ['subtitle', 'address', 'phone', 'taxId']) {
    if (!c[key]) continue;
    const text = key === 'phone' ? `<span data-no-translate>${phoneText(c.phone)}</span>` : receiptTextHtml(c, key);
    head += `<div class="text-[11px] text-slate-600">${text}</div>`;
  }

  let details = '';
  if (c.showInvoiceNo) details += receiptRowHtml('رقم الفاتورة:', '#' + escapeAttr(order.id));
  if (c.showDate) details += receiptRowHtml('التاريخ:', escapeAttr(receiptDateTime(order.date)), '');
  if (c.showType) details += receiptRowHtml('النوع:', receiptOrderType(order));
  if (c.showCashier && order.createdBy) details += receiptRowHtml('الكاشير:', literalNameHtml(order.createdBy));
  if (c.showDriver && order.driverName) details += receiptRowHtml('عامل التوصيل:', literalNameHtml(order.driverName));
  if (c.showCustomerAddress && order.zoneName) details += `<div class="text-[10px]">المنطقة: ${literalNameHtml(order.zoneName)}</div>`;
  if (c.showCustomerAddress && order.customerAddress) details += `<div class="text-[10px]">العنوان: ${literalNameHtml(order.customerAddress)}</div>`;

  let totals = '';
  if (c.showSubtotal) totals += receiptRowHtml('المجموع الفرعي:', formatMoney(order.subtotal));
  if (c.showDeliveryFee && finiteAmount(order.deliveryFee) !== 0) totals += receiptRowHtml('رسوم التوصيل:', formatMoney(order.deliveryFee));
  totals += '<div class="flex justify-between gap-2 text-base font-black border-t border-slate-300 pt-1 mt-1">'
    + `<span>الإجمالي:</span><span>${formatMoney(order.total)}</span></div>`;

  let footer = '';
  if (c.footer || c.footerExtra) {
    footer = '<div class="text-center text-[11px] mt-3">'
      + (c.footer ? `<div class="font-bold">${receiptTextHtml(c, 'footer')}</div>` : '')
      + (c.footerExtra ? `<div>${receiptTextHtml(c, 'footerExtra')}</div>` : '')
      + '</div>';
  }

  return `<div class="customer-receipt bg-white text-slate-900 rounded-xl shadow-lg border-t-8 border-emerald-500 p-4 font-mono ${fontClass}">`
    + `<div class="text-center pb-2 mb-2 border-b-2 border-dashed border-slate-400">${head}</div>`
    + `<div class="text-[11px] space-y-0.5 pb-2 mb-2 border-b border-slate-300">${details}</div>`
    + `<div class="pb-2 mb-2 border-b-2 border-dashed border-slate-400">${items.map((line) => receiptLineHtml(line, c)).join('')}</div>`
    + `<div class="space-y-0.5">${totals}</div>`
    + footer + '</div>';
}

// The sample is charged the default fee as a real order of its subtotal would be.
function sampleReceiptOrder() {
  const subtotal = 1020;
  const deliveryFee = appliedDeliveryFee(subtotal, defaultDeliveryFeeValue());
  return {
    id: 'ORD-000123',
    date: new Date().toISOString(),
    mode: 'delivery',
    tableName: '',
    driverName: 'كريم',
    customerAddress: 'حي النصر، شارع 12',
    createdBy: currentUser && currentUser.name ? currentUser.name : 'الكاشير',
    items: [
      { name: 'شاورما دجاج سوري', price: 450, qty: 2, note: 'بدون بصل', addons: [] },
      { name: 'كوكا كولا 33cl', price: 120, qty: 1, note: '', addons: [] },
    ],
    subtotal,
    deliveryFee,
    total: subtotal + deliveryFee,
  };
}

function refreshLogoControls() {
  const thumb = document.getElementById('rc-logo-thumb');
  const placeholder = document.getElementById('rc-logo-ph');
  const remove = document.getElementById('rc-logo-remove');
  const hasLogo = Boolean(receiptLogoDraft);
  if (thumb) {
    if (hasLogo) thumb.src = receiptLogoDraft;
    else thumb.removeAttribute('src');
    thumb.classList.toggle('hidden', !hasLogo);
  }
  if (placeholder) placeholder.classList.toggle('hidden', hasLogo);
  if (remove) remove.classList.toggle('hidden', !hasLogo);
}

function readReceiptForm() {
  const form = { logoImage: receiptLogoDraft };
  for (const key of RECEIPT_TEXT_FIELDS) form[key] = fieldValue('rc-' + key).trim();
  for (const toggle of RECEIPT_TOGGLES) {
    const box = document.getElementById('rc-' + toggle.key);
    form[toggle.key] = Boolean(box && box.checked);
  }
  form.fontSize = fieldValue('rc-fontSize');
  return form;
}

function updateReceiptPreview() {
  const preview = document.getElementById('receipt-preview');
  if (preview) preview.innerHTML = customerReceiptHtml(sampleReceiptOrder(), readReceiptForm());
}

function renderReceiptSettings() {
  const c = getReceiptCfg();
  receiptLogoDraft = isSafeImageDataUrl(c.logoImage) ? c.logoImage : '';
  refreshLogoControls();
  for (const key of RECEIPT_TEXT_FIELDS) setSettingsField('rc-' + key, typeof c[key] === 'string' ? c[key] : '');
  const title = document.getElementById('rc-title');
  if (title) title.placeholder = db.settings && db.settings.storeName ? db.settings.storeName : '';
  setSettingsField('rc-fontSize', RECEIPT_FONT_CLASSES[c.fontSize] ? c.fontSize : 'md');
  const toggles = document.getElementById('rc-toggles');
  if (toggles) {
    toggles.innerHTML = RECEIPT_TOGGLES.map((toggle) => '<label class="flex items-center gap-2 p-2.5 rounded-xl bg-slate-800/60 border border-slate-700 text-xs font-bold text-slate-200 cursor-pointer">'
      + `<input type="checkbox" id="rc-${toggle.key}"${c[toggle.key] === true ? ' checked' : ''} onchange="updateReceiptPreview()" class="w-4 h-4 accent-amber-500">`
      + `<span>${toggle.label}</span></label>`).join('');
  }
  updateReceiptPreview();
}

function readLogoFile(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });
}

function decodeLogoImage(source) {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error('decode'));
    image.src = source;
  });
}

async function handleLogoUpload(event) {
  const input = event && event.target;
  const file = input && input.files ? input.files[0] : null;
  if (input) input.value = '';
  if (!file) return;
  if (!String(file.type).startsWith('image/')) {
    showToast('الملف المختار ليس صورة', 'error');
    return;
  }
  if (file.size > RECEIPT_LOGO_MAX_BYTES) {
    showToast('حجم الصورة كبير (الحد الأقصى 5 ميغابايت)', 'error');
    return;
  }
  let source;
  try {
    source = await readLogoFile(file);
  } catch {
    return;
  }
  let image;
  try {
    image = await decodeLogoImage(source);
  } catch {
    showToast('تعذّر قراءة الصورة', 'error');
    return;
  }
  const scale = Math.min(1, RECEIPT_LOGO_MAX_SIDE / Math.max(image.naturalWidth, image.naturalHeight));
  const canvas = document.createElement('canvas');
  canvas.width = Math.max(1, Math.round(image.naturalWidth * scale));
  canvas.height = Math.max(1, Math.round(image.naturalHeight * scale));
  canvas.getContext('2d').drawImage(image, 0, 0, canvas.width, canvas.height);
  receiptLogoDraft = canvas.toDataURL('image/png');
  refreshLogoControls();
  updateReceiptPreview();
}

function removeReceiptLogo() {
  receiptLogoDraft = '';
  refreshLogoControls();
  updateReceiptPreview();
}

function printTestReceipt() {
  if (stationPrintBusy) {
    showToast(PRINT_RUN_BUSY_TEXT, 'warning');
    return;
  }
  const html = customerReceiptHtml(sampleReceiptOrder(), readReceiptForm());
  if (isDesktopMode()) {
    openCashierPrintModal('إيصال تجريبي', 'طباعة الإيصال التجريبي على طابعة الكاشير المحفوظة.', html);
    triggerBrowserPrint();
    return;
  }
  document.getElementById('print-area').innerHTML = html;
  window.print();
}

function saveReceiptSettings() {
  if (!requireAdmin()) return;
  db.receipt = readReceiptForm();
  saveDB();
  showToast('تم حفظ تخصيص الإيصال', 'success');
}

function resetReceiptSettings() {
  if (!requireAdmin()) return;
  delete db.receipt;
  saveDB();
  renderReceiptSettings();
  showToast('تمت استعادة الإيصال الافتراضي', 'success');
}
