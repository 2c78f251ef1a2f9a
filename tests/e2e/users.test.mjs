// User accounts: the editor's checks in order, renaming, the rules on "u1"
// and on the last active administrator, the administrator guard, and the
// rollback of a refused save.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readState, failNextSave, seedState, signIn } from './harness.mjs';
import { useBrowser, withServerPage, toastTexts, clearToasts, waitForToast } from './page-core-support.mjs';
import { ADMIN_ONLY, loginTileIds, countSaves, textContrast } from './signin-support.mjs';

const ADMIN = { id: 'u1', name: 'المدير', role: 'admin', pin: '1234' };
const WAITER = { id: 'u2', name: 'سامي', role: 'waiter', pin: '5678', active: true };
const OFF_WAITER = { id: 'u3', name: 'معطل', role: 'waiter', pin: '4444', active: false };
const FIELDS = 'يرجى إدخال الاسم ورمز PIN من 4 أرقام';
const PIN_TAKEN = 'رمز PIN مستخدم لدى موظف آخر، اختر رمزاً مختلفاً';
const NAME_TAKEN = 'يوجد مستخدم بنفس الاسم';

const shared = useBrowser();

function state(overrides = {}) {
  return { ...seedState({ sessionGeneration: 'gen-a' }), users: [ADMIN, WAITER, OFF_WAITER], ...overrides };
}

// Opens the page signed in as `user` on the users screen.
function withUsersScreen(seed, user, body) {
  return withServerPage(shared.browser, { seed }, async (page, server) => {
    await signIn(page, user.name, user.pin);
    await page.waitForSelector('#main-app:not(.hidden)');
    await page.evaluate(() => switchView('users'));
    await clearToasts(page);
    await body(page, server);
  });
}

async function fillEditor(page, { name, role, pin }) {
  await page.evaluate((values) => {
    if (values.name !== undefined) document.getElementById('usr-name').value = values.name;
    if (values.role !== undefined) document.getElementById('usr-role').value = values.role;
    if (values.pin !== undefined) document.getElementById('usr-pin').value = values.pin;
  }, { name, role, pin });
}

const modalOpen = (page) => page.evaluate(() => document.getElementById('modal-backdrop').classList.contains('flex'));
const memoryUsers = (page) => page.evaluate(() => JSON.parse(JSON.stringify(db.users)));

test('saving checks its fields in order and refuses with the editor open and nothing changed', async () => {
  const seed = state({ users: [ADMIN, WAITER, OFF_WAITER, { id: 'u4', name: 'مدير ثان', role: 'admin', pin: '3333', active: true }] });
  await withUsersScreen(seed, { id: 'u4', name: 'مدير ثان', pin: '3333' }, async (page, server) => {
    const saves = await countSaves(page);
    const cases = [
      { label: 'empty name before a taken PIN', open: null, fields: { name: '  ', pin: '5678' }, toast: FIELDS },
      { label: 'three digits', open: null, fields: { name: 'جديد', pin: '123' }, toast: FIELDS },
      { label: 'a letter among four characters', open: null, fields: { name: 'جديد', pin: '12a4' }, toast: FIELDS },
      { label: 'Arabic-Indic digits', open: null, fields: { name: 'جديد', pin: '١٢٣٤' }, toast: FIELDS },
      { label: 'an empty PIN on a new user', open: null, fields: { name: 'جديد', pin: '' }, toast: FIELDS },
      { label: 'a taken PIN before a taken name', open: null, fields: { name: 'سامي', pin: '5678' }, toast: PIN_TAKEN },
      { label: 'the PIN of a disabled user', open: null, fields: { name: 'جديد', pin: '4444' }, toast: PIN_TAKEN },
      { label: 'a taken name', open: null, fields: { name: 'سامي', pin: '9090' }, toast: NAME_TAKEN },
      { label: 'a taken name on an edit', open: 'u2', fields: { name: 'معطل' }, toast: NAME_TAKEN },
      { label: 'an edited user deleted meanwhile', open: 'u2', fields: { name: 'سامي ٢' }, toast: 'تعذر العثور على المستخدم', vanish: 'u2' },
      { label: 'demoting the last active administrator', open: 'u4', fields: { role: 'waiter' }, toast: 'لا يمكن إزالة صلاحية آخر مدير في النظام', disableU1: true },
    ];
    for (const step of cases) {
      const before = await memoryUsers(page);
      await page.evaluate((id) => (id ? openUserModal(id) : openUserModal()), step.open);
      await fillEditor(page, step.fields);
      if (step.vanish) await page.evaluate((id) => { db.users = db.users.filter((user) => user.id !== id); }, step.vanish);
      // "u1" disabled in memory leaves u4 the only active administrator; a disabled one does not count.
      if (step.disableU1) await page.evaluate(() => { db.users[0].active = false; });
      const expectedUsers = await memoryUsers(page);
      await clearToasts(page);
      await page.click('#modal-content button:text-is("حفظ المستخدم")');
      assert.deepEqual(await toastTexts(page), [step.toast], step.label);
      assert.equal(await modalOpen(page), true, step.label);
      assert.deepEqual(await memoryUsers(page), expectedUsers, step.label);
      await page.evaluate((users) => { db.users = users; }, before);
    }
    assert.equal(await saves(), 0);
    assert.deepEqual((await readState(server)).users, seed.users);
  });
});

