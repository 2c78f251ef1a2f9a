// Catalogue: the product editor's checks and what it stores, the inventory
// table and its low-stock alert, product pictures, categories and add-ons.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { readState, seedState, failNextSave } from './harness.mjs';
import { useBrowser, toastTexts, clearToasts, waitForToast } from './page-core-support.mjs';
import { countSaves } from './signin-support.mjs';
import { FIXTURES, withAdminScreen, modalOpen, memory, settle, stockById } from './catalogue-support.mjs';

const FIELDS = 'يرجى إدخال اسم المنتج وسعر البيع';
const TRACK_FROM_PURCHASE = 'يجب تتبع مخزون المنتج المُنشأ من فاتورة مشتريات.';
const GONE = 'تعذر العثور على المنتج المطلوب تعديله';
const DEFAULT_IMAGE = '/images/product-default.svg';
const HOSTILE = '<img src=x onerror="window.__pwned=1">"\'';

const shared = useBrowser();

function withInventory(seed, body, pageOptions) {
  return withAdminScreen(shared.browser, seed, 'inventory', body, pageOptions);
}

async function fillProduct(page, values) {
  await page.evaluate((fields) => {
    for (const [id, value] of Object.entries(fields)) {
      const element = document.getElementById(id);
      if (typeof value === 'boolean') {
        element.checked = value;
        element.dispatchEvent(new Event('change', { bubbles: true }));
      } else element.value = value;
    }
  }, values);
}

const saveButton = '#modal-content .product-editor-save';
// Saves the open editor and waits for the whole save to end.
async function saveEditor(page) {
  await clearToasts(page);
  await page.click(saveButton);
  await waitForToast(page, 'تم حفظ بيانات المنتج');
  await settle(page);
}
const rowIds = (page) => page.$$eval('#inventory-tbody tr', (rows) => rows.map((row) => row.getAttribute('data-product-id')));

test('saving a product checks its fields in order and refuses with the editor open and nothing changed', async () => {
  await withInventory(seedState(), async (page, server) => {
    const saves = await countSaves(page);
    const before = await memory(page, 'products');
    // `call` bypasses the form's own validation to reach the save's checks.
    const cases = [
      { label: 'blank name', open: [null, false], fields: { 'prod-name': '   ', 'prod-price': '500' }, toast: FIELDS },
      { label: 'price 0', open: [null, false], fields: { 'prod-name': 'x', 'prod-price': '0' }, call: ['', false], toast: FIELDS },
      { label: 'negative price', open: [null, false], fields: { 'prod-name': 'x', 'prod-price': '-3' }, call: ['', false], toast: FIELDS },
      { label: 'price text', open: [null, false], fields: { 'prod-name': 'x', 'prod-price': 'abc' }, call: ['', false], toast: FIELDS },
      { label: 'name before the purchase rule', open: [null, true], fields: { 'prod-name': '', 'prod-price': '5', 'prod-track-stock': false }, call: ['', true], toast: FIELDS },
      { label: 'untracked from the purchase form', open: [null, true], fields: { 'prod-name': 'x', 'prod-price': '5', 'prod-track-stock': false }, call: ['', true], toast: TRACK_FROM_PURCHASE },
      { label: 'edited product deleted meanwhile', open: ['p_fries', false], fields: { 'prod-name': 'y' }, vanish: 'p_fries', toast: GONE },
    ];
    for (const step of cases) {
      await page.evaluate(([id, fromPurchase]) => openProductModal(id, fromPurchase), step.open);
      await fillProduct(page, step.fields);
      if (step.vanish) await page.evaluate((id) => { db.products = db.products.filter((p) => p.id !== id); }, step.vanish);
      const expected = await memory(page, 'products');
      await clearToasts(page);
      if (step.call) await page.evaluate(([id, fromPurchase]) => saveProduct(id, fromPurchase), step.call);
      else await page.click(saveButton);
      assert.deepEqual(await toastTexts(page), [step.toast], step.label);
      assert.equal(await modalOpen(page), true, step.label);
      assert.deepEqual(await memory(page, 'products'), expected, step.label);
      await page.evaluate((products) => { db.products = products; }, before);
    }
    // The form's own validation stops an empty price and a fractional stock before any save.
    for (const fields of [{ 'prod-name': 'x', 'prod-price': '' }, { 'prod-name': 'x', 'prod-price': '5', 'prod-stock': '2.5' }]) {
      await page.evaluate(() => openProductModal());
      await fillProduct(page, fields);
      await clearToasts(page);
      await page.click(saveButton);
      assert.deepEqual(await toastTexts(page), []);
      assert.equal(await page.evaluate(() => document.querySelector('#modal-content form').checkValidity()), false);
    }
    assert.equal(await saves(), 0);
    assert.deepEqual((await readState(server)).products, seedState().products);
  });
});

