// Helpers of the table map, orders log and closing report suites.
import { signIn } from './harness.mjs';
import { withServerPage, clearToasts } from './page-core-support.mjs';

export const ADMIN = { name: 'المدير', pin: '1234' };
export const WAITER = { name: 'نادل', pin: '5678' };
export const BUSY_PRINT = 'تجري طباعة طلب آخر؛ انتظر حتى تنتهي.';
// Markup characters that must show as typed.
export const MARKUP_NAME = '<b>Tom & "Jerry"</b>';

// Opens the page signed in as `user` on `view`, toasts cleared.
export function withScreen(browser, seed, user, view, body, pageOptions = {}) {
  return withServerPage(browser, { seed, ...pageOptions }, async (page, server) => {
    await signIn(page, user.name, user.pin);
    await page.waitForSelector('#main-app:not(.hidden)');
    await page.evaluate((name) => switchView(name), view);
    await clearToasts(page);
    await body(page, server);
  });
}

// An order line; `over` replaces members.
export function line(name, price, qty, over = {}) {
  return { productId: 'p_' + name, name, price, cost: 1, qty, printerId: '', note: '', addons: [], ...over };
}

export function order(id, over = {}) {
  const items = over.items || [line('كولا', 150, 1)];
  const subtotal = items.reduce((sum, item) => sum + (item.price + item.addons.reduce((s, a) => s + a.price, 0)) * item.qty, 0);
  const deliveryFee = over.deliveryFee || 0;
  const base = { id, shiftId: 'sh_1', date: '2026-01-01T10:00:00.000Z', mode: 'takeaway', status: 'paid', items, subtotal,
    deliveryFee, totalCost: 0, total: subtotal + deliveryFee, createdBy: 'المدير' };
  const mode = over.mode || base.mode;
  const members = mode === 'dinein'
    ? { tableId: 't_1', tableName: '1' }
    : { driverId: null, driverName: null, zoneId: null, zoneName: null, customerPhone: '', customerAddress: '' };
  return { ...base, ...members, ...over, items, subtotal, deliveryFee, total: subtotal + deliveryFee };
}

export const modalOpen = (page) => page.evaluate(() => document.getElementById('modal-backdrop').classList.contains('flex'));
export const printModalOpen = (page) => page.evaluate(() => document.getElementById('print-modal').classList.contains('flex'));
export const printJobs = (page) => page.evaluate(() => stationPrintJobs.map((job) => job.printerId));

// The money text of the page for an amount.
// `sign` "+" or "-" asks for the signed form of the amount or of its negative.
export function money(page, amount, sign = '') {
  return page.evaluate(([value, sign]) => {
    const box = document.createElement('span');
    box.innerHTML = sign ? formatSignedMoney(sign.trim() === '-' ? -value : value) : formatMoney(value);
    return box.textContent;
  }, [amount, sign]);
}
