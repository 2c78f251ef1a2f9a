// Purchase invoices: the list, the invoice form and the stock they move.
// Saving adds an invoice's quantities to stock, an edit moves it by the
// difference and a deletion takes the quantities out again, without bounds.

const PURCHASE_NOT_FOUND_TEXT = 'تعذر العثور على الفاتورة.';
const PURCHASE_STOCK_INVALID_TEXT = 'تعذر تحديث المخزون لأن إحدى الكميات غير صالحة.';
const PURCHASE_UNTRACKED_SUFFIX = ' (متابعة المخزون متوقفة)';

var editingPurchaseId = null;

function purchasesList() {
  return Array.isArray(db.purchases) ? db.purchases : [];
}

// Digits after the decimal point of a number as JavaScript writes it.
function decimalPlaces(value) {
  const match = /^-?\d*(?:\.(\d+))?(?:e([+-]\d+))?$/i.exec(String(value));
  if (!match) return 0;
  return Math.max(0, (match[1] || '').length - Number(match[2] || 0));
}

// a + b in decimal: quantities such as 0.1 and 0.2 add and subtract back to
// exactly what they were, so stock does not drift over invoice edits.
function addQuantities(a, b) {
  const sum = a + b;
  const places = Math.max(decimalPlaces(a), decimalPlaces(b));
  if (!Number.isFinite(sum) || places === 0 || places > 12) return sum;
  const scale = 10 ** places;
  const scaled = Math.round(a * scale) + Math.round(b * scale);
  return Number.isSafeInteger(scaled) ? scaled / scale : sum;
}

