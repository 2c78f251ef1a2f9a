// Purchase invoices: the form's checks, stock moved by create, edit and
// delete (against figures worked out here), products made from the form,
// and the low-stock invoice.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readState, seedState, failNextSave } from './harness.mjs';
import { useBrowser, toastTexts, clearToasts, waitForToast } from './page-core-support.mjs';
import { countSaves } from './signin-support.mjs';
import { withAdminScreen, memory, settle, stockById } from './catalogue-support.mjs';

const LINE_INVALID = 'اختر منتجاً وأدخل كمية موجبة وسعر شراء صالحاً لكل صنف.';
const SAVED = 'تم حفظ فاتورة المشتريات وتحديث المخزون.';
const DELETED = 'تم حذف الفاتورة وتحديث المخزون.';

const shared = useBrowser();

const product = (id, name, stock, extra = {}) => ({ id, name, categoryId: 'cat_1', printerId: '', price: 100, cost: 40, stock, trackStock: true, image: '', addonIds: [], ...extra });

function seed(overrides = {}) {
  return seedState({
    products: [
      product('p_burger', 'برغر', 3),
      product('p_fries', 'بطاطا', 0.1),
      product('p_cola', 'كولا', 40),
      product('p_water', 'ماء', 7, { trackStock: false }),
    ],
    ...overrides,
  });
}

function withPurchases(state, body) {
  return withAdminScreen(shared.browser, state, 'purchases', body);
}

// Fills the open form: header fields and one row per line { product, qty, cost }.
async function fillInvoice(page, { number, date, supplier, lines }) {
  await page.evaluate((values) => {
    const set = (id, value) => { if (value !== undefined) document.getElementById(id).value = value; };
    set('purchase-number', values.number);
    set('purchase-date', values.date);
    set('purchase-supplier', values.supplier);
    if (!values.lines) return;
    document.getElementById('purchase-lines').innerHTML = '';
    for (const line of values.lines) {
      addPurchaseLine({ productId: line.product, qty: line.qty, unitCost: line.cost });
      const row = document.querySelector('#purchase-lines .purchase-line:last-child');
      // A product that the list does not offer stays unchosen, as in the form.
      row.querySelector('.purchase-product').value = line.product || '';
    }
  }, { number, date, supplier, lines });
}

async function saveInvoice(page, toast = SAVED) {
  await clearToasts(page);
  await page.click('#purchase-form button:has-text("حفظ الفاتورة وتحديث المخزون")');
  await waitForToast(page, toast);
  await settle(page);
}

const stocks = async (server) => stockById((await readState(server)).products);

