// Helpers of the point-of-sale, checkout and cash suites.
import { signIn, seedState } from './harness.mjs';
import { clearToasts } from './page-core-support.mjs';

export const ADMIN = { name: 'المدير', pin: '1234' };
export const WAITER = { name: 'نادل', pin: '5678' };

// A catalogue line as a product record with the seed's defaults.
export function product(id, fields = {}) {
  return { id, name: id, categoryId: 'cat_1', printerId: '', price: 100, cost: 40, stock: 50, trackStock: true,
    image: '', addonIds: [], ...fields };
}

export function posSeed(overrides = {}) {
  return seedState(overrides);
}

// Signs in and opens the point of sale with no toasts left.
export async function openPos(page, user = ADMIN) {
  await signIn(page, user.name, user.pin);
  await page.waitForSelector('#main-app:not(.hidden)');
  await page.evaluate(() => switchView('pos'));
  await clearToasts(page);
}

// Puts the point of sale back to its start values over the page's state;
// members of `dbPatch` replace the state's (undefined removes one).
export function resetPos(page, dbPatch = {}) {
  const removed = Object.keys(dbPatch).filter((key) => dbPatch[key] === undefined);
  return page.evaluate(({ patch, removed }) => {
    Object.assign(db, patch);
    for (const key of removed) delete db[key];
    posState.cart = [];
    Object.assign(posState, { selectedCategory: 'all', selectedTableId: null, selectedDriverId: '', selectedZoneId: '',
      customerPhone: '', customerAddress: '' });
    document.getElementById('pos-search').value = '';
    setOrderMode('takeaway');
    switchView('pos');
    document.getElementById('toast-container').innerHTML = '';
  }, { patch: JSON.parse(JSON.stringify(dbPatch)), removed });
}

// The cart as plain data: product, quantity, note and add-on ids per line.
export function cartLines(page) {
  return page.evaluate(() => posState.cart.map((item) => ({ productId: item.productId, qty: item.qty,
    note: item.note, addons: item.addons.map((addon) => addon.id) })));
}

export function tapProduct(page, id) {
  return page.evaluate((productId) => document.querySelector(`[data-product-id="${productId}"]`).click(), id);
}

export function text(page, selector) {
  return page.$eval(selector, (element) => element.textContent.replace(/\s+/g, ' ').trim());
}

// Replaces the print dispatch with a recorder: window.__printCalls.
export function recordPrints(page) {
  return page.evaluate(() => {
    window.__printCalls = [];
    window.openPrintStationsModal = (order, items, kitchenOnly) => {
      window.__printCalls.push({ orderId: order.id, items: JSON.parse(JSON.stringify(items)), kitchenOnly });
    };
  });
}