test('adding a user stores it, lists its tile and card; the editor never shows a stored PIN', async () => {
  await withUsersScreen(state(), ADMIN, async (page, server) => {
    await page.click('#view-users button:has-text("مستخدم جديد")');
    assert.equal(await page.inputValue('#usr-role'), 'waiter');
    await fillEditor(page, { name: '  ليلى ', role: 'admin', pin: '2468' });
    await page.click('#modal-content button:text-is("حفظ المستخدم")');
    await waitForToast(page, 'تمت إضافة المستخدم بنجاح');
    assert.equal(await modalOpen(page), false);

    const added = (await readState(server)).users[3];
    assert.deepEqual(await page.evaluate(() => Object.keys(db.users[3])), ['id', 'name', 'role', 'pin', 'active']);
    assert.match(added.id, /^u_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}$/);
    assert.deepEqual({ ...added, id: 'x' }, { id: 'x', name: 'ليلى', role: 'admin', pin: '2468', active: true });
    assert.deepEqual(await loginTileIds(page), ['login-user-u1', 'login-user-u2', 'login-user-' + added.id]);
    assert.equal(await page.textContent('#users-stat-total'), '4');
    assert.equal(await page.textContent('#users-stat-admins'), '2');
    assert.equal(await page.textContent('#users-stat-disabled'), '1');

    await page.evaluate(() => openUserModal('u2'));
    assert.equal(await page.inputValue('#usr-pin'), '');
    assert.equal(await page.getAttribute('#usr-pin', 'type'), 'password');
    assert.equal((await page.innerHTML('#modal-content')).includes('5678'), false);
    assert.equal(await page.evaluate(() => openUserModal('u1') || document.getElementById('usr-role').disabled), true);
  });
});

test('a rename moves only the orders to the new name, and an empty PIN field keeps the PIN', async () => {
  const seed = state({
    orders: [
      { id: 'ORD-1', total: 100, createdBy: 'سامي' },
      { id: 'ORD-2', total: 50.5, createdBy: 'المدير' },
      { id: 'ORD-3', total: 20, createdBy: 'سامي' },
    ],
    heldOrders: [{ id: 'H1', by: 'سامي', cart: [] }],
    currentShift: { id: 'sh_1', isOpen: true, openedBy: 'سامي', openingBalance: 0, movements: [{ id: 'mov_1', user: 'سامي', type: 'deposit', amount: 5, desc: 'x' }] },
    pastShifts: [{ id: 'sh_0', isOpen: false, openedBy: 'سامي', closedBy: 'سامي' }],
  });
  await withUsersScreen(seed, ADMIN, async (page, server) => {
    await page.evaluate(() => openUserModal('u2'));
    await fillEditor(page, { name: 'سامي الجديد', pin: '' });
    await page.click('#modal-content button:text-is("حفظ المستخدم")');
    await waitForToast(page, 'تم تحديث بيانات المستخدم');

    const stored = await readState(server);
    assert.deepEqual(stored.users[1], { ...WAITER, name: 'سامي الجديد' });
    assert.deepEqual(stored.orders.map((order) => order.createdBy), ['سامي الجديد', 'المدير', 'سامي الجديد']);
    for (const key of ['heldOrders', 'currentShift', 'pastShifts']) assert.deepEqual(stored[key], seed[key], key);
    const card = page.locator('#users-grid .user-card[data-user-id="u2"]');
    assert.equal(await card.locator('.user-card-orders').textContent(), '2');
    assert.equal(await card.locator('.user-card-sales').textContent(), '\u200f\u2067120.00 \u2068د.ج\u2069\u2069');
  });
});

