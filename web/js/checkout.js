// Checkout: the cart becomes an order in one transactional change that also
// lowers the stock; then the point of sale is cleared and the order printed.

const STOCK_NOTICE_DELAY_MS = 700;

function newOrderId() {
  return 'ORD-' + crypto.randomUUID();
}

// The first product whose units over all lines exceed its tracked stock.
function productShortOfStock(cart) {
  const units = new Map();
  for (const item of cart) units.set(item.productId, (units.get(item.productId) || 0) + finiteAmount(item.qty));
  for (const [productId, qty] of units) {
    const product = findCatalogueProduct(productId);
    if (product && tracksStock(product) && qty > Number(product.stock)) return product;
  }
  return null;
}

function checkoutRefusal() {
  const shift = db.currentShift;
  if (!shift || shift.isOpen !== true) return ['يجب فتح الصندوق (فترة العمل) أولاً قبل تسجيل المبيعات!', 'error'];
  if (!posState.cart.length) return ['السلة فارغة!', 'warning'];
  const short = productShortOfStock(posState.cart);
  if (short) return ['الكمية غير متوفرة في المخزون: ' + literalNameHtml(short.name), 'warning'];
  if (posState.mode === 'delivery') {
    const driverId = posState.selectedDriverId;
    if (!driverId || !stateRecords('drivers').some((driver) => driver.id === driverId)) return ['يرجى اختيار عامل التوصيل', 'warning'];
    if (posState.customerAddress === '' || posState.customerAddress === undefined || posState.customerAddress === null) {
      return ['يرجى إدخال عنوان التوصيل', 'warning'];
    }
  }
  if (posState.mode === 'dinein' && !posState.selectedTableId) return ['يرجى اختيار الطاولة أولاً', 'warning'];
  return null;
}

// Lowers the stock line by line and answers the notices the sale raises.
function lowerStockForCart(cart) {
  const notices = [];
  for (const item of cart) {
    const product = findCatalogueProduct(item.productId);
    if (!product || !tracksStock(product)) continue;
    const before = finiteAmount(product.stock);
    product.stock = Math.max(0, before - finiteAmount(item.qty));
    if (product.stock <= 0 && before > 0) notices.push({ kind: 'out', productId: product.id, name: product.name });
    else if (product.stock <= LOW_STOCK_THRESHOLD && before > LOW_STOCK_THRESHOLD) {
      notices.push({ kind: 'low', productId: product.id, name: product.name });
    }
  }
  return notices;
}

function showStockNotices(notices) {
  for (const notice of notices) {
    setTimeout(() => {
      if (notice.kind === 'out') {
        showToast('نفد المخزون: ' + literalNameHtml(notice.name), 'error');
        return;
      }
      const product = findCatalogueProduct(notice.productId);
      const stock = product ? finiteAmount(product.stock) : 0;
      showToast('المخزون منخفض: ' + literalNameHtml(notice.name) + ` (<span data-no-translate>${stock}</span>)`, 'warning');
    }, STOCK_NOTICE_DELAY_MS);
  }
}

function copyCartLines(cart) {
  return JSON.parse(JSON.stringify(cart));
}

function addRoundToOpenOrder(order, roundItems, amounts) {
  if (!Array.isArray(order.items)) order.items = [];
  for (const item of roundItems) {
    const signature = cartItemSignature(item);
    const same = order.items.find((line) => line && cartItemSignature(line) === signature);
    if (same) same.qty = finiteAmount(same.qty) + finiteAmount(item.qty);
    else order.items.push(JSON.parse(JSON.stringify(item)));
  }
  order.subtotal = finiteAmount(order.subtotal) + amounts.subtotal;
  order.totalCost = finiteAmount(order.totalCost) + amounts.totalCost;
  order.total = finiteAmount(order.total) + amounts.total;
}

