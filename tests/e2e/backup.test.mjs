// Backup export, restore and factory reset against the real service: the
// round trip, refused files, failed and doubled saves, and hostile texts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { readState, failNextSave, seedState, signIn } from './harness.mjs';
import {
  useBrowser, withServerPage, toastTexts, clearToasts, waitForToast, visibleLayers, visibleView,
} from './page-core-support.mjs';
import { ADMIN_ONLY, countSaves } from './signin-support.mjs';

const INVALID = 'ملف النسخة الاحتياطية غير صالح';
const NO_ADMIN = 'لم تتم الاستعادة: النسخة الاحتياطية لا تترك أي مدير نشط يمكنه الدخول.';
const READ_ERROR = 'خطأ في قراءة الملف';
const RESTORED = 'تمت استعادة البيانات بنجاح! جاري التحديث...';
const BUSY = 'عملية استعادة أو إعادة ضبط قيد التنفيذ؛ انتظر حتى تنتهي.';
const SAVE_FAILED = 'تعذر الحفظ في هذا الاختبار.';
const HOSTILE = '<img src=x onerror="window.__ran=1">';

const shared = useBrowser();

function richState(overrides = {}) {
  return seedState({
    sessionGeneration: 'gen-a',
    orders: [{ id: 'ORD-1', shiftId: 'sh_1', date: '2026-01-01T09:00:00.000Z', mode: 'takeaway', status: 'paid',
      items: [{ productId: 'p_cola', name: 'كولا', price: 150, cost: 60, qty: 2, printerId: '', note: '', addons: [] }],
      subtotal: 300, deliveryFee: 0, totalCost: 120, total: 300, createdBy: 'المدير', driverId: null, driverName: null,
      zoneId: null, zoneName: null, customerPhone: '', customerAddress: '' }],
    zones: [{ id: 'z_1', name: 'وسط المدينة', fee: 150 }],
    heldOrders: [],
    receipt: { title: 'إيصال', fontSize: 'md' },
    ...overrides,
  });
}

// A page signed in as the administrator on the settings screen.
function withSettings(seed, body, { user = ['المدير', '1234'], bridge } = {}) {
  return withServerPage(shared.browser, { seed, bridge }, async (page, server) => {
    assert.equal(await signIn(page, ...user), true);
    await page.evaluate(() => switchView('settings'));
    await clearToasts(page);
    await body(page, server);
  });
}

const memoryState = (page) => page.evaluate(() => JSON.stringify(db));

// Chooses a file in the hidden field, as the system's file chooser does.
function chooseFile(page, content, name = 'backup.json') {
  return page.setInputFiles('#backup-file-input', { name, mimeType: 'application/json', buffer: Buffer.from(content) });
}

// Marks the document so that a reload can be told apart from none.
const markDocument = (page) => page.evaluate(() => { window.__sameDocument = true; });
const sameDocument = (page) => page.evaluate(() => window.__sameDocument === true);

async function exportFile(page) {
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#backup-export')]);
  return { name: download.suggestedFilename(), text: fs.readFileSync(await download.path(), 'utf8') };
}

