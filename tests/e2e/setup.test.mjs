// First-run setup: the field checks, the awaited "setup" save with its
// restore on failure, and the hand-over to the sign-in screen.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readState, failNextSave, signIn } from './harness.mjs';
import {
  useBrowser, withServerPage, toastTexts, clearToasts, waitForToast, visibleLayers, visibleView,
} from './page-core-support.mjs';
import { loginTileIds, countSaves } from './signin-support.mjs';

const FIELDS_WARNING = 'أدخل اسم المطعم والعملة واسم المدير ورمز دخول من 4 أرقام.';
const DONE = 'تم إعداد المطعم. أدخل رمز المدير للمتابعة.';

const shared = useBrowser();
const withSetupPage = (seed, body) => withServerPage(shared.browser, { seed }, body);

// Values are written straight into the fields, past maxlength, as pasted text can be.
function fillSetup(page, fields) {
  return page.evaluate((values) => {
    for (const [id, value] of Object.entries(values)) document.getElementById(id).value = value;
  }, fields);
}

const VALID = { 'setup-store': 'مطعم الذواقة', 'setup-currency': 'د.ج', 'setup-admin': 'سمير', 'setup-pin': '4821' };

test('incomplete or malformed fields are refused with one warning and store nothing', async () => {
  await withSetupPage(undefined, async (page, server) => {
    assert.deepEqual(await visibleLayers(page), ['setup-screen']);
    assert.equal(await page.textContent('#setup-progress'), 'الخطوة 1 من 1');
    // Seen, not only classed: the buttons' own display rule must not undo "hidden".
    assert.deepEqual(await Promise.all(['#setup-back', '#setup-next', '#setup-finish'].map((id) => page.isVisible(id))),
      [false, false, true]);
    const saves = await countSaves(page);
    const cases = [
      ['PIN of three digits', { 'setup-pin': '123' }],
      ['PIN of five digits', { 'setup-pin': '12345' }],
      ['PIN with a space', { 'setup-pin': '12 4' }],
      ['PIN with a space around it', { 'setup-pin': ' 1234' }],
      ['PIN in Arabic-Indic digits', { 'setup-pin': '١٢٣٤' }],
      ['PIN with a letter', { 'setup-pin': '12a4' }],
      ['empty store name', { 'setup-store': '   ' }],
      ['empty currency', { 'setup-currency': ' ' }],
      ['empty administrator name', { 'setup-admin': '' }],
    ];
    for (const [label, change] of cases) {
      await clearToasts(page);
      await fillSetup(page, { ...VALID, ...change });
      await page.click('#setup-finish');
      assert.deepEqual(await toastTexts(page), [FIELDS_WARNING], label);
      assert.deepEqual(await visibleLayers(page), ['setup-screen'], label);
    }
    assert.equal(await saves(), 0);
    assert.equal((await readState(server)).setupPending, true);
  });
});

test('the language choice previews at once and stores nothing', async () => {
  await withSetupPage(undefined, async (page, server) => {
    const saves = await countSaves(page);
    await page.selectOption('#setup-language', 'en');
    assert.equal(await page.getAttribute('html', 'dir'), 'ltr');
    assert.equal((await page.textContent('#setup-finish-label')).trim(), 'Save and get started');
    assert.equal((await page.textContent('.setup-intro p')).trim(), 'Set up your restaurant in minutes and start using the system right away.');
    // The counter, written outside the tables, follows the previewed language.
    assert.equal(await page.textContent('#setup-progress'), 'Step 1 of 1');
    await page.selectOption('#setup-language', 'fr');
    assert.equal(await page.textContent('#setup-progress'), 'Étape 1 sur 1');
    await page.selectOption('#setup-language', 'ar');
    assert.equal(await page.getAttribute('html', 'dir'), 'rtl');
    assert.equal(await page.textContent('#setup-progress'), 'الخطوة 1 من 1');
    assert.equal(await saves(), 0);
    assert.equal((await readState(server)).settings.language, 'ar');
  });
});