test('"u1", one\'s own account and the last active administrator are protected', async () => {
  const second = { id: 'u5', name: 'نائب', role: 'admin', pin: '5555', active: true };
  await withUsersScreen(state({ users: [ADMIN, WAITER, second] }), second, async (page, server) => {
    assert.equal(await page.locator('#users-grid .user-card[data-user-id="u1"] button[title="حذف"]').count(), 0);
    assert.equal(await page.locator('#users-grid .user-card[data-user-id="u2"] button[title="حذف"]').count(), 1);
    const refusals = [
      ['deleting "u1"', () => deleteUser('u1'), 'لا يمكن حذف المدير الرئيسي'],
      ['disabling oneself', () => toggleUserActive('u5'), 'لا يمكنك تعطيل حسابك الحالي'],
      ['deleting oneself', () => deleteUser('u5'), 'لا يمكنك حذف حسابك الحالي'],
    ];
    for (const [label, action, text] of refusals) {
      await clearToasts(page);
      await page.evaluate(action);
      assert.deepEqual(await toastTexts(page), [text], label);
    }
    // With the signed-in administrator counted out, "u1" is the last active one.
    await page.evaluate(() => { currentUser.active = false; });
    await clearToasts(page);
    await page.evaluate(() => toggleUserActive('u1'));
    assert.deepEqual(await toastTexts(page), ['لا يمكن تعطيل آخر مدير نشط']);
    await page.evaluate(() => { currentUser.active = true; db.users[0].id = 'u9'; currentUser.active = false; });
    await clearToasts(page);
    await page.evaluate(() => deleteUser('u9'));
    assert.deepEqual(await toastTexts(page), ['لا يمكن حذف آخر مدير نشط']);
    await page.evaluate(() => { db.users[0].id = 'u1'; currentUser.active = true; });
    assert.deepEqual((await readState(server)).users, [ADMIN, WAITER, second]);

    // With a second active administrator, "u1" may be disabled and enabled again.
    await clearToasts(page);
    await page.evaluate(() => toggleUserActive('u1'));
    await waitForToast(page, 'تم تعطيل الحساب');
    assert.deepEqual(await loginTileIds(page), ['login-user-u2', 'login-user-u5']);
    await page.evaluate(() => toggleUserActive('u1'));
    await waitForToast(page, 'تم تفعيل الحساب');

    // Deleting asks first; a cancel keeps the user.
    const dialogs = [];
    page.once('dialog', (dialog) => { dialogs.push(dialog.message()); dialog.dismiss(); });
    await page.click('#users-grid .user-card[data-user-id="u2"] button[title="حذف"]');
    page.once('dialog', (dialog) => { dialogs.push(dialog.message()); dialog.accept(); });
    await page.click('#users-grid .user-card[data-user-id="u2"] button[title="حذف"]');
    await waitForToast(page, 'تم حذف المستخدم');
    assert.deepEqual(dialogs, ['حذف المستخدم "سامي" نهائياً؟', 'حذف المستخدم "سامي" نهائياً؟']);
    await page.evaluate(() => databaseSaveQueue);
    const stored = await readState(server);
    assert.deepEqual(stored.users.map((user) => [user.id, user.active]), [['u1', true], ['u5', true]]);
  });
});