test('create, edit and delete move stock by exact differences and keep invoice order', async () => {
  const state = seed({ purchases: [{ id: 'purchase_old', number: 'A-1', date: '2025-12-30', supplier: 'قديم', items: [{ productId: 'p_cola', name: 'كولا', qty: 1, unitCost: 2 }], total: 2, createdAt: '2025-12-30T09:00:00.000Z' }] });
  await withPurchases(state, async (page, server) => {
    const start = stockById(state.products);
    await page.click('#view-purchases button:has-text("فاتورة مشتريات")');
    assert.equal(await page.textContent('#purchase-form-title'), 'فاتورة مشتريات جديدة');
    assert.match(await page.inputValue('#purchase-date'), /^\d{4}-\d{2}-\d{2}$/);
    const options = await page.$$eval('#purchase-lines .purchase-product option', (list) => list.map((o) => o.value));
    assert.deepEqual(options, ['', 'p_burger', 'p_fries', 'p_cola']);

    await fillInvoice(page, { number: ' F-100 ', date: '2026-03-09', supplier: ' مورد <b>1</b> ', lines: [
      { product: 'p_burger', qty: '5', cost: '300' },
      { product: 'p_fries', qty: '0.2', cost: '0.75' },
    ] });
    await page.evaluate(() => updatePurchaseTotal());
    assert.match(await page.textContent('#purchase-total'), /^الإجمالي: (\u200f\u2067)?1[,٬.]?500[.,٫]15 /);
    await saveInvoice(page);
    assert.equal(await page.isHidden('#purchase-form'), true);
    let stored = await readState(server);
    const invoice = stored.purchases[0];
    assert.deepEqual(Object.keys(invoice), ['id', 'number', 'date', 'supplier', 'items', 'total', 'createdAt']);
    assert.match(invoice.id, /^purchase_[0-9a-f-]{36}$/);
    assert.deepEqual({ ...invoice, id: 'x', createdAt: 'y' }, { id: 'x', number: 'F-100', date: '2026-03-09', supplier: 'مورد <b>1</b>',
      items: [{ productId: 'p_burger', name: 'برغر', qty: 5, unitCost: 300 }, { productId: 'p_fries', name: 'بطاطا', qty: 0.2, unitCost: 0.75 }],
      total: 1500.15, createdAt: 'y' });
    assert.equal(stored.purchases[1].id, 'purchase_old');
    // 0.1 + 0.2 is 0.3 here, not 0.30000000000000004; costs are untouched.
    assert.deepEqual(stockById(stored.products), { ...start, p_burger: 8, p_fries: 0.3 });
    assert.deepEqual(stored.products.map((p) => p.cost), [40, 40, 40, 40]);
    assert.equal(await page.textContent('#purchases-list .purchase-card-title'), 'فاتورة F-100 · 2026-03-09 · مورد <b>1</b>');

    // Edit: burger 5 -> 2, fries removed, cola 0.7 added.
    await page.click('#purchases-list .purchase-card >> nth=0 >> button:has-text("تعديل")');
    assert.equal(await page.textContent('#purchase-form-title'), 'تعديل فاتورة المشتريات');
    assert.deepEqual(await page.$$eval('#purchase-lines .purchase-qty', (inputs) => inputs.map((i) => i.value)), ['5', '0.2']);
    await page.click('#purchase-lines .purchase-line >> nth=1 >> button[aria-label="حذف الصنف"]');
    await page.fill('#purchase-lines .purchase-qty >> nth=0', '2');
    await page.click('#purchase-form button:has-text("إضافة صنف")');
    await page.selectOption('#purchase-lines .purchase-product >> nth=1', 'p_cola');
    await page.fill('#purchase-lines .purchase-qty >> nth=1', '0.7');
    await page.fill('#purchase-lines .purchase-cost >> nth=1', '1.5');
    await saveInvoice(page);
    stored = await readState(server);
    assert.deepEqual(stockById(stored.products), { ...start, p_burger: 5, p_fries: 0.1, p_cola: 40.7 });
    assert.deepEqual([stored.purchases[0].id, stored.purchases[0].createdAt, stored.purchases[0].total], [invoice.id, invoice.createdAt, 601.05]);
    assert.deepEqual(stored.purchases[0].items.map((line) => [line.productId, line.qty]), [['p_burger', 2], ['p_cola', 0.7]]);

    // Delete asks first; declining changes nothing.
    const dialogs = [];
    page.once('dialog', (dialog) => { dialogs.push(dialog.message()); dialog.dismiss(); });
    await page.click('#purchases-list .purchase-card >> nth=0 >> button:has-text("حذف")');
    assert.equal((await readState(server)).purchases.length, 2);
    page.once('dialog', (dialog) => { dialogs.push(dialog.message()); dialog.accept(); });
    await clearToasts(page);
    await page.click('#purchases-list .purchase-card >> nth=0 >> button:has-text("حذف")');
    await waitForToast(page, DELETED);
    await settle(page);
    assert.deepEqual(dialogs, Array(2).fill('حذف الفاتورة وخصم كمياتها من المخزون؟ قد يصبح المخزون سالباً.'));
    stored = await readState(server);
    assert.deepEqual(stockById(stored.products), start);
    assert.deepEqual(stored.purchases.map((p) => p.id), ['purchase_old']);
  });
});