test('a new product is stored with the editor presets, tracked or not, and appended to the table', async () => {
  const seed = seedState({ addons: [{ id: 'a_cheese', name: 'جبن إضافي', price: 50 }, { id: 'a_sauce', name: 'صلصة', price: 0 }] });
  await withInventory(seed, async (page, server) => {
    await page.click('#view-inventory button:has-text("منتج جديد")');
    assert.equal(await page.textContent('#product-editor-title'), 'إضافة منتج جديد');
    const presets = await page.evaluate(() => ['prod-name', 'prod-cat', 'prod-printer', 'prod-price', 'prod-cost', 'prod-stock']
      .map((id) => document.getElementById(id).value).concat(document.getElementById('prod-track-stock').checked));
    // No station has the id pr_kitchen: the first stored station stands in.
    assert.deepEqual(presets, ['', 'cat_1', 'pr_cashier', '500', '250', '20', true]);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'prod-name');

    // Ticked in reverse order, stored in the order of the add-ons.
    await page.click('.product-addon-option:has-text("صلصة")');
    await page.click('.product-addon-option:has-text("جبن إضافي")');
    await page.fill('#prod-name', '  شاي بالنعناع ');
    await page.selectOption('#prod-printer', 'pr_grill');
    await page.click('.product-editor-stock-toggle');
    assert.equal(await page.isDisabled('#prod-stock'), true);
    await saveEditor(page);
    assert.equal(await modalOpen(page), false);

    const stored = (await readState(server)).products;
    assert.equal(stored.length, 4);
    const added = stored[3];
    assert.match(added.id, /^p_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}$/);
    assert.deepEqual(Object.keys(added), ['id', 'name', 'categoryId', 'printerId', 'price', 'cost', 'stock', 'trackStock', 'image', 'addonIds']);
    assert.deepEqual({ ...added, id: 'x' }, { id: 'x', name: 'شاي بالنعناع', categoryId: 'cat_1', printerId: 'pr_grill', price: 500,
      cost: 250, stock: 0, trackStock: false, image: '', addonIds: ['a_cheese', 'a_sauce'] });
    assert.deepEqual(await rowIds(page), ['p_burger', 'p_fries', 'p_cola', added.id]);
    assert.equal(await page.textContent(`#inventory-tbody tr[data-product-id="${added.id}"] .inventory-stock`), 'غير متتبع');
  });
});

test('list fallbacks: pr_kitchen preselected, empty lists store empty ids shown as "-" and the cashier', async () => {
  const cases = [
    { label: 'a stored pr_kitchen', seed: { printers: [{ id: 'pr_a', name: 'أ', station: '' }, { id: 'pr_kitchen', name: 'مطبخ', station: 'ساخن' }] },
      categoryId: 'cat_1', printerId: 'pr_kitchen', category: 'وجبات', station: 'مطبخ' },
    { label: 'no stations, no categories', seed: { printers: [], categories: [] }, categoryId: '', printerId: '', category: '-', station: 'الكاشير' },
  ];
  for (const step of cases) {
    await withInventory(seedState(step.seed), async (page, server) => {
      await page.evaluate(() => openProductModal());
      await page.fill('#prod-name', 'جديد');
      await saveEditor(page);
      const added = (await readState(server)).products[3];
      assert.deepEqual([added.categoryId, added.printerId], [step.categoryId, step.printerId], step.label);
      const cells = await page.$$eval('#inventory-tbody tr:last-child td', (tds) => [tds[1].textContent.trim(), tds[6].textContent.trim()]);
      assert.deepEqual(cells, [step.category, step.station], step.label);
    });
  }
});