test('finishing keeps the catalogue and settings, stores exactly the administrator "u1" and opens sign-in', async () => {
  const seed = {
    setupPending: true,
    settings: { storeName: '', currency: 'د.ج', language: 'ar', defaultDeliveryFee: 150, extra: 'kept' },
    users: [{ id: 'u_old', name: 'قديم', role: 'admin', pin: '1111' }],
    printers: [], categories: [{ id: 'cat_1', name: 'وجبات', icon: 'fa-burger' }],
    products: [{ id: 'p_1', name: 'برغر', categoryId: 'cat_1', printerId: '', price: 500, cost: 200, stock: 5, image: '', addonIds: [] }],
    addons: [], tables: [], drivers: [], currentShift: { isOpen: false }, pastShifts: [],
    orders: [{ id: 'ORD-1', total: 500, createdBy: 'قديم' }],
    receipt: { title: 'إيصال' },
    sessionGeneration: 'old-generation',
    clearClientData: true,
  };
  await withSetupPage(seed, async (page, server) => {
    await fillSetup(page, { 'setup-store': '  مطعم الذواقة  ', 'setup-currency': ' DZD ', 'setup-admin': '  سمير ', 'setup-pin': '4821' });
    await page.click('#setup-finish');
    await waitForToast(page, DONE);

    const stored = await readState(server);
    assert.equal(stored.setupPending, false);
    assert.deepEqual(stored.users, [{ id: 'u1', name: 'سمير', role: 'admin', pin: '4821' }]);
    assert.deepEqual(stored.settings, { storeName: 'مطعم الذواقة', currency: 'DZD', language: 'ar', defaultDeliveryFee: 150, extra: 'kept' });
    assert.match(stored.sessionGeneration, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}$/);
    assert.equal('clearClientData' in stored, false);
    for (const key of ['categories', 'products', 'orders', 'receipt']) assert.deepEqual(stored[key], seed[key], key);

    assert.deepEqual(await visibleLayers(page), ['login-screen']);
    assert.deepEqual(await loginTileIds(page), ['login-user-u1']);
    assert.equal(await page.inputValue('#setup-pin'), '');
    // No sign-in happens by itself.
    assert.equal(await page.evaluate(() => currentUser), null);

    await signIn(page, 'سمير', '4821');
    await page.waitForSelector('#main-app:not(.hidden)');
    assert.deepEqual(await visibleView(page), ['view-dashboard']);

    // Once set up, the wizard cannot run again, from a console or otherwise.
    const saves = await countSaves(page);
    await fillSetup(page, { 'setup-store': 'آخر', 'setup-currency': 'X', 'setup-admin': 'دخيل', 'setup-pin': '0000' });
    await page.evaluate(() => finishSetup());
    assert.equal(await saves(), 0);
    assert.deepEqual(await page.evaluate(() => db.users.map((user) => user.name)), ['سمير']);
    assert.deepEqual((await readState(server)).users, [{ id: 'u1', name: 'سمير', role: 'admin', pin: '4821' }]);
  });
});

test('a refused save keeps the typed form and the previous state, and Finish works again', async () => {
  await withSetupPage(undefined, async (page, server) => {
    await fillSetup(page, VALID);
    // A language being previewed gives way to the stored one.
    await page.selectOption('#setup-language', 'fr');
    await page.evaluate(() => { window.__stateBefore = db; });
    await failNextSave(page, { status: 500, body: { error: 'القرص ممتلئ' } });
    await page.click('#setup-finish');
    await waitForToast(page, 'القرص ممتلئ');
    await page.waitForSelector('#setup-finish:not([disabled])');

    assert.equal(await page.evaluate(() => db === window.__stateBefore), true);
    assert.equal(await page.evaluate(() => db.setupPending), true);
    assert.equal(await page.evaluate(() => document.getElementById('setup-screen').inert), false);
    assert.equal(await page.getAttribute('#setup-finish', 'aria-busy'), null);
    assert.equal((await page.textContent('#setup-finish-label')).trim(), 'حفظ وبدء الاستخدام');
    assert.deepEqual([await page.getAttribute('html', 'lang'), await page.getAttribute('html', 'dir')], ['ar', 'rtl']);
    assert.equal(await page.textContent('#setup-progress'), 'الخطوة 1 من 1');
    for (const [id, value] of Object.entries(VALID)) assert.equal(await page.inputValue('#' + id), value, id);
    assert.deepEqual(await visibleLayers(page), ['setup-screen']);
    assert.equal((await readState(server)).setupPending, true);

    await page.click('#setup-finish');
    await waitForToast(page, DONE);
    assert.deepEqual((await readState(server)).users, [{ id: 'u1', name: 'سمير', role: 'admin', pin: '4821' }]);
  });
});

test('the light theme keeps the language chevron and gives the field labels the secondary text colour', async () => {
  await withSetupPage(undefined, async (page) => {
    await page.evaluate(() => applyAppTheme('light'));
    const look = await page.evaluate(() => ({
      chevron: getComputedStyle(document.getElementById('setup-language')).backgroundImage,
      label: getComputedStyle(document.getElementById('setup-store').closest('label')).color,
    }));
    assert.match(look.chevron, /^url\(/);
    assert.equal(look.label, 'rgb(100, 116, 139)');
  });
});