function recordDineInRound(amounts, sale) {
  const table = stateRecords('tables').find((entry) => entry.id === posState.selectedTableId);
  if (!table) throw new Error('table ' + posState.selectedTableId + ' not found');
  sale.roundItems = copyCartLines(posState.cart);
  const open = table.currentOrderId
    ? stateRecords('orders').find((order) => order.id === table.currentOrderId && order.status === 'open')
    : null;
  if (open) {
    addRoundToOpenOrder(open, sale.roundItems, amounts);
    sale.order = open;
    return;
  }
  sale.order = {
    id: newOrderId(),
    shiftId: db.currentShift.id,
    date: new Date().toISOString(),
    mode: 'dinein',
    tableId: table.id,
    tableName: table.name,
    status: 'open',
    items: copyCartLines(posState.cart),
    subtotal: amounts.subtotal,
    deliveryFee: 0,
    totalCost: amounts.totalCost,
    total: amounts.subtotal,
    createdBy: currentUser ? currentUser.name : '',
  };
  db.orders.unshift(sale.order);
  table.status = 'occupied';
  table.currentOrderId = sale.order.id;
}

function recordPaidOrder(amounts, sale) {
  const delivery = posState.mode === 'delivery';
  const driver = delivery ? stateRecords('drivers').find((entry) => entry.id === posState.selectedDriverId) || null : null;
  const zone = delivery && posState.selectedZoneId ? getZone(posState.selectedZoneId) : null;
  sale.order = {
    id: newOrderId(),
    shiftId: db.currentShift.id,
    date: new Date().toISOString(),
    mode: posState.mode,
    driverId: driver ? driver.id : null,
    driverName: driver ? driver.name : null,
    zoneId: zone ? zone.id : null,
    zoneName: zone ? zone.name : null,
    customerPhone: posState.customerPhone,
    customerAddress: posState.customerAddress,
    status: 'paid',
    items: copyCartLines(posState.cart),
    subtotal: amounts.subtotal,
    deliveryFee: amounts.deliveryFee,
    totalCost: amounts.totalCost,
    total: amounts.total,
    createdBy: currentUser ? currentUser.name : '',
  };
  db.orders.unshift(sale.order);
}

function printOrderDocuments(order, items, kitchenOnly) {
  openPrintStationsModal(order, items, kitchenOnly);
}

async function processOrderAction(print = true) {
  // A tap while a change is being saved would record the sale twice.
  if (databaseChangePending) return;
  const refusal = checkoutRefusal();
  if (refusal) {
    showToast(refusal[0], refusal[1]);
    return;
  }
  const cart = posState.cart;
  const subtotal = cartItemsSubtotal(cart);
  const totalCost = cart.reduce((sum, item) => sum + finiteAmount(finiteAmount(item.cost) * finiteAmount(item.qty)), 0);
  const deliveryFee = posState.mode === 'delivery' ? appliedDeliveryFee(subtotal) : 0;
  const amounts = { subtotal, totalCost, deliveryFee, total: subtotal + deliveryFee };
  const dineIn = posState.mode === 'dinein';
  const sale = { order: null, roundItems: null, notices: [] };

  const saved = await commitDatabaseChange(() => {
    if (!Array.isArray(db.orders)) db.orders = [];
    sale.notices = lowerStockForCart(cart);
    if (dineIn) recordDineInRound(amounts, sale);
    else recordPaidOrder(amounts, sale);
  }, 'save');
  if (!saved) return;

  // Notices only for a sale that was saved.
  showStockNotices(sale.notices);
  posState.cart = [];
  if (dineIn) {
    refreshPosTableChoice();
    renderCart();
    renderPosProducts();
    showToast('تم إرسال الطلب إلى ' + literalNameHtml(sale.order.tableName) + ' والمطبخ', 'success');
    if (print !== false) printOrderDocuments(sale.order, sale.roundItems, true);
    return;
  }
  clearPosCustomerDetails();
  renderOrderModeDetails();
  renderCart();
  renderPosProducts();
  showToast('تم تأكيد الفاتورة #' + escapeAttr(sale.order.id) + ' بنجاح!', 'success');
  if (print !== false) printOrderDocuments(sale.order, sale.order.items, false);
}