test('an edit keeps place, id and other members; untracked keeps stock; odd stored stock still saves', async () => {
  const seed = seedState({
    products: [
      ...seedState().products,
      { id: 'p_odd', name: 'ليمون', categoryId: 'cat_gone', printerId: '', price: 10, cost: 4, stock: -2.5, trackStock: true, image: '', addonIds: [], note: 'يبقى' },
    ],
  });
  await withInventory(seed, async (page, server) => {
    // Tracking off keeps the stored stock, whatever the field says.
    await page.evaluate(() => openProductModal('p_fries'));
    assert.equal(await page.textContent('#product-editor-title'), 'تعديل المنتج');
    await fillProduct(page, { 'prod-stock': '7' });
    await page.click('.product-editor-stock-toggle');
    await saveEditor(page);
    let products = (await readState(server)).products;
    assert.deepEqual([products[1].id, products[1].stock, products[1].trackStock], ['p_fries', 40, false]);

    // On again: the field's value is saved; an empty field saves 0.
    await page.evaluate(() => openProductModal('p_fries'));
    assert.equal(await page.isDisabled('#prod-stock'), true);
    await page.click('.product-editor-stock-toggle');
    await page.fill('#prod-stock', '');
    await saveEditor(page);
    products = (await readState(server)).products;
    assert.deepEqual([products[1].stock, products[1].trackStock], [0, true]);

    // A stock that purchases made negative and fractional does not block the save;
    // a dangling category falls back to the first one; other members stay.
    await clearToasts(page);
    await page.evaluate(() => openProductModal('p_odd'));
    await page.fill('#prod-price', '12.5');
    await saveEditor(page);
    products = (await readState(server)).products;
    assert.deepEqual(products.map((p) => p.id), ['p_burger', 'p_fries', 'p_cola', 'p_odd']);
    assert.deepEqual(products[3], { ...seed.products[3], price: 12.5, categoryId: 'cat_1', printerId: 'pr_cashier' });
    // Another odd value typed by hand is still refused by the form.
    await page.evaluate(() => openProductModal('p_odd'));
    await page.fill('#prod-stock', '-1');
    assert.equal(await page.evaluate(() => document.querySelector('#modal-content form').checkValidity()), false);
  });
});

test('a refused save leaves the editor open and the catalogue as it was', async () => {
  await withInventory(seedState(), async (page, server) => {
    await page.evaluate(() => openProductModal('p_cola'));
    await page.fill('#prod-name', 'كولا زيرو');
    await failNextSave(page);
    await page.click(saveButton);
    await settle(page);
    assert.equal(await modalOpen(page), true);
    assert.equal(await page.inputValue('#prod-name'), 'كولا زيرو');
    assert.deepEqual(await memory(page, 'products'), seedState().products);
    assert.deepEqual((await readState(server)).products, seedState().products);
  });
});

