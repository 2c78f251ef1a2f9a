// The cart of the point of sale: order lines with their price rules and
// signature, add-ons and kitchen notes per line, quantities within stock,
// and the drawing of the lines and totals.

var cartAddonDraft = null;

const ITEM_NOTE_CHIPS = ['بدون بصل', 'حار (هريسة)', 'بدون مايونيز', 'مطهو جيداً'];

function cartItemUnitPrice(item) {
  const addons = item && Array.isArray(item.addons) ? item.addons : [];
  return finiteAmount(item ? item.price : 0) + addons.reduce((sum, addon) => sum + finiteAmount(addon ? addon.price : 0), 0);
}

function cartItemTotal(item) {
  return finiteAmount(cartItemUnitPrice(item) * finiteAmount(item ? item.qty : 0));
}

function cartItemsSubtotal(items) {
  return (Array.isArray(items) ? items : []).reduce((sum, item) => sum + cartItemTotal(item), 0);
}

function cartItemSignature(item) {
  const addons = (Array.isArray(item.addons) ? item.addons : []).map((addon) => {
    const name = addon ? addon.name : undefined;
    return [addon && addon.id ? addon.id : name, name, finiteAmount(addon ? addon.price : 0)];
  });
  addons.sort((a, b) => String(a[0]).localeCompare(String(b[0])));
  return JSON.stringify([item.productId, item.price, item.cost, item.printerId, addons,
    item.note === undefined ? '' : item.note]);
}

function getProductAddons(product) {
  const ids = product && Array.isArray(product.addonIds) ? product.addonIds : [];
  const addons = stateRecords('addons');
  return ids.map((id) => addons.find((addon) => addon.id === id)).filter(Boolean);
}

function copyAddon(addon) {
  return { id: addon.id, name: addon.name, price: finiteAmount(addon.price) };
}

// Units of one product over every cart line, whatever its add-ons or note.
function cartQtyOfProduct(productId) {
  return posState.cart.reduce((sum, item) => sum + (item.productId === productId ? finiteAmount(item.qty) : 0), 0);
}

function addToCart(productId) {
  const product = findCatalogueProduct(productId);
  if (!product || isProductOutOfStock(product)) {
    showToast('المنتج غير متوفر في المخزون', 'error');
    return;
  }
  addProductToCart(product, []);
}

function addProductToCart(product, addons) {
  if (!product || isProductOutOfStock(product)) {
    showToast('المنتج غير متوفر في المخزون', 'error');
    return;
  }
  if (tracksStock(product) && cartQtyOfProduct(product.id) + 1 > Number(product.stock)) {
    showToast('لا توجد كمية كافية في المخزون', 'warning');
    return;
  }
  const line = {
    productId: product.id,
    name: product.name,
    price: product.price,
    cost: product.cost,
    qty: 1,
    printerId: product.printerId,
    note: '',
    addons: (Array.isArray(addons) ? addons : []).map(copyAddon),
  };
  const signature = cartItemSignature(line);
  const same = posState.cart.find((item) => cartItemSignature(item) === signature);
  if (same) same.qty = finiteAmount(same.qty) + 1;
  else posState.cart.push(line);
  renderCart();
}

// A stale button (its line gone since the last drawing) does nothing.
function cartLine(index) {
  return Number.isInteger(index) && index >= 0 && index < posState.cart.length ? posState.cart[index] : null;
}

function updateCartQty(index, step) {
  const item = cartLine(index);
  if (!item) return;
  const qty = finiteAmount(item.qty) + Number(step);
  if (qty <= 0) {
    posState.cart.splice(index, 1);
  } else {
    if (Number(step) > 0) {
      const product = findCatalogueProduct(item.productId);
      if (product && tracksStock(product)
        && cartQtyOfProduct(item.productId) - finiteAmount(item.qty) + qty > Number(product.stock)) {
        showToast('تجاوزت الكمية المتاحة بالمخزون', 'warning');
        return;
      }
    }
    item.qty = qty;
  }
  renderCart();
}

function cartAddonUnitPriceText(item, addons) {
  return formatMoney(cartItemUnitPrice({ price: item.price, addons }));
}