test('saving refuses bad invoices in order and leaves stock and form untouched', async () => {
  const good = { number: 'N', date: '2026-01-01', supplier: 'S' };
  const cases = [
    ['blank number', { ...good, number: '  ', lines: [{ product: 'p_burger', qty: '1', cost: '1' }] }, 'أدخل رقم الفاتورة والتاريخ والمورد.'],
    ['no date', { ...good, date: '', lines: [{ product: 'p_burger', qty: '1', cost: '1' }] }, 'أدخل رقم الفاتورة والتاريخ والمورد.'],
    ['no line', { ...good, lines: [] }, 'أضف صنفاً واحداً على الأقل.'],
    ['no product', { ...good, lines: [{ product: '', qty: '1', cost: '1' }] }, LINE_INVALID],
    ['quantity 0', { ...good, lines: [{ product: 'p_burger', qty: '0', cost: '1' }] }, LINE_INVALID],
    ['negative quantity', { ...good, lines: [{ product: 'p_burger', qty: '-2', cost: '1' }] }, LINE_INVALID],
    ['empty unit price', { ...good, lines: [{ product: 'p_burger', qty: '1', cost: '' }] }, LINE_INVALID],
    ['negative unit price', { ...good, lines: [{ product: 'p_burger', qty: '1', cost: '-1' }] }, LINE_INVALID],
    ['infinite amount', { ...good, lines: [{ product: 'p_burger', qty: '1e200', cost: '1e200' }] }, LINE_INVALID],
    ['bad line before a duplicate', { ...good, lines: [{ product: 'p_burger', qty: '1', cost: '1' }, { product: 'p_burger', qty: '0', cost: '1' }] }, LINE_INVALID],
    ['same product twice', { ...good, lines: [{ product: 'p_burger', qty: '1', cost: '1' }, { product: 'p_burger', qty: '3', cost: '2' }] }, 'لا تكرر المنتج في الفاتورة؛ عدّل كميته بدلاً من ذلك.'],
    ['untracked on a new invoice', { ...good, lines: [{ product: 'p_water', qty: '1', cost: '1', force: true }] }, 'لا يمكن إضافة منتج لا تُتابع كميته إلى فاتورة مشتريات.'],
  ];
  await withPurchases(seed(), async (page, server) => {
    const saves = await countSaves(page);
    for (const [label, invoice, toast] of cases) {
      await page.evaluate(() => openPurchaseForm());
      await fillInvoice(page, invoice);
      if (invoice.lines.some((line) => line.force)) {
        // Not offered on a new line: put the entry there as a stale list would.
        await page.evaluate(() => {
          const select = document.querySelector('#purchase-lines .purchase-product');
          select.insertAdjacentHTML('beforeend', '<option value="p_water">ماء</option>');
          select.value = 'p_water';
        });
      }
      const before = await memory(page, 'products');
      await clearToasts(page);
      await page.evaluate(() => savePurchase());
      assert.deepEqual(await toastTexts(page), [toast], label);
      assert.equal(await page.isVisible('#purchase-form'), true, label);
      assert.deepEqual(await memory(page, 'products'), before, label);
    }
    assert.equal(await saves(), 0);
    assert.equal((await readState(server)).purchases, undefined);

    // A refused write restores stock and keeps the form.
    await fillInvoice(page, { ...good, lines: [{ product: 'p_burger', qty: '4', cost: '1' }] });
    await failNextSave(page);
    await page.evaluate(() => savePurchase());
    await settle(page);
    assert.equal(await page.isVisible('#purchase-form'), true);
    assert.deepEqual(stockById(await memory(page, 'products')), stockById(seed().products));
    assert.equal(await memory(page, 'purchases'), null);
  });
});

test('an edited invoice keeps its now-untracked product; deletion may take stock below zero', async () => {
  const state = seed({
    purchases: [{ id: 'purchase_1', number: '7', date: '2026-02-01', supplier: 'م', total: 50, createdAt: '2026-02-01T00:00:00.000Z',
      items: [{ productId: 'p_water', name: 'ماء', qty: 5, unitCost: 10 }] }],
    products: [product('p_burger', 'برغر', 1), product('p_water', 'ماء', 7, { trackStock: false })],
  });
  state.purchases.push({ id: 'purchase_2', number: '8', date: '2026-02-02', supplier: 'م', total: 5, createdAt: '2026-02-02T00:00:00.000Z',
    items: [{ productId: 'p_burger', name: 'برغر', qty: 5, unitCost: 1 }] });
  await withPurchases(state, async (page, server) => {
    await page.evaluate(() => openPurchaseForm(0));
    const option = await page.textContent('#purchase-lines .purchase-product option:checked');
    assert.equal(option, '\u200f\u2068ماء\u2069 (متابعة المخزون متوقفة)');
    await page.fill('#purchase-lines .purchase-qty', '2');
    await saveInvoice(page);
    assert.deepEqual(await stocks(server), { p_burger: 1, p_water: 4 });

    // Sold down to 1 after buying 5: deleting the invoice leaves -4.
    page.once('dialog', (dialog) => dialog.accept());
    await clearToasts(page);
    await page.evaluate(() => deletePurchase(1));
    await waitForToast(page, DELETED);
    await settle(page);
    assert.deepEqual(await stocks(server), { p_burger: -4, p_water: 4 });

    await clearToasts(page);
    await page.evaluate(() => deletePurchase(5));
    assert.deepEqual(await toastTexts(page), ['تعذر العثور على الفاتورة.']);
  });
});