test('delete removes a product unless an invoice holds it; waiters cannot change the catalogue', async () => {
  const seed = seedState({ purchases: [{ id: 'purchase_1', number: '1', date: '2026-01-01', supplier: 'م', items: [{ productId: 'p_cola', name: 'كولا', qty: 1, unitCost: 1 }], total: 1, createdAt: '2026-01-01T00:00:00.000Z' }] });
  await withInventory(seed, async (page, server) => {
    await page.click('#inventory-tbody tr[data-product-id="p_cola"] button[title="حذف"]');
    assert.deepEqual(await toastTexts(page), ['لا يمكن حذف منتج مرتبط بفاتورة مشتريات؛ احذف أو عدّل الفاتورة أولاً.']);
    await page.click('#inventory-tbody tr[data-product-id="p_fries"] button[title="حذف"]');
    await waitForToast(page, 'تم حذف المنتج');
    await settle(page);
    assert.deepEqual(await rowIds(page), ['p_burger', 'p_cola']);
    assert.deepEqual((await readState(server)).products.map((p) => p.id), ['p_burger', 'p_cola']);
  });
  await withAdminScreen(shared.browser, seedState(), 'pos', async (page, server) => {
    const saves = await countSaves(page);
    await page.evaluate(async () => {
      openProductModal();
      deleteProduct('p_cola');
      await saveProduct('', false);
      await addCategory();
      await deleteAddon('a_cheese');
      await savePurchase();
    });
    assert.equal(await modalOpen(page), false);
    assert.deepEqual(new Set(await toastTexts(page)), new Set(['عذراً، هذه الشاشة مخصصة للمدير فقط']));
    assert.equal(await saves(), 0);
    assert.deepEqual((await readState(server)).products, seedState().products);
  }, { user: { name: 'نادل', pin: '5678' } });
});

test('low-stock alert, red badges and the header badge follow stock changes; names show literally', async () => {
  const seed = seedState({
    products: [
      { id: 'p_ten', name: HOSTILE, categoryId: 'cat_1', printerId: '', price: 100, cost: 150, stock: 10, trackStock: true, image: '', addonIds: [] },
      { id: 'p_eleven', name: 'أحد عشر', categoryId: 'cat_1', printerId: '', price: 100, cost: 50, stock: 11, trackStock: true, image: '', addonIds: [] },
      { id: 'p_off', name: 'غير متتبع صفر', categoryId: 'cat_1', printerId: '', price: 100, cost: 50, stock: 0, trackStock: false, image: '', addonIds: [] },
    ],
    categories: [{ id: 'cat_1', name: HOSTILE, icon: 'fa-burger' }],
  });
  await withInventory(seed, async (page) => {
    const look = () => page.evaluate(() => ({
      alert: !document.getElementById('low-stock-alert').classList.contains('hidden'),
      text: document.getElementById('low-stock-text').textContent,
      red: [...document.querySelectorAll('#inventory-tbody .is-low')].map((badge) => badge.closest('tr').dataset.productId),
      badge: document.getElementById('notif-badge').classList.contains('hidden') ? 0 : Number(document.getElementById('notif-badge').textContent),
    }));
    assert.deepEqual(await look(), { alert: true, text: `الأصناف التالية أوشكت على النفاد: ${HOSTILE} (10)`, red: ['p_ten'], badge: 1 });
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    const first = await page.$$eval('#inventory-tbody tr:first-child td', (tds) => tds.map((td) => td.textContent.trim()));
    assert.equal(first[0], HOSTILE);
    assert.equal(first[1], HOSTILE);
    assert.match(first[4], /^[\u200e\u200f][\u2066\u2067]\u200e?-50 /);

    await page.evaluate(() => openProductModal('p_eleven'));
    await page.fill('#prod-stock', '3');
    await saveEditor(page);
    assert.deepEqual(await look(), { alert: true, text: `الأصناف التالية أوشكت على النفاد: ${HOSTILE} (10) ، أحد عشر (3)`, red: ['p_ten', 'p_eleven'], badge: 2 });
    // The editor's category list shows the hostile name as text too.
    await page.evaluate(() => openProductModal('p_ten'));
    assert.equal(await page.textContent('#prod-cat option'), HOSTILE);
    assert.equal(await page.inputValue('#prod-name'), HOSTILE);
    await page.fill('#prod-stock', '50');
    await saveEditor(page);
    assert.deepEqual(await look(), { alert: true, text: 'الأصناف التالية أوشكت على النفاد: أحد عشر (3)', red: ['p_eleven'], badge: 1 });
    await page.evaluate(() => openProductModal('p_eleven'));
    await page.fill('#prod-stock', '11');
    await saveEditor(page);
    assert.deepEqual(await look(), { alert: false, text: '', red: [], badge: 0 });
  });
});