test('export, factory reset, setup and import give back the exported state under the running generation', async () => {
  await withSettings(richState(), async (page, server) => {
    const stored = await readState(server);
    const exported = await exportFile(page);
    const today = new Date().toISOString().slice(0, 10);
    assert.match(exported.name, /^sorvel_dorovavi_backup_\d{4}-\d{2}-\d{2}\.json$/);
    assert.ok([today, new Date(Date.now() - 60_000).toISOString().slice(0, 10)].includes(exported.name.slice(23, 33)));
    assert.equal(exported.text, JSON.stringify(stored, null, 2));
    await waitForToast(page, 'تم تحميل ملف النسخة الاحتياطية');

    // Reset: confirmation, then the new installation, the session ended and the setup wizard.
    await page.click('#backup-reset');
    assert.equal(await page.textContent('#modal-content h3'), 'تأكيد إعادة ضبط المصنع');
    await Promise.all([page.waitForEvent('load'), page.click('#reset-confirm')]);
    await page.waitForSelector('#setup-screen:not(.hidden)');
    assert.deepEqual(await visibleLayers(page), ['setup-screen']);
    const { clearClientData, ...fresh } = await readState(server);
    assert.equal(clearClientData, true);
    assert.deepEqual(fresh, await page.evaluate(() => cloneDefaultDB()));
    assert.equal(await page.evaluate(() => sessionStorage.getItem('sorvel_dorovavi_login_user')), null);

    await page.evaluate(() => {
      const values = { 'setup-store': 'جديد', 'setup-currency': 'د.ج', 'setup-admin': 'مدير جديد', 'setup-pin': '4321' };
      for (const [id, value] of Object.entries(values)) document.getElementById(id).value = value;
    });
    await page.click('#setup-finish');
    await page.waitForSelector('#login-screen:not(.hidden)');
    assert.equal(await signIn(page, 'مدير جديد', '4321'), true);
    const generation = (await readState(server)).sessionGeneration;
    assert.ok(generation && generation !== 'gen-a');

    await page.evaluate(() => switchView('settings'));
    await chooseFile(page, exported.text);
    await waitForToast(page, RESTORED);
    await page.waitForEvent('load');
    assert.deepEqual(await readState(server), { ...stored, sessionGeneration: generation });
    // "u1" is in the restored state: the session carried over the reload, now as its restored user.
    await page.waitForSelector('#main-app:not(.hidden)');
    assert.deepEqual(await visibleView(page), ['view-dashboard']);
    assert.equal(await page.textContent('#dashboard-user'), 'المدير');
  });
});

test('refused files leave the state as it was; a file waiting for setup leads to the wizard', async () => {
  const admin = { id: 'u1', name: 'م', role: 'admin', pin: '1111', active: true };
  const good = { products: [], users: [admin] };
  const cases = [
    ['not JSON', '{"products": [', READ_ERROR],
    ['empty file', '', READ_ERROR],
    ['a list', '[]', INVALID],
    ['a number', '5', INVALID],
    ['a text', '"backup"', INVALID],
    ['no products', JSON.stringify({ users: [admin] }), INVALID],
    ['users not a list', JSON.stringify({ products: [], users: { u1: admin } }), INVALID],
    ['products not a list', JSON.stringify({ products: 'none', users: [admin] }), INVALID],
    ['orders not a list', JSON.stringify({ ...good, orders: {} }), INVALID],
    ['a user that is not a record', JSON.stringify({ ...good, users: [admin, null] }), INVALID],
    ['settings a list', JSON.stringify({ ...good, settings: [] }), INVALID],
    ['current shift a text', JSON.stringify({ ...good, currentShift: 'open' }), INVALID],
    ['no administrator', JSON.stringify({ ...good, users: [{ ...admin, role: 'waiter' }] }), NO_ADMIN],
    ['only a disabled administrator', JSON.stringify({ ...good, users: [{ ...admin, active: false }] }), NO_ADMIN],
    ['an administrator without a four-digit PIN', JSON.stringify({ ...good, users: [{ ...admin, pin: '111' }] }), NO_ADMIN],
    ['empty lists, not waiting for setup', JSON.stringify({ products: [], users: [] }), NO_ADMIN],
  ];
  await withSettings(richState(), async (page, server) => {
    const stored = await readState(server);
    const before = await memoryState(page);
    const saves = await countSaves(page);
    await markDocument(page);
    for (const [label, content, toast] of cases) {
      await clearToasts(page);
      await chooseFile(page, content);
      await waitForToast(page, toast);
      assert.deepEqual(await toastTexts(page), [toast], label);
      assert.equal(await memoryState(page), before, label);
    }
    assert.equal(await saves(), 0);
    assert.equal(await sameDocument(page), true);
    assert.deepEqual(await readState(server), stored);

    // Empty lists are accepted from a state that still waits for setup.
    await chooseFile(page, JSON.stringify({ setupPending: true, products: [], users: [] }));
    await waitForToast(page, RESTORED);
    await page.waitForSelector('#setup-screen:not(.hidden)');
    const restored = await readState(server);
    assert.equal(restored.setupPending, true);
    assert.deepEqual(restored.users, []);
    assert.deepEqual(restored.settings, { storeName: '', currency: 'د.ج', language: 'ar', defaultDeliveryFee: 0 });
  });
});