function openCartAddonModal(index) {
  const item = cartLine(index);
  if (!item) {
    showToast('تعذر العثور على الصنف في السلة', 'error');
    return;
  }
  const own = (Array.isArray(item.addons) ? item.addons : []).filter(Boolean).map(copyAddon);
  const ownIds = new Set(own.map((addon) => addon.id));
  const offered = getProductAddons(findCatalogueProduct(item.productId)).filter((addon) => !ownIds.has(addon.id)).map(copyAddon);
  const options = own.concat(offered);
  cartAddonDraft = { index, item, options };
  const rows = options.map((option, position) => {
    const checked = position < own.length;
    return `<label class="pos-addon-choice${checked ? ' is-selected' : ''} flex items-center gap-3 p-3 rounded-xl border border-slate-700 cursor-pointer">`
      + `<input type="checkbox" name="pos-addon" value="${position}"${checked ? ' checked' : ''} class="sr-only" `
      + 'onchange="this.closest(\'label\').classList.toggle(\'is-selected\', this.checked); updateProductAddonTotal()">'
      + '<i class="fa-solid fa-circle-check text-amber-400 opacity-0"></i>'
      + `<span class="flex-1 text-sm font-bold text-white" data-no-translate>${escapeAttr(option.name)}</span>`
      + `<span class="text-xs font-black text-amber-400" data-no-translate>${formatSignedMoney(option.price)}</span></label>`;
  }).join('');
  const hint = finiteAmount(item.qty) > 1 ? '<p class="text-xs text-sky-400 mt-1">تُطبق الإضافات على كل وحدة في هذا السطر.</p>' : '';
  openModal('<div role="dialog" aria-labelledby="pos-addon-title">'
    + '<div class="flex items-start justify-between gap-3 mb-4"><div class="flex items-center gap-3 min-w-0">'
    + '<span class="w-11 h-11 shrink-0 rounded-xl bg-amber-500/15 text-amber-400 flex items-center justify-center"><i class="fa-solid fa-utensils"></i></span>'
    + '<div class="min-w-0"><p class="text-[11px] font-bold text-slate-400">إضافات الصنف</p>'
    + `<h3 id="pos-addon-title" class="text-lg font-black text-white truncate" data-no-translate>${escapeAttr(item.name)}</h3>${hint}</div></div>`
    + modalCloseButtonHtml() + '</div>'
    + '<div class="max-h-[50vh] overflow-y-auto space-y-2">'
    + (rows || '<p class="text-center text-sm text-slate-400 py-6">لا توجد إضافات متاحة لهذا المنتج.</p>') + '</div>'
    + '<div class="mt-4 space-y-1 text-sm">'
    + `<div class="flex justify-between text-slate-400"><span>سعر المنتج</span><span data-no-translate>${formatMoney(item.price)}</span></div>`
    + `<div class="flex justify-between font-black text-white"><span>السعر للوحدة</span><span id="pos-addon-total-price" class="text-amber-400" data-no-translate>${cartAddonUnitPriceText(item, own)}</span></div>`
    + '</div><div class="flex gap-3 mt-5">'
    + '<button type="button" onclick="closeModal()" class="touch-btn flex-1 py-3 rounded-xl bg-slate-800 text-slate-300 font-bold">إلغاء</button>'
    + '<button type="button" onclick="confirmCartAddonSelection()" class="touch-btn flex-1 py-3 rounded-xl bg-amber-500 hover:bg-amber-400 text-luxury-950 font-black">حفظ الإضافات</button>'
    + '</div></div>');
  document.getElementById('modal-content').classList.add('pos-addon-modal');
}

function selectedCartAddonOptions() {
  if (!cartAddonDraft) return [];
  return [...document.querySelectorAll('#modal-content input[name="pos-addon"]:checked')]
    .map((box) => cartAddonDraft.options[Number(box.value)])
    .filter(Boolean);
}

function updateProductAddonTotal() {
  const total = document.getElementById('pos-addon-total-price');
  if (!total || !cartAddonDraft) return;
  total.innerHTML = cartAddonUnitPriceText(cartAddonDraft.item, selectedCartAddonOptions());
}

function confirmCartAddonSelection() {
  const draft = cartAddonDraft;
  if (!draft || posState.cart[draft.index] !== draft.item) {
    showToast('تعذر العثور على الصنف في السلة', 'error');
    return;
  }
  draft.item.addons = selectedCartAddonOptions().map(copyAddon);
  closeModal();
  cartAddonDraft = null;
  renderCart();
}

function addCartItemNote(index) {
  const item = cartLine(index);
  if (!item) return;
  // A chip inserts the text it shows, in the language it is shown in.
  const chips = ITEM_NOTE_CHIPS.map((chip) => '<button type="button" onclick="document.getElementById(\'item-note-input\').value = this.textContent.trim()" '
    + `class="touch-btn px-3 py-2 rounded-xl bg-slate-800 border border-slate-700 text-xs font-bold text-slate-300">${chip}</button>`).join('');
  openModal(modalHeaderHtml('fa-pen text-rose-400', `ملاحظة تحضير للمطبخ: <span data-no-translate>${escapeAttr(item.name)}</span>`)
    + `<input id="item-note-input" type="text" value="${escapeAttr(item.note === undefined ? '' : item.note)}" placeholder="مثال: بدون بصل، حار جداً، جبن إضافي..." `
    + 'class="w-full px-4 py-3 rounded-xl bg-slate-800 border border-slate-700 text-white focus:border-amber-500 outline-none">'
    + `<div class="flex flex-wrap gap-2 mt-3">${chips}</div>`
    + '<div class="flex gap-3 mt-5">'
    + '<button type="button" onclick="closeModal()" class="touch-btn flex-1 py-3 rounded-xl bg-slate-800 text-slate-300 font-bold">إلغاء</button>'
    + `<button type="button" onclick="saveItemNote(${index})" class="touch-btn flex-1 py-3 rounded-xl bg-amber-500 hover:bg-amber-400 text-luxury-950 font-black">حفظ الملاحظة</button>`
    + '</div>');
}