// The prepared picture's type, size and length, read in the page.
function draftPicture(page) {
  return page.evaluate(async () => {
    const image = new Image();
    image.src = productImageDraft;
    await image.decode();
    return { prefix: productImageDraft.slice(0, 23), width: image.naturalWidth, height: image.naturalHeight, length: productImageDraft.length };
  });
}

test('uploaded PNG and JPEG pictures are scaled into small WebP data URLs; bad files are refused', async () => {
  await withInventory(seedState(), async (page, server) => {
    await page.evaluate(() => openProductModal('p_burger'));
    for (const [file, width, height] of [['wide-960x640.png', 480, 320], ['tall-600x1200.jpg', 240, 480]]) {
      await page.setInputFiles('#prod-image-input', path.join(FIXTURES, file));
      await page.waitForFunction(() => productImageDraft !== '' && document.getElementById('prod-image-preview').src === productImageDraft);
      const picture = await draftPicture(page);
      assert.equal(picture.prefix, 'data:image/webp;base64,', file);
      assert.deepEqual([picture.width, picture.height], [width, height], file);
      assert.ok(picture.length <= 60000, file);
      assert.equal(await page.textContent('#prod-image-status'), 'تم تجهيز الصورة؛ احفظ المنتج لتثبيتها.');
      assert.equal(await page.inputValue('#prod-image-input'), '');
    }
    const prepared = await page.evaluate(() => productImageDraft);
    const refusals = [
      ['notes.txt', 'اختر صورة بصيغة PNG أو JPG أو WebP'],
      ['broken.png', 'تعذر فتح ملف الصورة'],
    ];
    for (const [file, toast] of refusals) {
      await clearToasts(page);
      await page.setInputFiles('#prod-image-input', path.join(FIXTURES, file));
      await waitForToast(page, toast);
      assert.equal(await page.evaluate(() => productImageDraft), prepared, file);
      assert.equal(await page.inputValue('#prod-image-input'), '', file);
    }
    await saveEditor(page);
    assert.equal((await readState(server)).products[0].image, prepared);
    assert.equal(await page.getAttribute('#inventory-tbody tr[data-product-id="p_burger"] img', 'src'), prepared);

    await page.evaluate(() => openProductModal('p_burger'));
    assert.equal(await page.getAttribute('#prod-image-preview', 'src'), prepared);
    await page.click('#modal-content button:has-text("استخدام الافتراضية")');
    assert.equal(await page.textContent('#prod-image-status'), 'تُستخدم صورة افتراضية محلية إذا لم تُضف صورة.');
    await saveEditor(page);
    assert.equal((await readState(server)).products[0].image, '');
  });
});

test('a picture still being prepared when another editor opens does not land in that product', async () => {
  await withInventory(seedState(), async (page, server) => {
    await page.evaluate(() => openProductModal('p_burger'));
    const buffer = (await import('node:fs')).readFileSync(path.join(FIXTURES, 'wide-960x640.png')).toString('base64');
    await page.evaluate(async (data) => {
      const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
      const input = { files: [new File([bytes], 'wide.png', { type: 'image/png' })], value: 'x' };
      const preparing = handleProductImageUpload(input);
      openProductModal('p_fries');
      await preparing;
    }, buffer);
    assert.equal(await page.evaluate(() => productImageDraft), '');
    assert.equal(await page.getAttribute('#prod-image-preview', 'src'), '/images/product-default.svg');
    await saveEditor(page);
    assert.deepEqual((await readState(server)).products.map((p) => p.image), ['', '', '']);
  });
});