test('an older backup is completed from the defaults and keeps the running generation', async () => {
  const old = {
    settings: { storeName: 'قديم', currency: 'د.ج' },
    users: [{ id: 'u1', name: 'المدير', role: 'admin', pin: '1234' }],
    products: [{ id: 'p_1', name: 'شاي', price: 50, cost: 10, stock: 5 }],
    orders: [],
    currentShift: { isOpen: false },
    sessionGeneration: 'gen-old',
  };
  await withSettings(richState(), async (page, server) => {
    await chooseFile(page, JSON.stringify(old));
    await waitForToast(page, RESTORED);
    await page.waitForEvent('load');
    const state = await readState(server);
    assert.equal(state.sessionGeneration, 'gen-a');
    assert.deepEqual(state.addons, []);
    assert.deepEqual(state.products[0].addonIds, []);
    assert.deepEqual(state.settings, { storeName: 'قديم', currency: 'د.ج', language: 'ar', defaultDeliveryFee: 0 });
    for (const key of ['printers', 'categories', 'tables', 'drivers', 'pastShifts']) assert.deepEqual(state[key], [], key);
    assert.equal('setupPending' in state, false);
    // Same user id and carried generation: still signed in.
    await page.waitForSelector('#main-app:not(.hidden)');
  });
});

test('a failed save of an import or a reset keeps the previous state in the service and on screen', async () => {
  const lowStock = richState().products.map((product, index) => (index ? product : { ...product, stock: 3 }));
  await withSettings(richState({ products: lowStock }), async (page, server) => {
    const stored = await readState(server);
    const before = await memoryState(page);
    await markDocument(page);

    await failNextSave(page);
    await chooseFile(page, JSON.stringify(richState({ products: [], orders: [] })));
    await waitForToast(page, SAVE_FAILED);
    assert.equal(await memoryState(page), before);
    // The header badge counts the previous catalogue's low stock again.
    assert.equal(await page.textContent('#notif-badge'), '1');
    assert.equal(await page.evaluate(() => document.getElementById('main-app').inert), false);

    await clearToasts(page);
    await failNextSave(page);
    await page.click('#backup-reset');
    await page.click('#reset-confirm');
    await waitForToast(page, SAVE_FAILED);
    assert.equal(await memoryState(page), before);
    assert.equal(await page.evaluate(() => isModalOpen()), true);
    assert.equal(await sameDocument(page), true);
    assert.deepEqual(await readState(server), stored);
  });
});

test('a second restore or reset while one is saving is refused', async () => {
  await withSettings(richState(), async (page, server) => {
    const stored = await readState(server);
    // Hold the first save until released.
    await page.evaluate(() => {
      const realFetch = window.fetch.bind(window);
      window.fetch = async (input, init = {}) => {
        if (String(init.method).toUpperCase() === 'PUT' && !window.__held) {
          window.__held = true;
          await new Promise((resolve) => { window.__release = resolve; });
          return new Response('{"error":"held"}', { status: 500, headers: { 'Content-Type': 'application/json' } });
        }
        return realFetch(input, init);
      };
    });
    await page.click('#backup-reset');
    await page.click('#reset-confirm');
    await page.waitForFunction(() => typeof window.__release === 'function');
    await clearToasts(page);
    // The shell is inert meanwhile; called directly, both are refused.
    assert.equal(await page.evaluate(() => document.getElementById('modal-backdrop').inert), true);
    await page.evaluate(() => confirmResetDemo());
    await page.evaluate((text) => importBackup({ target: { files: [new File([text], 'b.json')], value: '' } }),
      JSON.stringify(richState()));
    assert.deepEqual(await toastTexts(page), [BUSY, BUSY]);
    await page.evaluate(() => window.__release());
    await waitForToast(page, 'held');
    assert.equal(await page.evaluate(() => db.sessionGeneration), 'gen-a');
    assert.deepEqual(await readState(server), stored);
  });
});

