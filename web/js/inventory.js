// Inventory screen: the product table with its low-stock alert, and the
// product editor (create, edit, delete, tracked or untracked stock).

const NEW_PRODUCT_PRESET = Object.freeze({
  name: '', price: 500, cost: 250, stock: 20, printerId: 'pr_kitchen', image: '', trackStock: true, addonIds: Object.freeze([]),
});

function catalogueProducts() {
  return stateRecords('products');
}

function findCatalogueProduct(id) {
  return catalogueProducts().find((product) => product.id === id) || null;
}

function inventoryLowStock(product) {
  return tracksStock(product) && Number(product.stock) <= LOW_STOCK_THRESHOLD;
}

function updateStockInput(checkboxId, inputId) {
  const checkbox = document.getElementById(checkboxId);
  const input = document.getElementById(inputId);
  if (checkbox && input) input.disabled = !checkbox.checked;
}

function inventoryRowHtml(product) {
  const id = jsArg(product.id);
  const category = (Array.isArray(db.categories) ? db.categories : []).find((entry) => entry && entry.id === product.categoryId);
  const station = findPrintStation(product.printerId);
  const tracked = tracksStock(product);
  const low = inventoryLowStock(product);
  const price = Number(product.price) || 0;
  const cost = Number(product.cost) || 0;
  const stockBadge = low
    ? 'bg-rose-500/15 text-rose-400 border-rose-500/30'
    : 'bg-slate-800 text-slate-300 border-slate-700';
  const stockText = tracked
    ? `<span class="inventory-stock" data-no-translate>${escapeAttr(product.stock)}</span>`
    : '<span class="inventory-stock">غير متتبع</span>';
  const stationName = station ? stationTextHtml(station, 'name') : '<span>الكاشير</span>';
  return `<tr class="inventory-row" data-product-id="${escapeAttr(product.id)}">`
    + '<td class="p-3"><div class="flex items-center gap-3">'
    + productImageMarkup(product, 'w-8 h-8 rounded-lg object-cover shrink-0')
    + `<span class="inventory-name font-bold text-white" data-no-translate>${escapeAttr(product.name)}</span></div></td>`
    + `<td class="p-3 text-slate-300">${category ? `<span data-no-translate>${escapeAttr(category.name)}</span>` : '-'}</td>`
    + `<td class="p-3 font-bold text-amber-400">${formatMoney(price)}</td>`
    + `<td class="p-3 text-slate-300">${formatMoney(cost)}</td>`
    + `<td class="p-3 font-bold text-emerald-400">${formatSignedMoney(price - cost)}</td>`
    + `<td class="p-3"><span class="inventory-stock-badge inline-block px-2.5 py-1 rounded-full border text-xs font-black ${stockBadge}${low ? ' is-low' : ''}">${stockText}</span></td>`
    + `<td class="p-3"><span class="inline-flex items-center gap-1.5 px-2.5 py-1 rounded-full bg-slate-800 border border-slate-700 text-xs text-slate-300"><i class="fa-solid fa-print text-sky-400"></i>${stationName}</span></td>`
    + '<td class="p-3"><div class="flex items-center justify-center gap-2">'
    + `<button type="button" onclick="openProductModal(${id})" aria-label="تعديل" title="تعديل" class="touch-btn w-9 h-9 rounded-xl bg-slate-800 hover:bg-slate-700 text-sky-400 flex items-center justify-center"><i class="fa-solid fa-pen"></i></button>`
    + `<button type="button" onclick="deleteProduct(${id})" aria-label="حذف" title="حذف" class="touch-btn w-9 h-9 rounded-xl bg-rose-500/10 hover:bg-rose-500/20 text-rose-400 flex items-center justify-center"><i class="fa-solid fa-trash-can"></i></button>`
    + '</div></td></tr>';
}

function renderInventoryView() {
  const products = catalogueProducts();
  const low = products.filter(inventoryLowStock);
  const alert = document.getElementById('low-stock-alert');
  const text = document.getElementById('low-stock-text');
  if (alert && text) {
    alert.classList.toggle('hidden', low.length === 0);
    // The list of names is user data; only the words before it are translated.
    const names = low.map((product) => `${product.name} (${product.stock})`).join(' ، ');
    text.innerHTML = low.length ? `الأصناف التالية أوشكت على النفاد: <span data-no-translate>${escapeAttr(names)}</span>` : '';
  }
  const tbody = document.getElementById('inventory-tbody');
  if (tbody) tbody.innerHTML = products.map(inventoryRowHtml).join('');
  renderAddons();
}