function saveItemNote(index) {
  const item = cartLine(index);
  if (item) item.note = fieldValue('item-note-input').trim();
  closeModal();
  renderCart();
}

function clearCart() {
  posState.cart = [];
  renderCart();
}

function cartLineHtml(item, index) {
  const addons = Array.isArray(item.addons) ? item.addons.filter(Boolean) : [];
  const note = item.note === undefined || item.note === null ? '' : String(item.note);
  const addonLine = addons.length
    ? `<p class="text-[11px] text-sky-400 mt-0.5">إضافات: <span data-no-translate>${addons.map((addon) => escapeAttr(addon.name)).join('، ')}</span></p>`
    : '';
  const noteLine = note
    ? `<p class="text-[11px] text-rose-400 mt-0.5 flex items-center gap-1"><i class="fa-solid fa-note-sticky"></i><span data-no-translate>${escapeAttr(note)}</span></p>`
    : '';
  const small = 'touch-btn w-8 h-8 rounded-lg flex items-center justify-center border';
  return `<div class="pos-cart-line rounded-xl bg-slate-800/60 border border-slate-700/60 p-2.5" data-index="${index}">`
    + '<div class="flex items-start justify-between gap-2"><div class="min-w-0 flex-1">'
    + `<p class="pos-cart-name text-sm font-black text-white truncate" data-no-translate>${escapeAttr(item.name)}</p>`
    // The line takes the page's direction; only its amounts are user data.
    + `<p class="pos-cart-price text-[11px] text-slate-400"><span data-no-translate>${formatMoney(cartItemUnitPrice(item))}</span>`
    + ` × ${finiteAmount(item.qty)} = <span data-no-translate>${formatMoney(cartItemTotal(item))}</span></p>`
    + addonLine + noteLine + '</div>'
    + '<div class="flex items-center gap-1 shrink-0">'
    + `<button type="button" onclick="openCartAddonModal(${index})" title="إضافات الصنف" aria-label="إضافات الصنف" class="${small} ${addons.length ? 'bg-sky-500/15 border-sky-500/40 text-sky-400' : 'bg-slate-900 border-slate-700 text-slate-400'}"><i class="fa-solid fa-circle-plus"></i></button>`
    + `<button type="button" onclick="addCartItemNote(${index})" title="إضافة ملاحظة" aria-label="إضافة ملاحظة" class="${small} bg-slate-900 border-slate-700 text-slate-400"><i class="fa-solid fa-pen"></i></button>`
    + '</div></div>'
    + '<div class="flex items-center justify-end gap-2 mt-2">'
    + `<button type="button" onclick="updateCartQty(${index}, -1)" aria-label="-" class="${small} bg-slate-900 border-slate-700 text-rose-400">-</button>`
    + `<span class="pos-cart-qty w-8 text-center text-sm font-black text-white" data-no-translate>${finiteAmount(item.qty)}</span>`
    + `<button type="button" onclick="updateCartQty(${index}, 1)" aria-label="+" class="${small} bg-slate-900 border-slate-700 text-emerald-400">+</button>`
    + '</div></div>';
}

function setCartAmount(id, amount) {
  const element = document.getElementById(id);
  if (element) element.innerHTML = formatMoney(amount);
}

function renderCart() {
  const list = document.getElementById('pos-cart-items');
  const feeRow = document.getElementById('cart-delivery-row');
  const cart = posState.cart;
  const delivery = posState.mode === 'delivery' && cart.length > 0;
  if (feeRow) feeRow.classList.toggle('hidden', !delivery);
  if (!cart.length) {
    if (list) {
      list.innerHTML = '<div class="h-full flex flex-col items-center justify-center text-center text-slate-500 py-10">'
        + '<i class="fa-solid fa-basket-shopping text-4xl opacity-40 mb-3"></i><p class="text-sm font-bold">السلة فارغة، اختر الوجبات من القائمة</p></div>';
    }
    setCartAmount('cart-subtotal', 0);
    setCartAmount('cart-total', 0);
    return;
  }
  if (list) list.innerHTML = cart.map(cartLineHtml).join('');
  const subtotal = cartItemsSubtotal(cart);
  const fee = delivery ? appliedDeliveryFee(subtotal) : 0;
  if (delivery) setCartAmount('cart-delivery-fee', fee);
  setCartAmount('cart-subtotal', subtotal);
  setCartAmount('cart-total', subtotal + fee);
}