test('only an administrator can export, import or reset', async () => {
  await withSettings(richState(), async (page, server) => {
    const stored = await readState(server);
    const saves = await countSaves(page);
    await page.evaluate(() => { window.__clicked = 0; HTMLAnchorElement.prototype.click = () => { window.__clicked += 1; }; });
    await page.evaluate(async (text) => {
      exportBackup();
      resetDemoData();
      await confirmResetDemo();
      await importBackup({ target: { files: [new File([text], 'b.json')], value: '' } });
    }, JSON.stringify(richState({ users: [{ id: 'u9', name: 'x', role: 'admin', pin: '9999' }] })));
    assert.deepEqual(await toastTexts(page), [ADMIN_ONLY, ADMIN_ONLY, ADMIN_ONLY, ADMIN_ONLY]);
    assert.equal(await page.evaluate(() => window.__clicked), 0);
    assert.equal(await page.evaluate(() => isModalOpen()), false);
    assert.equal(await saves(), 0);
    assert.deepEqual(await readState(server), stored);
  }, { user: ['نادل', '5678'] });
});

test('a backup with markup and script in every name imports and runs none of it', async () => {
  const hostile = richState({
    settings: { storeName: HOSTILE, currency: HOSTILE },
    users: [{ id: 'u1', name: HOSTILE, role: 'admin', pin: '1234', active: true },
      { id: `u2"');window.__ran=2;//`, name: HOSTILE + 'w', role: 'waiter', pin: '5678', active: true }],
    categories: [{ id: 'cat_1', name: HOSTILE, icon: HOSTILE }],
    products: [{ id: 'p_1', name: HOSTILE, categoryId: 'cat_1', printerId: '', price: 10, cost: 1, stock: 2, image: '', addonIds: [] }],
    addons: [{ id: 'a_1', name: HOSTILE, price: 1 }],
    tables: [{ id: 't_1', name: HOSTILE, seats: 2, status: 'occupied', currentOrderId: 'ORD-1' }],
    drivers: [{ id: 'd_1', name: HOSTILE, phone: HOSTILE, status: 'available' }],
    zones: [{ id: 'z_1', name: HOSTILE, fee: 1 }],
    printers: [{ id: 'pr_cashier', name: HOSTILE, station: HOSTILE }],
    orders: [{ ...richState().orders[0], id: `ORD-${HOSTILE}`, createdBy: HOSTILE, mode: HOSTILE,
      items: [{ productId: 'p_1', name: HOSTILE, price: 10, cost: 1, qty: 1, printerId: '', note: HOSTILE,
        addons: [{ id: 'a_1', name: HOSTILE, price: 1 }] }] }],
  });
  await withSettings(richState(), async (page, server) => {
    await chooseFile(page, JSON.stringify(hostile));
    await waitForToast(page, RESTORED);
    await page.waitForEvent('load');
    await page.waitForSelector('#main-app:not(.hidden)');
    assert.equal((await readState(server)).users[0].name, HOSTILE);
    for (const view of ['dashboard', 'stats', 'users', 'settings', 'about']) {
      await page.evaluate((name) => switchView(name), view);
    }
    await page.evaluate(() => { document.querySelector('#stats-period').value = 'all'; switchView('stats'); openNotifications(); });
    await page.evaluate(() => { closeModal(); logout(); });
    await page.waitForSelector('#login-screen:not(.hidden)');
    // Any image the names could have made would have failed to load by now.
    await page.waitForLoadState('networkidle');
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.equal(await page.$$eval('img[src="x"]', (images) => images.length), 0);
  });
});