// One section head of the product editor: icon tile, title (markup) and hint.
function productEditorSectionHeadHtml(icon, tint, title, hint) {
  return '<div class="flex items-center gap-3 mb-4">'
    + `<span class="product-editor-section-icon ${tint}"><i class="fa-solid ${icon}"></i></span>`
    + `<div class="min-w-0"><p class="product-editor-section-title">${title}</p><p class="product-editor-section-hint">${hint}</p></div></div>`;
}

// The entries of one of the editor's lists; the first entry stands in when
// none matches, as the browser shows it.
function productOptionsHtml(entries, selectedId, label) {
  return entries.map((entry) => `<option value="${escapeAttr(entry.id)}" data-no-translate${entry.id === selectedId ? ' selected' : ''}>${escapeAttr(label(entry))}</option>`).join('');
}

// The editor's stock field: 0 or more in whole units. A stored stock that
// purchases or sales made negative or fractional is accepted as it stands.
function isWholeStock(value) {
  return Number.isInteger(value) && value >= 0;
}

function checkStockField(input) {
  const stored = Number(input.getAttribute('data-stored-stock'));
  const value = input.value === '' ? 0 : Number(input.value);
  const valid = isWholeStock(value) || value === stored;
  input.setCustomValidity(valid ? '' : translateUiText('أدخل كمية صحيحة من 0 فأكثر'));
}

function stockFieldHtml(stock, fromPurchase, tracked) {
  const odd = !isWholeStock(stock);
  const constraints = odd ? 'step="any" oninput="checkStockField(this)"' : 'min="0" step="1"';
  return `<input type="number" id="prod-stock" value="${escapeAttr(stock)}" data-stored-stock="${escapeAttr(stock)}" ${constraints} inputmode="numeric" class="product-editor-field"`
    + `${fromPurchase ? ' readonly' : ''}${tracked ? '' : ' disabled'}>`;
}

