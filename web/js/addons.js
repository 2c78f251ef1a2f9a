// Categories with their icons (the category manager) and the add-ons list
// with its editor, both reached from the inventory screen.

const CATEGORY_ICON_OPTIONS = Object.freeze([
  { className: 'fa-utensils', label: 'أدوات الطعام' },
  { className: 'fa-pizza-slice', label: 'بيتزا' },
  { className: 'fa-burger', label: 'برغر' },
  { className: 'fa-hotdog', label: 'سندويتش' },
  { className: 'fa-bowl-food', label: 'وعاء طعام' },
  { className: 'fa-plate-wheat', label: 'طبق رئيسي' },
  { className: 'fa-drumstick-bite', label: 'دجاج' },
  { className: 'fa-fish', label: 'سمك' },
  { className: 'fa-ice-cream', label: 'مثلجات' },
  { className: 'fa-cookie', label: 'حلويات' },
  { className: 'fa-bottle-water', label: 'مياه' },
  { className: 'fa-glass-water', label: 'مشروبات' },
  { className: 'fa-mug-hot', label: 'مشروب ساخن' },
  { className: 'fa-carrot', label: 'خضروات' },
  { className: 'fa-cheese', label: 'أجبان' },
  { className: 'fa-apple-whole', label: 'فواكه' },
].map(Object.freeze));

const ADDON_NOT_FOUND_TEXT = 'تعذر العثور على الإضافة المطلوبة';

// An add of a category waits for its save; a second press meanwhile is ignored.
var categoryAddPending = false;

function isCategoryIcon(icon) {
  return CATEGORY_ICON_OPTIONS.some((option) => option.className === icon);
}

function categoryIconClass(icon) {
  const value = icon === 'fa-burrito' ? 'fa-drumstick-bite' : icon;
  return isCategoryIcon(value) ? value : CATEGORY_ICON_OPTIONS[0].className;
}

function catalogueCategories() {
  return stateRecords('categories');
}

function categoryIconOptionsHtml(selected) {
  return CATEGORY_ICON_OPTIONS.map((option) => `<option value="${option.className}"${option.className === selected ? ' selected' : ''}>${option.label}</option>`).join('');
}

// A control's hidden name of an action and a record's name (already escaped):
// an attribute is translated whole, so the name goes into marked content instead.
function accessibleNameHtml(action, escapedName) {
  return `<span class="sr-only">${action} <span data-no-translate>${escapedName}</span></span>`;
}

function categoryRowHtml(category) {
  const icon = categoryIconClass(category.icon);
  const name = escapeAttr(category.name);
  return '<div class="category-row flex items-center gap-3 p-3 rounded-xl bg-slate-800/60 border border-slate-700">'
    + `<span id="category-icon-${escapeAttr(category.id)}" class="w-10 h-10 shrink-0 rounded-xl bg-amber-500/15 text-amber-400 flex items-center justify-center"><i class="fa-solid ${icon}"></i></span>`
    + `<span class="flex-1 min-w-0 truncate font-bold text-white" data-no-translate>${name}</span>`
    + `<label class="contents">${accessibleNameHtml('أيقونة', name)}<select onchange="updateCategoryIcon(${jsArg(category.id)}, this.value)" class="w-36 px-3 py-2 rounded-xl bg-slate-900 border border-slate-700 text-white text-xs">${categoryIconOptionsHtml(icon)}</select></label>`
    + `<button type="button" onclick="deleteCategory(${jsArg(category.id)})" title="حذف" class="touch-btn w-9 h-9 shrink-0 rounded-xl bg-rose-500/10 hover:bg-rose-500/20 text-rose-400 flex items-center justify-center"><i class="fa-solid fa-trash-can" aria-hidden="true"></i>${accessibleNameHtml('حذف', name)}</button>`
    + '</div>';
}

