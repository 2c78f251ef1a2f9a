// A year of a busy restaurant: 200 products with pictures of about 40 KB,
// 20 users, 10 tables and 36,000 orders of 3 to 5 lines with Arabic names.
// Deterministic (no clock, no random source), so runs compare.
export const PRODUCT_COUNT = 200;
export const IMAGE_BYTES = 40 * 1024;
export const YEAR_OF_ORDERS = 36000;

const DISHES = ['شاورما دجاج', 'بيتزا مارغريتا', 'كسكس باللحم', 'طاجين زيتون', 'سلطة مشوية', 'عصير برتقال',
  'قهوة بالحليب', 'شوربة فريك', 'برغر لحم', 'مثلجات فانيليا'];
const NOTES = ['', '', '', 'بدون بصل', 'حار جداً', 'بدون ملح'];

// A small deterministic generator (mulberry32).
function numbers(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function picture(i) {
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
  const next = numbers(1000 + i);
  let text = '';
  for (let k = 0; k < IMAGE_BYTES; k += 1) text += alphabet[Math.floor(next() * 64)];
  return `data:image/webp;base64,${text}`;
}

export function generateState(orderCount = YEAR_OF_ORDERS) {
  const next = numbers(7);
  const pick = (list) => list[Math.floor(next() * list.length)];
  const users = Array.from({ length: 20 }, (_, i) => ({
    id: `u_${i + 1}`, name: i === 0 ? 'المدير' : `موظف ${i}`, role: i === 0 ? 'admin' : i < 5 ? 'manager' : 'cashier',
    pin: String(1000 + i * 37), active: true,
  }));
  const categories = Array.from({ length: 12 }, (_, i) => ({ id: `cat_${i}`, name: `قسم ${i + 1}`, icon: 'fa-utensils' }));
  const addons = [{ id: 'a_1', name: 'جبن إضافي', price: 50 }, { id: 'a_2', name: 'صلصة حارة', price: 30 }];
  const products = Array.from({ length: PRODUCT_COUNT }, (_, i) => ({
    id: `p_${i + 1}`, name: `${DISHES[i % DISHES.length]} ${i + 1}`, categoryId: `cat_${i % 12}`, printerId: 'pr_kitchen',
    price: 300 + (i % 40) * 25, cost: 150 + (i % 40) * 10, stock: 50, trackStock: i % 3 === 0,
    image: picture(i), addonIds: i % 2 ? ['a_1', 'a_2'] : [],
  }));
  const tables = Array.from({ length: 10 }, (_, i) => ({ id: `t_${i + 1}`, name: `طاولة ${i + 1}`, seats: 4, status: 'free' }));
  const orders = Array.from({ length: orderCount }, (_, i) => {
    const lineCount = 3 + Math.floor(next() * 3);
    const items = Array.from({ length: lineCount }, () => {
      const product = pick(products);
      const withAddon = next() < 0.3;
      return {
        productId: product.id, name: product.name, price: product.price, cost: product.cost,
        qty: 1 + Math.floor(next() * 3), printerId: product.printerId, note: pick(NOTES),
        addons: withAddon ? [addons[0]] : [],
      };
    });
    const subtotal = items.reduce((sum, item) => sum + (item.price + (item.addons.length ? 50 : 0)) * item.qty, 0);
    const mode = pick(['takeaway', 'dine_in', 'delivery']);
    const deliveryFee = mode === 'delivery' ? 200 : 0;
    return {
      id: `ORD-${String(100000 + i)}`, shiftId: `sh_${Math.floor(i / 100)}`,
      date: new Date(Date.UTC(2025, 0, 1) + i * 876000).toISOString(), mode, status: 'paid', items, subtotal,
      deliveryFee, totalCost: items.reduce((sum, item) => sum + item.cost * item.qty, 0), total: subtotal + deliveryFee,
      createdBy: pick(users).name, tableId: mode === 'dine_in' ? pick(tables).id : null,
      driverId: null, zoneId: null, customerPhone: mode === 'delivery' ? '0550123456' : '',
      customerAddress: mode === 'delivery' ? 'حي النصر، شارع الاستقلال' : '', paymentMethod: 'cash',
    };
  });
  return {
    setupPending: false,
    settings: { storeName: 'مطعم الذواقة', currency: 'د.ج', language: 'ar', defaultDeliveryFee: 200 },
    users,
    printers: [{ id: 'pr_cashier', name: 'الكاشير', station: 'cashier', systemPrinter: '' },
      { id: 'pr_kitchen', name: 'المطبخ', station: 'kitchen', systemPrinter: '' }],
    categories, products, addons, tables, drivers: [], zones: [], currentShift: null, pastShifts: [], heldOrders: [], orders,
  };
}

export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}