test('a product created from the form is saved at once with stock 0 and offered on the lines', async () => {
  await withPurchases(seed(), async (page, server) => {
    await page.evaluate(() => openPurchaseForm());
    await page.selectOption('#purchase-lines .purchase-product', 'p_burger');
    await page.click('#purchase-form button:has-text("إنشاء منتج جديد")');
    assert.equal(await page.inputValue('#prod-stock'), '0');
    assert.equal(await page.getAttribute('#prod-stock', 'readonly'), '');
    assert.equal(await page.isDisabled('#prod-track-stock'), true);
    assert.equal(await page.locator('.product-editor-stock-toggle.is-locked').count(), 1);
    await page.fill('#prod-name', 'زيتون');
    await page.fill('#prod-price', '90');
    await clearToasts(page);
    await page.click('#modal-content .product-editor-save');
    await waitForToast(page, 'تم حفظ بيانات المنتج');
    await settle(page);
    const created = (await readState(server)).products.at(-1);
    assert.deepEqual([created.name, created.stock, created.trackStock], ['زيتون', 0, true]);
    // Every line offers it; all lines had a product, so a new line holds it.
    const lines = await page.$$eval('#purchase-lines .purchase-line', (rows) => rows.map((row) => ({
      value: row.querySelector('.purchase-product').value,
      offers: [...row.querySelectorAll('.purchase-product option')].some((o) => o.textContent === '\u200f\u2068زيتون\u2069'),
      qty: row.querySelector('.purchase-qty').value,
    })));
    assert.deepEqual(lines, [{ value: 'p_burger', offers: true, qty: '' }, { value: created.id, offers: true, qty: '' }]);

    // Cancelled invoice: the product stays.
    await page.click('#purchase-form button:has-text("إلغاء")');
    assert.equal(await page.isHidden('#purchase-form'), true);
    assert.equal(await page.evaluate(() => editingPurchaseId), null);
    assert.equal((await readState(server)).products.at(-1).id, created.id);
  });
});

test('the low-stock invoice lists low tracked products at quantity 0 and asks before replacing a form', async () => {
  await withPurchases(seed(), async (page) => {
    await page.evaluate(() => openPurchaseForm());
    const dialogs = [];
    page.once('dialog', (dialog) => { dialogs.push(dialog.message()); dialog.dismiss(); });
    await page.click('#view-purchases button:has-text("شراء المخزون المنخفض")');
    assert.equal(await page.locator('#purchase-lines .purchase-line').count(), 1);
    page.once('dialog', (dialog) => { dialogs.push(dialog.message()); dialog.accept(); });
    await page.click('#view-purchases button:has-text("شراء المخزون المنخفض")');
    assert.deepEqual(dialogs, Array(2).fill('سيتم استبدال الفاتورة المفتوحة غير المحفوظة. هل تريد المتابعة؟'));
    const lines = await page.$$eval('#purchase-lines .purchase-line', (rows) => rows.map((row) => [
      row.querySelector('.purchase-product').value, row.querySelector('.purchase-qty').value, row.querySelector('.purchase-cost').value]));
    assert.deepEqual(lines, [['p_burger', '0', ''], ['p_fries', '0', '']]);
    await fillInvoice(page, { number: '1', supplier: 'م' });
    await clearToasts(page);
    await page.evaluate(() => savePurchase());
    assert.deepEqual(await toastTexts(page), [LINE_INVALID]);
  });
  await withPurchases(seed({ products: [product('p_cola', 'كولا', 11)] }), async (page) => {
    await page.click('#view-purchases button:has-text("شراء المخزون المنخفض")');
    assert.deepEqual(await toastTexts(page), ['لا توجد منتجات منخفضة المخزون.']);
    assert.equal(await page.isHidden('#purchase-form'), true);
  });
});

const headerBadge = (page) => page.evaluate(() => {
  const badge = document.getElementById('notif-badge');
  return badge.classList.contains('hidden') ? 0 : Number(badge.textContent);
});

test('a double press on save or on adding a line makes one invoice and one line; low stock follows', async () => {
  const state = seed();
  state.products[2].stock = 8;
  await withPurchases(state, async (page, server) => {
    assert.equal(await headerBadge(page), 3);
    await page.evaluate(() => openPurchaseForm());
    await page.dblclick('#purchase-form button:has-text("إضافة صنف")');
    assert.equal(await page.locator('#purchase-lines .purchase-line').count(), 2);
    await page.click('#purchase-lines .purchase-line >> nth=1 >> button[aria-label="حذف الصنف"]');
    await fillInvoice(page, { number: '9', date: '2026-01-05', supplier: 'م', lines: [{ product: 'p_cola', qty: '2', cost: '1' }] });
    await page.dblclick('#purchase-form button:has-text("حفظ الفاتورة وتحديث المخزون")');
    await waitForToast(page, SAVED);
    await settle(page);
    const stored = await readState(server);
    assert.equal(stored.purchases.length, 1);
    assert.equal(stockById(stored.products).p_cola, 10);
    assert.equal(await headerBadge(page), 3);
    await page.evaluate(() => { openPurchaseForm(0); document.querySelector('#purchase-lines .purchase-qty').value = '3'; });
    await saveInvoice(page);
    assert.equal(await headerBadge(page), 2);
    await page.evaluate(() => switchView('inventory'));
    assert.equal(await page.textContent('#low-stock-text'), 'الأصناف التالية أوشكت على النفاد: برغر (3) ، بطاطا (0.1)');
  });
});