function localDateText(date = new Date()) {
  const pad = (value) => String(value).padStart(2, '0');
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

function renderPurchases() {
  const list = document.getElementById('purchases-list');
  if (!list) return;
  const purchases = purchasesList();
  if (!purchases.length) {
    list.innerHTML = '<p class="text-center text-sm text-slate-400 py-8">لا توجد فواتير مشتريات بعد.</p>';
    return;
  }
  list.innerHTML = purchases.map((invoice, index) => {
    const items = Array.isArray(invoice && invoice.items) ? invoice.items : [];
    const lines = items.map((line) => '<li class="purchase-card-line text-sm text-slate-300">'
      + `<span data-no-translate>${escapeAttr(line.name)}</span> · `
      + `<span data-no-translate>${escapeAttr(line.qty)}</span> × ${formatMoney(line.unitCost)} = ${formatMoney(Number(line.qty) * Number(line.unitCost))}</li>`).join('');
    return `<div class="purchase-card rounded-xl bg-slate-800/60 border border-slate-700 p-4" data-purchase-id="${escapeAttr(invoice.id)}">`
      + '<div class="flex flex-wrap items-center justify-between gap-2 mb-2">'
      + `<p class="purchase-card-title font-black text-white">فاتورة <span data-no-translate>${escapeAttr(invoice.number)}</span> · `
      + `<span data-no-translate>${escapeAttr(invoice.date)}</span> · <span data-no-translate>${escapeAttr(invoice.supplier)}</span></p>`
      + '<div class="flex gap-2">'
      + `<button type="button" onclick="openPurchaseForm(${index})" class="touch-btn px-3 py-1.5 rounded-lg bg-slate-800 hover:bg-slate-700 text-sky-400 text-xs font-bold flex items-center gap-1.5"><i class="fa-solid fa-pen"></i><span>تعديل</span></button>`
      + `<button type="button" onclick="deletePurchase(${index})" class="touch-btn px-3 py-1.5 rounded-lg bg-rose-500/10 hover:bg-rose-500/20 text-rose-400 text-xs font-bold flex items-center gap-1.5"><i class="fa-solid fa-trash-can"></i><span>حذف</span></button>`
      + '</div></div>'
      + `<ul class="space-y-1 mb-2">${lines}</ul>`
      + `<p class="purchase-card-total text-sm font-black text-amber-400">الإجمالي: ${formatMoney(invoice.total)}</p></div>`;
  }).join('');
}

function purchaseFormElement() {
  return document.getElementById('purchase-form');
}

function isPurchaseFormOpen() {
  const form = purchaseFormElement();
  return Boolean(form) && !form.classList.contains('hidden');
}

// Clears the form and shows it for `invoice` (null for a new one) without lines.
function showPurchaseForm(invoice) {
  editingPurchaseId = invoice ? invoice.id : null;
  document.getElementById('purchase-form-title').textContent = invoice ? 'تعديل فاتورة المشتريات' : 'فاتورة مشتريات جديدة';
  document.getElementById('purchase-number').value = invoice ? String(invoice.number ?? '') : '';
  document.getElementById('purchase-supplier').value = invoice ? String(invoice.supplier ?? '') : '';
  document.getElementById('purchase-date').value = invoice ? String(invoice.date ?? '') : localDateText();
  document.getElementById('purchase-lines').innerHTML = '';
  const form = purchaseFormElement();
  form.classList.remove('hidden');
  updatePurchaseTotal();
  form.scrollIntoView({ behavior: 'smooth', block: 'start' });
}

function openPurchaseForm(index = null) {
  if (!requireAdmin()) return;
  const editing = index !== null && index !== undefined;
  const invoice = editing ? purchasesList()[index] : null;
  if (editing && !isPlainRecord(invoice)) {
    showToast(PURCHASE_NOT_FOUND_TEXT, 'error');
    return;
  }
  showPurchaseForm(invoice);
  if (invoice) {
    const items = Array.isArray(invoice.items) ? invoice.items : [];
    for (const line of items) addPurchaseLine(line);
  } else {
    addPurchaseLine();
  }
}

function openLowStockPurchaseForm() {
  if (!requireAdmin()) return;
  const low = catalogueProducts().filter(inventoryLowStock);
  if (!low.length) {
    showToast('لا توجد منتجات منخفضة المخزون.', 'info');
    return;
  }
  if (isPurchaseFormOpen() && !window.confirm(translateUiText('سيتم استبدال الفاتورة المفتوحة غير المحفوظة. هل تريد المتابعة؟'))) return;
  showPurchaseForm(null);
  for (const product of low) addPurchaseLine({ productId: product.id, qty: 0, unitCost: '' });
}

function closePurchaseForm() {
  const form = purchaseFormElement();
  if (form) form.classList.add('hidden');
  editingPurchaseId = null;
}

function purchaseProductOptionHtml(product, selected) {
  // An option holds text only: the name is kept as typed, the note is translated here.
  const label = directedOptionText(escapeAttr(product.name),
    tracksStock(product) ? '' : escapeAttr(translateUiText(PURCHASE_UNTRACKED_SUFFIX)));
  return `<option value="${escapeAttr(product.id)}" data-no-translate${selected ? ' selected' : ''}>${label}</option>`;
}

function addPurchaseLine(item = null) {
  const container = document.getElementById('purchase-lines');
  if (!container) return;
  const productId = item && item.productId !== undefined ? String(item.productId) : '';
  const options = catalogueProducts()
    .filter((product) => tracksStock(product) || product.id === productId)
    .map((product) => purchaseProductOptionHtml(product, product.id === productId))
    .join('');
  const value = (member) => (item && item[member] !== undefined && item[member] !== null ? escapeAttr(item[member]) : '');
  const field = 'w-full px-3 py-2.5 rounded-xl bg-slate-800 border border-slate-700 text-white focus:border-amber-500 outline-none';
  const line = document.createElement('div');
  line.className = 'purchase-line grid grid-cols-1 md:grid-cols-[2fr_1fr_1fr_auto] gap-3 items-end p-3 rounded-xl bg-slate-900/50 border border-slate-800';
  line.setAttribute('oninput', 'updatePurchaseTotal()');
  line.innerHTML = '<label class="block"><span class="block text-xs font-bold text-slate-400 mb-1">المنتج</span>'
    + `<select class="purchase-product ${field}" onchange="updatePurchaseTotal()"><option value="">اختر منتجاً</option>${options}</select></label>`
    + '<label class="block"><span class="block text-xs font-bold text-slate-400 mb-1">الكمية</span>'
    + `<input type="number" class="purchase-qty ${field}" min="0" step="any" inputmode="decimal" value="${value('qty')}"></label>`
    + '<label class="block"><span class="block text-xs font-bold text-slate-400 mb-1">سعر شراء الوحدة</span>'
    + `<input type="number" class="purchase-cost ${field}" min="0" step="any" inputmode="decimal" value="${value('unitCost')}"></label>`
    + '<button type="button" aria-label="حذف الصنف" title="حذف الصنف" onclick="this.closest(\'.purchase-line\').remove(); updatePurchaseTotal()" '
    + 'class="touch-btn h-11 px-4 rounded-xl bg-rose-500/10 hover:bg-rose-500/20 text-rose-400 text-sm font-bold flex items-center justify-center gap-1.5"><i class="fa-solid fa-trash-can"></i><span>حذف</span></button>';
  container.appendChild(line);
  updatePurchaseTotal();
}

function updatePurchaseTotal() {
  let total = 0;
  document.querySelectorAll('#purchase-lines .purchase-line').forEach((line) => {
    const qty = Number(line.querySelector('.purchase-qty').value || 0);
    const cost = Number(line.querySelector('.purchase-cost').value || 0);
    const amount = qty * cost;
    if (Number.isFinite(amount)) total += amount;
  });
  const element = document.getElementById('purchase-total');
  if (element) element.innerHTML = 'الإجمالي: ' + formatMoney(total);
}

// A product just created from the form's "new product" button.
function addPurchaseProductOption(product) {
  if (!product || !isPurchaseFormOpen()) return;
  const selects = [...document.querySelectorAll('#purchase-lines .purchase-product')];
  for (const select of selects) {
    if (![...select.options].some((option) => option.value === product.id)) {
      select.insertAdjacentHTML('beforeend', purchaseProductOptionHtml(product, false));
    }
  }
  const empty = selects.find((select) => select.value === '');
  if (empty) {
    empty.value = product.id;
    updatePurchaseTotal();
  } else {
    addPurchaseLine({ productId: product.id });
  }
}

// The form's lines as invoice lines, or the text of the first refusal.
function readPurchaseLines(lines, storedIds) {
  const items = [];
  const taken = new Set();
  for (const line of lines) {
    const productId = line.querySelector('.purchase-product').value;
    const product = productId ? findCatalogueProduct(productId) : null;
    const qtyText = line.querySelector('.purchase-qty').value.trim();
    const costText = line.querySelector('.purchase-cost').value.trim();
    const qty = Number(qtyText);
    const unitCost = Number(costText);
    if (!product || qtyText === '' || costText === '' || !Number.isFinite(qty) || qty <= 0
      || !Number.isFinite(unitCost) || unitCost < 0 || !Number.isFinite(qty * unitCost)) {
      return { refusal: 'اختر منتجاً وأدخل كمية موجبة وسعر شراء صالحاً لكل صنف.' };
    }
    if (!tracksStock(product) && !storedIds.has(productId)) {
      return { refusal: 'لا يمكن إضافة منتج لا تُتابع كميته إلى فاتورة مشتريات.' };
    }
    if (taken.has(productId)) return { refusal: 'لا تكرر المنتج في الفاتورة؛ عدّل كميته بدلاً من ذلك.' };
    taken.add(productId);
    items.push({ productId, name: product.name, qty, unitCost });
  }
  return { items };
}

async function savePurchase() {
  if (!requireAdmin()) return;
  const number = fieldValue('purchase-number').trim();
  const date = fieldValue('purchase-date');
  const supplier = fieldValue('purchase-supplier').trim();
  if (!number || !date || !supplier) {
    showToast('أدخل رقم الفاتورة والتاريخ والمورد.', 'warning');
    return;
  }
  const lines = [...document.querySelectorAll('#purchase-lines .purchase-line')];
  if (!lines.length) {
    showToast('أضف صنفاً واحداً على الأقل.', 'warning');
    return;
  }
  const editing = editingPurchaseId !== null;
  const stored = editing ? purchasesList().find((invoice) => invoice && invoice.id === editingPurchaseId) : null;
  if (editing && !stored) {
    showToast(PURCHASE_NOT_FOUND_TEXT, 'error');
    return;
  }
  const storedItems = stored && Array.isArray(stored.items) ? stored.items : [];
  const { items, refusal } = readPurchaseLines(lines, new Set(storedItems.map((line) => line.productId)));
  if (refusal) {
    showToast(refusal, 'warning');
    return;
  }
  if (storedItems.some((line) => !findCatalogueProduct(line.productId))) {
    showToast('تعذر تعديل الفاتورة لأن أحد منتجاتها غير موجود.', 'error');
    return;
  }
  const total = items.reduce((sum, line) => sum + line.qty * line.unitCost, 0);
  if (!Number.isFinite(total)) {
    showToast('إجمالي الفاتورة غير صالح.', 'warning');
    return;
  }
  const invoice = {
    id: stored ? stored.id : 'purchase_' + crypto.randomUUID(),
    number,
    date,
    supplier,
    items,
    total,
    createdAt: stored ? stored.createdAt : new Date().toISOString(),
  };
  // Per product: minus what the stored invoice held, plus the new quantity.
  const changes = new Map();
  for (const line of storedItems) changes.set(line.productId, addQuantities(changes.get(line.productId) || 0, -Number(line.qty)));
  for (const line of items) changes.set(line.productId, addQuantities(changes.get(line.productId) || 0, line.qty));
  for (const [productId, change] of changes) {
    if (!Number.isFinite(addQuantities(Number(findCatalogueProduct(productId).stock), change))) {
      showToast(PURCHASE_STOCK_INVALID_TEXT, 'error');
      return;
    }
  }
  const saved = await commitDatabaseChange(() => {
    for (const [productId, change] of changes) {
      const product = findCatalogueProduct(productId);
      product.stock = addQuantities(Number(product.stock), change);
    }
    if (!Array.isArray(db.purchases)) db.purchases = [];
    const index = stored ? db.purchases.findIndex((entry) => entry && entry.id === stored.id) : -1;
    if (index >= 0) db.purchases[index] = invoice;
    else db.purchases.unshift(invoice);
  });
  if (!saved) return;
  closePurchaseForm();
  renderPurchases();
  showToast('تم حفظ فاتورة المشتريات وتحديث المخزون.', 'success');
}

async function deletePurchase(index) {
  if (!requireAdmin()) return;
  const invoice = purchasesList()[index];
  if (!isPlainRecord(invoice)) {
    showToast(PURCHASE_NOT_FOUND_TEXT, 'error');
    return;
  }
  const items = Array.isArray(invoice.items) ? invoice.items : [];
  if (items.some((line) => !findCatalogueProduct(line.productId))) {
    showToast('تعذر حذف الفاتورة لأن أحد منتجاتها غير موجود.', 'error');
    return;
  }
  if (items.some((line) => !Number.isFinite(addQuantities(Number(findCatalogueProduct(line.productId).stock), -Number(line.qty))))) {
    showToast(PURCHASE_STOCK_INVALID_TEXT, 'error');
    return;
  }
  if (!window.confirm(translateUiText('حذف الفاتورة وخصم كمياتها من المخزون؟ قد يصبح المخزون سالباً.'))) return;
  const saved = await commitDatabaseChange(() => {
    for (const line of items) {
      const product = findCatalogueProduct(line.productId);
      product.stock = addQuantities(Number(product.stock), -Number(line.qty));
    }
    db.purchases.splice(db.purchases.findIndex((entry) => entry && entry.id === invoice.id), 1);
  });
  if (!saved) return;
  if (editingPurchaseId === invoice.id) closePurchaseForm();
  renderPurchases();
  showToast('تم حذف الفاتورة وتحديث المخزون.', 'success');
}