function openProductModal(productId = null, fromPurchase = false) {
  if (!requireAdmin()) return;
  const editing = productId !== null && productId !== undefined && productId !== '';
  const stored = editing ? findCatalogueProduct(productId) : null;
  if (editing && !stored) return;
  const categories = (Array.isArray(db.categories) ? db.categories : []).filter(isPlainRecord);
  const stations = (Array.isArray(db.printers) ? db.printers : []).filter(isPlainRecord);
  const addons = (Array.isArray(db.addons) ? db.addons : []).filter(isPlainRecord);
  const record = stored || {
    ...NEW_PRODUCT_PRESET,
    categoryId: categories.length ? categories[0].id : '',
    stock: fromPurchase ? 0 : NEW_PRODUCT_PRESET.stock,
  };
  const tracked = fromPurchase || tracksStock(record);
  const storedStock = Number.isFinite(Number(record.stock)) ? Number(record.stock) : 0;
  const addonIds = Array.isArray(record.addonIds) ? record.addonIds : [];

  productEditorSession += 1;
  productImageDraft = isSafeImageDataUrl(record.image) ? record.image : '';

  const title = editing ? 'تعديل المنتج' : 'إضافة منتج جديد';
  const required = '<span class="text-rose-400">*</span>';
  const switchHint = fromPurchase ? 'يجب تتبع مخزون المنتج المُنشأ من فاتورة مشتريات.' : 'أوقفها للمنتجات التي لا تُدار كمياتها.';
  const addonOptions = addons.length
    ? '<div class="grid grid-cols-1 sm:grid-cols-2 gap-2">' + addons.map((addon) => {
      const checked = addonIds.includes(addon.id);
      return `<label class="product-addon-option${checked ? ' is-selected' : ''}">`
        + `<input type="checkbox" name="prod-addon" value="${escapeAttr(addon.id)}" class="sr-only"${checked ? ' checked' : ''} onchange="this.parentElement.classList.toggle('is-selected', this.checked)">`
        + '<span class="product-editor-check"><i class="fa-solid fa-check text-[10px]"></i></span>'
        + `<span class="flex-1 min-w-0 truncate text-sm font-bold text-white" data-no-translate>${escapeAttr(addon.name)}</span>`
        + `<span class="text-xs font-bold text-amber-400">${formatMoney(addon.price)}</span></label>`;
    }).join('') + '</div>'
    : '<p class="text-sm text-slate-400">أنشئ إضافاتك أولاً من قسم الإضافات في شاشة المخزون.</p>';

  openModal(`<form class="product-editor" role="dialog" aria-labelledby="product-editor-title" onsubmit="event.preventDefault(); saveProduct(${jsArg(editing ? stored.id : '')}, ${fromPurchase ? 'true' : 'false'})">`
    + '<div class="product-editor-header"><div class="min-w-0">'
    + `<h3 id="product-editor-title" class="text-lg font-black text-white">${title}</h3>`
    + '<p class="text-xs text-slate-400">أدخل بيانات المنتج وسعره ومعلومات المخزون</p></div>'
    + '<button type="button" onclick="closeModal()" aria-label="إغلاق" class="product-editor-cancel touch-btn w-9 h-9 shrink-0 rounded-xl bg-slate-800 text-slate-300 flex items-center justify-center"><i class="fa-solid fa-xmark"></i></button></div>'
    + '<div class="product-editor-body">'
    + '<section class="product-editor-section">'
    + productEditorSectionHeadHtml('fa-circle-info', '', 'معلومات أساسية', 'اسم المنتج وتصنيفه ومحطة تحضيره')
    + '<div class="product-editor-grid">'
    + `<label class="product-editor-wide block"><span class="block text-xs font-bold text-slate-400 mb-1.5">اسم الوجبة / المنتج ${required}</span>`
    + `<input type="text" id="prod-name" value="${escapeAttr(record.name || '')}" required maxlength="120" autocomplete="off" placeholder="مثال: برغر كلاسيكي" class="product-editor-field"></label>`
    + '<label class="block"><span class="block text-xs font-bold text-slate-400 mb-1.5">التصنيف</span>'
    + `<select id="prod-cat" class="product-editor-field">${productOptionsHtml(categories, record.categoryId, (entry) => entry.name)}</select></label>`
    + '<label class="block"><span class="block text-xs font-bold text-slate-400 mb-1.5">طابعة المطبخ المخصصة</span>'
    + `<select id="prod-printer" class="product-editor-field">${productOptionsHtml(stations, record.printerId, (entry) => `${stationText(entry, 'name')} (${stationText(entry, 'station')})`)}</select></label>`
    + '</div></section>'
    + productImageSectionHtml(record)
    + '<section class="product-editor-section">'
    + productEditorSectionHeadHtml('fa-coins', 'is-price', 'السعر والمخزون', 'حدد سعر البيع والتكلفة والكمية المتاحة')
    + '<div class="product-editor-grid is-numbers">'
    + `<label class="block"><span class="block text-xs font-bold text-slate-400 mb-1.5">سعر البيع ${required}</span>`
    + `<input type="number" id="prod-price" value="${escapeAttr(record.price ?? '')}" required min="0.01" step="any" inputmode="decimal" class="product-editor-field"></label>`
    + '<label class="block"><span class="block text-xs font-bold text-slate-400 mb-1.5">التكلفة (لحساب الربح)</span>'
    + `<input type="number" id="prod-cost" value="${escapeAttr(record.cost ?? '')}" min="0" step="any" inputmode="decimal" class="product-editor-field"></label>`
    + '<label class="block"><span class="block text-xs font-bold text-slate-400 mb-1.5">الكمية بالمخزون</span>'
    + stockFieldHtml(storedStock, fromPurchase, tracked) + '</label></div>'
    + `<label class="product-editor-switch product-editor-stock-toggle mt-3${fromPurchase ? ' is-locked' : ''}">`
    + `<input type="checkbox" id="prod-track-stock" class="sr-only"${tracked ? ' checked' : ''}${fromPurchase ? ' disabled' : ''} onchange="updateStockInput('prod-track-stock', 'prod-stock')">`
    + '<span class="product-editor-check"><i class="fa-solid fa-check text-[10px]"></i></span>'
    + `<span class="min-w-0"><span class="block text-sm font-bold text-white">متابعة مخزون المنتج</span><span class="block text-xs text-slate-400">${switchHint}</span></span></label>`
    + '</section>'
    + '<section class="product-editor-section">'
    + productEditorSectionHeadHtml('fa-layer-group', '', 'الإضافات المتاحة لهذا المنتج', 'حدد الإضافات التي يمكن للزبون اختيارها عند البيع.')
    + addonOptions + '</section>'
    + '</div>'
    + '<div class="product-editor-footer">'
    + `<p class="text-xs text-slate-400">${required} الحقول المطلوبة</p>`
    + '<div class="flex gap-2">'
    + '<button type="button" onclick="closeModal()" class="product-editor-secondary product-editor-cancel">إلغاء</button>'
    + '<button type="submit" class="product-editor-primary product-editor-save"><i class="fa-solid fa-floppy-disk"></i><span>حفظ المنتج</span></button>'
    + '</div></div></form>');
  document.getElementById('modal-content').classList.add('product-editor-modal');
  const name = document.getElementById('prod-name');
  if (name) name.focus({ preventScroll: true });
}