function openCategoryModal() {
  if (!requireAdmin()) return;
  const first = CATEGORY_ICON_OPTIONS[0].className;
  const categories = catalogueCategories();
  openModal(modalHeaderHtml('fa-tags text-amber-400', 'إدارة تصنيفات الوجبات')
    + '<p class="text-xs text-slate-400 -mt-3 mb-4">اختر أيقونة محلية لكل تصنيف؛ لا تحتاج الأيقونات إلى اتصال بالإنترنت.</p>'
    + '<div class="flex items-center gap-2 mb-2">'
    + `<span id="new-cat-icon-preview" class="w-11 h-11 shrink-0 rounded-xl bg-amber-500/15 text-amber-400 flex items-center justify-center"><i class="fa-solid ${first}"></i></span>`
    + '<input type="text" id="new-cat-name" maxlength="80" autocomplete="off" placeholder="اسم التصنيف الجديد..." class="flex-1 min-w-0 px-4 py-3 rounded-xl bg-slate-800 border border-slate-700 text-white focus:border-amber-500 outline-none">'
    + `<select id="new-cat-icon" aria-label="أيقونة التصنيف الجديد" onchange="previewNewCategoryIcon(this.value)" class="w-36 px-3 py-3 rounded-xl bg-slate-800 border border-slate-700 text-white text-xs">${categoryIconOptionsHtml(first)}</select>`
    + '</div>'
    + '<button type="button" onclick="if (event.detail > 1) return; addCategory()" class="touch-btn w-full mb-4 py-3 rounded-xl bg-amber-500 hover:bg-amber-400 text-luxury-950 font-black flex items-center justify-center gap-2"><i class="fa-solid fa-plus"></i><span>إضافة التصنيف</span></button>'
    + `<div id="category-list" class="max-h-[45vh] overflow-y-auto space-y-2">${categories.map(categoryRowHtml).join('')}</div>`
    + '<button type="button" onclick="closeModal()" class="touch-btn w-full mt-4 py-3 rounded-xl bg-slate-800 text-slate-300 font-bold">إغلاق</button>');
}

function previewNewCategoryIcon(icon) {
  const preview = document.getElementById('new-cat-icon-preview');
  if (preview) preview.innerHTML = `<i class="fa-solid ${categoryIconClass(icon)}"></i>`;
}

async function addCategory() {
  if (!requireAdmin() || categoryAddPending) return;
  const name = fieldValue('new-cat-name').trim();
  if (!name) {
    showToast('أدخل اسم التصنيف', 'warning');
    return;
  }
  const chosen = fieldValue('new-cat-icon');
  const category = { id: 'cat_' + Date.now(), name, icon: isCategoryIcon(chosen) ? chosen : CATEGORY_ICON_OPTIONS[0].className };
  categoryAddPending = true;
  try {
    db.categories.push(category);
    const saved = await saveDB();
    if (!saved) {
      const index = db.categories.indexOf(category);
      if (index >= 0) db.categories.splice(index, 1);
      console.error('تعذر حفظ التصنيف:', category);
      showToast('تعذر حفظ التصنيف في التخزين المحلي', 'error');
      return;
    }
    if (document.getElementById('category-list')) openCategoryModal();
  } finally {
    categoryAddPending = false;
  }
}

async function updateCategoryIcon(id, icon) {
  if (!requireAdmin()) return;
  const category = catalogueCategories().find((entry) => entry.id === id);
  if (!category) {
    showToast('تعذر العثور على التصنيف', 'error');
    return;
  }
  if (!isCategoryIcon(icon)) {
    showToast('الأيقونة المحددة غير متاحة', 'warning');
    return;
  }
  const previous = category.icon;
  category.icon = icon;
  const saved = await saveDB();
  if (!saved) {
    category.icon = previous;
    console.error('تعذر حفظ أيقونة التصنيف:', id);
    showToast('تعذر حفظ الأيقونة في التخزين المحلي', 'error');
    return;
  }
  const element = document.getElementById('category-icon-' + id);
  if (element) element.innerHTML = `<i class="fa-solid ${categoryIconClass(icon)}"></i>`;
  renderPosCategories();
}

function deleteCategory(id) {
  if (!requireAdmin()) return;
  const index = db.categories.findIndex((entry) => entry && entry.id === id);
  if (index < 0) {
    showToast('تعذر العثور على التصنيف', 'error');
    return;
  }
  db.categories.splice(index, 1);
  saveDB();
  openCategoryModal();
}

function catalogueAddons() {
  return stateRecords('addons');
}

function findCatalogueAddon(id) {
  return catalogueAddons().find((addon) => addon.id === id) || null;
}

function renderAddons() {
  const list = document.getElementById('addons-list');
  if (!list) return;
  const addons = catalogueAddons();
  if (!addons.length) {
    list.innerHTML = '<div class="col-span-full p-6 rounded-xl border-2 border-dashed border-slate-700 text-center text-sm text-slate-400">لا توجد إضافات بعد</div>';
    return;
  }
  list.innerHTML = addons.map((addon) => {
    const id = jsArg(addon.id);
    const name = escapeAttr(addon.name);
    return `<div class="addon-card flex items-center gap-3 p-3 rounded-xl bg-slate-800/60 border border-slate-700" data-addon-id="${escapeAttr(addon.id)}">`
      + '<div class="flex-1 min-w-0">'
      + `<p class="addon-name truncate font-bold text-white" data-no-translate title="${name}">${name}</p>`
      + `<p class="text-xs font-bold text-amber-400">${formatMoney(addon.price)}</p></div>`
      + `<button type="button" onclick="openAddonModal(${id})" title="تعديل" class="touch-btn w-9 h-9 shrink-0 rounded-xl bg-slate-800 hover:bg-slate-700 text-sky-400 flex items-center justify-center"><i class="fa-solid fa-pen" aria-hidden="true"></i>${accessibleNameHtml('تعديل', name)}</button>`
      + `<button type="button" onclick="deleteAddon(${id})" title="حذف" class="touch-btn w-9 h-9 shrink-0 rounded-xl bg-rose-500/10 hover:bg-rose-500/20 text-rose-400 flex items-center justify-center"><i class="fa-solid fa-trash-can" aria-hidden="true"></i>${accessibleNameHtml('حذف', name)}</button>`
      + '</div>';
  }).join('');
}