test('a waiter calling the administrator actions directly is refused', async () => {
  await withUsersScreen(state(), WAITER, async (page, server) => {
    const saves = await countSaves(page);
    await page.evaluate(() => {
      document.body.insertAdjacentHTML('beforeend', '<input id="usr-id" value=""><input id="usr-name" value="دخيل"><input id="usr-role" value="admin"><input id="usr-pin" value="1357">');
    });
    for (const call of ['saveUser()', "toggleUserActive('u1')", "deleteUser('u3')", "openUserModal('u1')"]) {
      await clearToasts(page);
      await page.evaluate(call);
      assert.deepEqual(await toastTexts(page), [ADMIN_ONLY], call);
    }
    assert.equal(await modalOpen(page), false);
    assert.equal(await saves(), 0);
    assert.deepEqual((await readState(server)).users, [ADMIN, WAITER, OFF_WAITER]);
  });
});

test('a refused save rolls the change back and keeps the editor open', async () => {
  const seed = state({ orders: [{ id: 'ORD-1', total: 10, createdBy: 'سامي' }] });
  await withUsersScreen(seed, ADMIN, async (page, server) => {
    await failNextSave(page, { status: 500, body: { error: 'تعذر الحفظ للاختبار' } });
    await page.evaluate(() => openUserModal('u2'));
    await fillEditor(page, { name: 'اسم آخر', pin: '8642' });
    await page.click('#modal-content button:text-is("حفظ المستخدم")');
    await waitForToast(page, 'تعذر الحفظ للاختبار');
    await page.waitForFunction(() => !databaseChangePending);

    assert.equal(await modalOpen(page), true);
    assert.equal(await page.inputValue('#usr-name'), 'اسم آخر');
    assert.deepEqual((await memoryUsers(page))[1], WAITER);
    assert.deepEqual(await page.evaluate(() => db.orders.map((order) => order.createdBy)), ['سامي']);
    assert.deepEqual((await readState(server)).users, seed.users);
    assert.equal(await page.evaluate(() => document.getElementById('main-app').inert), false);

    // The same editor saves once the service accepts.
    await page.click('#modal-content button:text-is("حفظ المستخدم")');
    await waitForToast(page, 'تم تحديث بيانات المستخدم');
    assert.deepEqual((await readState(server)).users[1], { ...WAITER, name: 'اسم آخر', pin: '8642' });
  });
});

test('the screen as users see it: French hint, readable light cards, and the last card clear of the floating bar', async () => {
  const many = Array.from({ length: 12 }, (_, index) => ({ id: `w${index}`, name: `نادل ${index}`, role: 'waiter', pin: String(5000 + index), active: true }));
  await withUsersScreen(state({ users: [ADMIN, ...many] }), ADMIN, async (page) => {
    await page.setViewportSize({ width: 1024, height: 768 });

    await page.evaluate(() => applyAppLanguage('fr'));
    await page.evaluate(() => openUserModal('w0'));
    assert.match(await page.textContent('#modal-content'), /Laissez le champ vide pour garder le code actuel\./);
    await page.evaluate(() => { closeModal(); applyAppLanguage('ar'); });

    await page.evaluate(() => applyAppTheme('light'));
    const figureLabel = '#users-grid .user-card:last-child .user-card-orders';
    assert.ok(await textContrast(page, `${figureLabel} >> xpath=preceding-sibling::p`) >= 3);

    // Scrolled to the end, the last card's buttons are what a tap reaches.
    await page.evaluate(() => { const view = document.getElementById('view-users'); view.scrollTop = view.scrollHeight; });
    const reached = await page.$$eval('#users-grid .user-card:last-child button', (buttons) => buttons.map((button) => {
      const box = button.getBoundingClientRect();
      return button.contains(document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2));
    }));
    assert.ok(reached.length > 0 && reached.every(Boolean), JSON.stringify(reached));
  });
});