test('stored picture sources other than a whole PNG, JPEG or WebP data URL show the default and run nothing', async () => {
  const tiny = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=';
  const sources = [
    ['p_ok', `data:image/png;base64,${tiny}`, true],
    ['p_caps', `DATA:IMAGE/PNG;BASE64,${tiny}`, true],
    ['p_link', 'https://example.invalid/x.png', false],
    ['p_js', 'javascript:window.__pwned=1', false],
    ['p_svg', 'data:image/svg+xml;base64,PHN2Zz48L3N2Zz4=', false],
    ['p_tail', `data:image/png;base64,${tiny}" onerror="window.__pwned=1`, false],
    ['p_markup', '<img src=x onerror=window.__pwned=1>', false],
    ['p_number', 42, false],
  ];
  const products = sources.map(([id, image]) => ({ id, name: id, categoryId: 'cat_1', printerId: '', price: 1, cost: 0, stock: 50, trackStock: true, image, addonIds: [] }));
  // Heard from before the load, so pictures drawn at the start and the sign-in count too.
  const remote = [];
  const listen = (page) => page.on('request', (request) => {
    if (!request.url().startsWith('http://127.0.0.1') && !request.url().startsWith('data:')) remote.push(request.url());
  });
  await withInventory(seedState({ products }), async (page) => {
    await page.evaluate(() => renderInventoryView());
    const shown = await page.$$eval('#inventory-tbody img', (images) => images.map((image) => image.getAttribute('src')));
    assert.deepEqual(shown, sources.map(([, image, kept]) => (kept ? image : DEFAULT_IMAGE)));
    for (const [id, image, kept] of sources) {
      await page.evaluate((productId) => openProductModal(productId), id);
      assert.equal(await page.getAttribute('#prod-image-preview', 'src'), kept ? image : DEFAULT_IMAGE, id);
      assert.equal(await page.evaluate(() => productImageDraft), kept ? image : '', id);
    }
    await page.waitForTimeout(200);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(remote, []);
  }, { beforeLoad: listen });
});

test('categories: one add per double press, icon fallbacks, icon change and deletion', async () => {
  const seed = seedState({ categories: [{ id: 'cat_1', name: 'وجبات', icon: 'fa-burrito' }, { id: 'cat_2', name: 'غريب', icon: 'fa-skull' }] });
  await withInventory(seed, async (page, server) => {
    await page.click('#view-inventory button:has-text("التصنيفات")');
    const icons = () => page.$$eval('#category-list select', (selects) => selects.map((select) => select.value));
    assert.deepEqual(await icons(), ['fa-drumstick-bite', 'fa-utensils']);
    assert.equal(await page.getAttribute('#category-icon-cat_1 i', 'class'), 'fa-solid fa-drumstick-bite');

    await page.click('#modal-content button:has-text("إضافة التصنيف")');
    assert.deepEqual(await toastTexts(page), ['أدخل اسم التصنيف']);
    await page.fill('#new-cat-name', ' وجبات ');
    await page.selectOption('#new-cat-icon', 'fa-fish');
    assert.equal(await page.getAttribute('#new-cat-icon-preview i', 'class'), 'fa-solid fa-fish');
    await page.dblclick('#modal-content button:has-text("إضافة التصنيف")');
    await page.evaluate(() => addCategory());
    await settle(page);
    let categories = (await readState(server)).categories;
    assert.equal(categories.length, 3);
    assert.deepEqual({ ...categories[2], id: 'x' }, { id: 'x', name: 'وجبات', icon: 'fa-fish' });
    assert.match(categories[2].id, /^cat_\d+$/);
    assert.equal(await page.inputValue('#new-cat-name'), '');

    await page.selectOption('#category-list select >> nth=1', 'fa-cheese');
    await settle(page);
    assert.equal(await page.getAttribute('#category-icon-cat_2 i', 'class'), 'fa-solid fa-cheese');
    await clearToasts(page);
    await page.evaluate(() => updateCategoryIcon('cat_2', 'fa-skull'));
    assert.deepEqual(await toastTexts(page), ['الأيقونة المحددة غير متاحة']);
    await failNextSave(page);
    await page.evaluate(() => updateCategoryIcon('cat_2', 'fa-fish'));
    assert.equal(await page.evaluate(() => db.categories[1].icon), 'fa-cheese');

    await page.locator('#modal-content').getByRole('button', { name: 'حذف وجبات', exact: true }).first().click();
    await settle(page);
    categories = (await readState(server)).categories;
    assert.deepEqual(categories.map((c) => c.id), ['cat_2', categories[1].id]);
    assert.equal(categories[0].icon, 'fa-cheese');
    await page.evaluate(() => { closeModal(); renderInventoryView(); });
    assert.equal(await page.textContent('#inventory-tbody tr[data-product-id="p_burger"] td:nth-child(2)'), '-');
  });
});