function productNumberField(id) {
  const value = Number(fieldValue(id));
  return fieldValue(id).trim() === '' || !Number.isFinite(value) ? 0 : value;
}

async function saveProduct(productId, fromPurchase = false) {
  if (!requireAdmin()) return;
  const editing = productId !== '' && productId !== null && productId !== undefined;
  const stored = editing ? findCatalogueProduct(productId) : null;
  const trackInput = document.getElementById('prod-track-stock');
  const trackStock = Boolean(trackInput && trackInput.checked);
  const name = fieldValue('prod-name').trim();
  const price = productNumberField('prod-price');
  const previousStock = stored && Number.isFinite(Number(stored.stock)) ? Number(stored.stock) : 0;
  const members = {
    name,
    categoryId: fieldValue('prod-cat'),
    printerId: fieldValue('prod-printer'),
    price,
    cost: productNumberField('prod-cost'),
    stock: trackStock ? productNumberField('prod-stock') : previousStock,
    trackStock,
    image: isSafeImageDataUrl(productImageDraft) ? productImageDraft : '',
    addonIds: [...document.querySelectorAll('input[name="prod-addon"]:checked')].map((box) => box.value),
  };
  if (!name || !(price > 0)) {
    showToast('يرجى إدخال اسم المنتج وسعر البيع', 'warning');
    return;
  }
  if (fromPurchase && !trackStock) {
    showToast('يجب تتبع مخزون المنتج المُنشأ من فاتورة مشتريات.', 'warning');
    return;
  }
  if (editing && !stored) {
    showToast('تعذر العثور على المنتج المطلوب تعديله', 'error');
    return;
  }
  // Stored order of the add-ons, whatever order the boxes were ticked in.
  const addonOrder = (Array.isArray(db.addons) ? db.addons : []).map((addon) => addon && addon.id);
  members.addonIds.sort((a, b) => addonOrder.indexOf(a) - addonOrder.indexOf(b));

  let saved = null;
  const done = await commitDatabaseChange(() => {
    if (editing) {
      const index = db.products.findIndex((product) => product && product.id === productId);
      saved = { ...db.products[index], ...members };
      db.products[index] = saved;
    } else {
      saved = { id: 'p_' + crypto.randomUUID(), ...members };
      db.products.push(saved);
    }
  });
  if (!done) return;
  closeModal();
  renderInventoryView();
  if (fromPurchase) addPurchaseProductOption(saved);
  showToast('تم حفظ بيانات المنتج', 'success');
}

function deleteProduct(id) {
  if (!requireAdmin()) return;
  const product = findCatalogueProduct(id);
  if (!product) return;
  const purchases = Array.isArray(db.purchases) ? db.purchases : [];
  const used = purchases.some((invoice) => invoice && Array.isArray(invoice.items)
    && invoice.items.some((line) => line && line.productId === id));
  if (used) {
    showToast('لا يمكن حذف منتج مرتبط بفاتورة مشتريات؛ احذف أو عدّل الفاتورة أولاً.', 'warning');
    return;
  }
  db.products.splice(db.products.indexOf(product), 1);
  saveDB();
  renderInventoryView();
  showToast('تم حذف المنتج', 'info');
}
