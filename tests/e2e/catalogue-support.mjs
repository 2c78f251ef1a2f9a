// Helpers of the catalogue suites (products, pictures, add-ons, categories,
// purchase invoices): an administrator's page on a given screen and readers.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { signIn } from './harness.mjs';
import { withServerPage, clearToasts } from './page-core-support.mjs';

export const FIXTURES = path.join(path.dirname(fileURLToPath(import.meta.url)), 'fixtures');

// Opens the page signed in as the seed's administrator on `view`; other
// options are openPage's.
export function withAdminScreen(browser, seed, view, body, { user = { name: 'المدير', pin: '1234' }, ...pageOptions } = {}) {
  return withServerPage(browser, { seed, ...pageOptions }, async (page, server) => {
    await signIn(page, user.name, user.pin);
    await page.waitForSelector('#main-app:not(.hidden)');
    await page.evaluate((name) => switchView(name), view);
    await clearToasts(page);
    await body(page, server);
  });
}

export const modalOpen = (page) => page.evaluate(() => document.getElementById('modal-backdrop').classList.contains('flex'));

export const memory = (page, key) => page.evaluate((name) => JSON.parse(JSON.stringify(db[name] ?? null)), key);

// Waits until no transactional change is running and the write queue is empty.
export function settle(page) {
  return page.evaluate(async () => {
    while (databaseChangePending) await new Promise((resolve) => setTimeout(resolve, 10));
    await databaseSaveQueue;
  });
}

export function stockById(products) {
  return Object.fromEntries(products.map((product) => [product.id, product.stock]));
}