test('add-ons: checks, one add per double press, edit in place, deletion from every product', async () => {
  const seed = seedState({
    addons: [{ id: 'a_cheese', name: 'جبن إضافي', price: 50 }, { id: 'a_egg', name: 'بيض', price: 30, extra: 1 }],
    products: seedState().products.map((product) => ({ ...product, addonIds: ['a_cheese', 'a_egg'] })),
  });
  await withInventory(seed, async (page, server) => {
    await page.click('summary.inventory-addons-summary');
    await page.click('#view-inventory button:has-text("إضافة جديدة")');
    for (const [name, price, toast] of [['', '1', null], ['صلصة', '-1', 'أدخل اسماً وسعراً صحيحاً للإضافة']]) {
      await page.fill('#addon-name', name);
      await page.fill('#addon-price', price);
      await clearToasts(page);
      if (toast) await page.evaluate(() => saveAddon(''));
      else await page.click('#modal-content button:has-text("حفظ الإضافة")');
      assert.deepEqual(await toastTexts(page), toast ? [toast] : []);
      assert.equal(await modalOpen(page), true);
    }
    await page.fill('#addon-name', ' صلصة حارة ');
    await page.fill('#addon-price', '0');
    await page.dblclick('#modal-content button:has-text("حفظ الإضافة")');
    await waitForToast(page, 'تم حفظ الإضافة');
    await settle(page);
    let addons = (await readState(server)).addons;
    assert.equal(addons.length, 3);
    assert.deepEqual({ ...addons[2], id: 'x' }, { id: 'x', name: 'صلصة حارة', price: 0 });

    await page.locator('#addons-list').getByRole('button', { name: 'تعديل بيض', exact: true }).click();
    assert.equal(await page.inputValue('#addon-price'), '30');
    await page.fill('#addon-price', '35.5');
    await clearToasts(page);
    await page.click('#modal-content button:has-text("حفظ الإضافة")');
    await waitForToast(page, 'تم حفظ الإضافة');
    addons = (await readState(server)).addons;
    assert.deepEqual(addons[1], { id: 'a_egg', name: 'بيض', price: 35.5, extra: 1 });

    await settle(page);
    const saves = await countSaves(page);
    await page.locator('#addons-list').getByRole('button', { name: 'حذف جبن إضافي', exact: true }).click();
    await waitForToast(page, 'تم حذف الإضافة وإزالتها من المنتجات المرتبطة');
    assert.equal(await saves(), 1);
    const state = await readState(server);
    assert.deepEqual(state.addons.map((a) => a.id), ['a_egg', addons[2].id]);
    assert.deepEqual(state.products.map((p) => p.addonIds), [['a_egg'], ['a_egg'], ['a_egg']]);
    await clearToasts(page);
    await page.evaluate(() => openAddonModal('a_cheese'));
    assert.deepEqual(await toastTexts(page), ['تعذر العثور على الإضافة المطلوبة']);
    assert.deepEqual(stockById(state.products), stockById(seed.products));
  });
});