function openAddonModal(addonId = null) {
  if (!requireAdmin()) return;
  const editing = addonId !== null && addonId !== undefined && addonId !== '';
  const addon = editing ? findCatalogueAddon(addonId) : null;
  if (editing && !addon) {
    showToast(ADDON_NOT_FOUND_TEXT, 'error');
    return;
  }
  openModal(modalHeaderHtml('fa-layer-group text-amber-400', 'إدارة الإضافة')
    + '<p class="text-xs text-slate-400 -mt-3 mb-4">أدخل اسم الإضافة وسعرها.</p>'
    + `<form onsubmit="event.preventDefault(); saveAddon(${jsArg(editing ? addon.id : '')})" class="space-y-4">`
    + '<label class="block"><span class="block text-xs font-bold text-slate-400 mb-1.5">اسم الإضافة</span>'
    + `<input type="text" id="addon-name" value="${addon ? escapeAttr(addon.name) : ''}" required maxlength="80" autocomplete="off" placeholder="مثال: جبن إضافي" class="w-full px-4 py-3 rounded-xl bg-slate-800 border border-slate-700 text-white focus:border-amber-500 outline-none"></label>`
    + '<label class="block"><span class="block text-xs font-bold text-slate-400 mb-1.5">السعر</span>'
    + `<input type="number" id="addon-price" value="${addon ? escapeAttr(addon.price ?? '') : ''}" required min="0" step="any" inputmode="decimal" class="w-full px-4 py-3 rounded-xl bg-slate-800 border border-slate-700 text-white focus:border-amber-500 outline-none"></label>`
    + '<div class="flex gap-3 pt-2">'
    + '<button type="button" onclick="closeModal()" class="touch-btn flex-1 py-3 rounded-xl bg-slate-800 text-slate-300 font-bold">إلغاء</button>'
    + '<button type="submit" class="touch-btn flex-1 py-3 rounded-xl bg-amber-500 hover:bg-amber-400 text-luxury-950 font-black">حفظ الإضافة</button>'
    + '</div></form>');
  const name = document.getElementById('addon-name');
  if (name) name.focus({ preventScroll: true });
}

function redrawAfterAddonChange() {
  renderAddons();
  renderPosProducts();
}

async function saveAddon(addonId = '') {
  if (!requireAdmin()) return;
  const name = fieldValue('addon-name').trim();
  const priceText = fieldValue('addon-price').trim();
  const price = Number(priceText);
  if (!name || priceText === '' || !Number.isFinite(price) || price < 0) {
    showToast('أدخل اسماً وسعراً صحيحاً للإضافة', 'warning');
    return;
  }
  const editing = addonId !== '' && addonId !== null && addonId !== undefined;
  if (editing && !findCatalogueAddon(addonId)) {
    showToast(ADDON_NOT_FOUND_TEXT, 'error');
    return;
  }
  const saved = await commitDatabaseChange(() => {
    if (editing) {
      const addon = findCatalogueAddon(addonId);
      addon.name = name;
      addon.price = price;
    } else {
      db.addons.push({ id: 'a_' + crypto.randomUUID(), name, price });
    }
  });
  if (!saved) return;
  closeModal();
  redrawAfterAddonChange();
  showToast('تم حفظ الإضافة', 'success');
}

async function deleteAddon(addonId) {
  if (!requireAdmin()) return;
  if (!findCatalogueAddon(addonId)) {
    showToast(ADDON_NOT_FOUND_TEXT, 'error');
    return;
  }
  const saved = await commitDatabaseChange(() => {
    db.addons = db.addons.filter((addon) => !(addon && addon.id === addonId));
    for (const product of db.products) {
      if (!isPlainRecord(product)) continue;
      product.addonIds = Array.isArray(product.addonIds) ? product.addonIds.filter((id) => id !== addonId) : [];
    }
  });
  if (!saved) return;
  redrawAfterAddonChange();
  showToast('تم حذف الإضافة وإزالتها من المنتجات المرتبطة', 'info');
}
