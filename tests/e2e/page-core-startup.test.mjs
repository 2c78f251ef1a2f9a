// Start-up of the page against the browser-mode server: first state, the old
// browser-stored copy, the one-time client clean-up, failures and retry.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, openPage, readState, seedState } from './harness.mjs';
import {
  useBrowser, withServerPage, databasePlan, rejectingBridge, toastTexts, overlayState, waitForOverlayFailure, visibleLayers,
} from './page-core-support.mjs';

const LEGACY_KEY = 'sorvel_dorovavi_db_v1';
const CONFLICT_WARNING = 'تم اعتماد SQLite مع الاحتفاظ بالبيانات القديمة في هذا المتصفح دون استبدالها.';
const LEGACY_INVALID = 'البيانات القديمة لا تطابق بنية قاعدة التطبيق.';
const CONNECTING = 'جارٍ الاتصال بقاعدة البيانات المحلية...';

// Makes reading the old copy throw, as a blocked storage does.
const UNREADABLE_LEGACY = `(() => {
  const getItem = Storage.prototype.getItem;
  Storage.prototype.getItem = function (key) {
    if (key === '${LEGACY_KEY}' && window.__legacyBlocked !== false) throw new Error('legacy storage unreadable');
    return getItem.call(this, key);
  };
})();`;

const shared = useBrowser();
const withPage = (options, body) => withServerPage(shared.browser, options, body);

const legacyRaw = (page) => page.evaluate((key) => localStorage[key] ?? null, LEGACY_KEY);

test('an empty service gets a copy of the defaults and the setup screen opens', async () => {
  await withPage({ init: databasePlan() }, async (page, server) => {
    const requests = await page.evaluate(() => window.__dbRequests);
    assert.deepEqual(requests.map((r) => r.method), ['GET', 'POST']);
    assert.equal(requests[0].cache, 'no-store');
    assert.equal(requests[1].contentType, 'application/json');
    const defaults = await page.evaluate(() => JSON.parse(JSON.stringify(defaultDB)));
    assert.equal(requests[1].body, JSON.stringify({ initialize: true, data: defaults }));
    assert.deepEqual(defaults, {
      setupPending: true,
      settings: { storeName: '', currency: 'د.ج', language: 'ar', defaultDeliveryFee: 0 },
      users: [], printers: [], categories: [], products: [], addons: [], tables: [], drivers: [],
      currentShift: { isOpen: false }, pastShifts: [], orders: [],
    });
    assert.equal((await readState(server)).setupPending, true);
    assert.deepEqual(await visibleLayers(page), ['setup-screen']);
    assert.deepEqual(await toastTexts(page), []);
    assert.equal(await page.evaluate(() => databaseReady), true);
  });
});

test('a valid old copy seeds an empty service and is removed', async () => {
  const legacy = seedState({ settings: { storeName: 'نسخة قديمة' } });
  await withPage({ init: databasePlan([], { legacy: JSON.stringify(legacy) }) }, async (page, server) => {
    const requests = await page.evaluate(() => window.__dbRequests);
    assert.deepEqual(JSON.parse(requests[1].body), { initialize: true, data: legacy });
    assert.equal((await readState(server)).settings.storeName, 'نسخة قديمة');
    assert.equal(await legacyRaw(page), null);
    assert.deepEqual(await visibleLayers(page), ['login-screen']);
    assert.deepEqual(await toastTexts(page), []);
  });
});

test('an old copy beside a stored state: removed when identical, kept with a warning otherwise', async () => {
  const stored = seedState();
  const server = await startServer({ seed: stored });
  const storedText = JSON.stringify(await readState(server));
  const reordered = JSON.stringify(Object.fromEntries(Object.entries(JSON.parse(storedText)).reverse()));
  const cases = [
    { name: 'same JSON text', legacy: storedText, kept: false },
    { name: 'same members in another order', legacy: reordered, kept: true },
    { name: 'different content', legacy: JSON.stringify(seedState({ settings: { storeName: 'أخرى' } })), kept: true },
    { name: 'not JSON', legacy: '{broken', kept: true },
    { name: 'invalid shape', legacy: JSON.stringify({ users: [] }), kept: true },
    { name: 'unreadable', legacy: storedText, unreadable: true, kept: true },
  ];
  try {
    for (const c of cases) {
      const init = (c.unreadable ? UNREADABLE_LEGACY : '') + databasePlan([], { legacy: c.legacy });
      const { page, context } = await openPage(shared.browser, server, { init });
      try {
        assert.equal(await legacyRaw(page), c.kept ? c.legacy : null, c.name);
        assert.deepEqual(await toastTexts(page), c.kept ? [CONFLICT_WARNING] : [], c.name);
        assert.deepEqual(await visibleLayers(page), ['login-screen'], c.name);
        assert.deepEqual(await page.evaluate(() => window.__dbRequests.map((r) => r.method)), ['GET'], c.name);
        assert.equal(JSON.stringify(await readState(server)), storedText, c.name);
      } finally {
        await context.close();
      }
    }
  } finally {
    await server.stop();
  }
});

test('an unusable old copy stops the start-up of an empty service until it is gone', async () => {
  const cases = [
    { name: 'invalid shape', legacy: JSON.stringify({ products: [] }), message: LEGACY_INVALID },
    { name: 'unreadable', legacy: '{}', unreadable: true, message: 'legacy storage unreadable' },
    { name: 'not JSON', legacy: '{"users": [', parserMessage: true },
  ];
  for (const c of cases) {
    const init = (c.unreadable ? UNREADABLE_LEGACY : '') + databasePlan([], { legacy: c.legacy, onceKey: 'seeded' });
    await withPage({ init, waitReady: false }, async (page, server) => {
      await waitForOverlayFailure(page);
      const expected = c.parserMessage
        ? await page.evaluate((text) => { try { JSON.parse(text); } catch (e) { return e.message; } return ''; }, c.legacy)
        : c.message;
      assert.deepEqual(await overlayState(page), { visible: true, message: expected, retry: true, failedIcon: true }, c.name);

      await page.click('#database-retry');
      await page.waitForFunction(() => window.__dbRequests.length === 2);
      await waitForOverlayFailure(page);
      assert.equal((await overlayState(page)).message, expected, `${c.name}: retry fails the same way`);
      assert.equal(await readState(server), null, `${c.name}: nothing created`);
      assert.deepEqual(await page.evaluate(() => window.__dbRequests.map((r) => r.method)), ['GET', 'GET']);

      await page.evaluate((key) => {
        window.__legacyBlocked = false;
        localStorage.removeItem(key);
      }, LEGACY_KEY);
      await page.click('#database-retry');
      await page.waitForSelector('#database-loading', { state: 'hidden' });
      assert.deepEqual(await visibleLayers(page), ['setup-screen'], c.name);
      assert.equal((await readState(server)).setupPending, true, c.name);
    });
  }
});

test('a state waiting for setup with clearClientData clears the browser once and never warns', async () => {
  const answer = { data: { ...seedState({ setupPending: true }), clearClientData: true } };
  const plan = () => databasePlan([{ method: 'GET', body: answer }], {
    legacy: JSON.stringify(seedState({ settings: { storeName: 'قديمة' } })), session: 'u1', onceKey: 'seeded',
  });
  await withPage({ seed: seedState(), init: plan() }, async (page) => {
    const storage = () => page.evaluate((key) => ({
      legacy: localStorage[key] ?? null,
      session: sessionStorage.getItem('sorvel_dorovavi_login_user'),
      marker: localStorage.getItem('sorvel_dorovavi_clear_applied'),
    }), LEGACY_KEY);
    assert.deepEqual(await storage(), { legacy: null, session: null, marker: '1' });
    assert.deepEqual(await toastTexts(page), []);
    assert.deepEqual(await visibleLayers(page), ['setup-screen']);

    // A later start with the same state: the marker is set, so the sign-in key
    // stays; a new old copy is removed by the ordinary step, without a warning.
    await page.evaluate((key) => {
      sessionStorage.setItem('sorvel_dorovavi_login_user', 'u2');
      localStorage.setItem(key, JSON.stringify({ users: [], products: [], other: true }));
    }, LEGACY_KEY);
    await page.reload();
    await page.waitForSelector('#database-loading', { state: 'hidden' });
    assert.deepEqual(await storage(), { legacy: null, session: 'u2', marker: '1' });
    assert.deepEqual(await toastTexts(page), []);
  });
});

test('each start-up failure shows its text in the overlay and the retry button starts again', async () => {
  const cases = [
    { name: 'load refused with a text', plan: [{ method: 'GET', status: 500, body: { error: 'قاعدة البيانات مقفلة' } }], message: 'قاعدة البيانات مقفلة' },
    { name: 'load refused without a text', plan: [{ method: 'GET', status: 503, body: {} }], message: 'تعذر قراءة قاعدة البيانات.' },
    { name: 'load answer without data', plan: [{ method: 'GET', body: { ok: true } }], message: 'قاعدة SQLite تحتوي بيانات غير صالحة.' },
    { name: 'stored state invalid', plan: [{ method: 'GET', body: { data: { users: [], products: {} } } }], message: 'قاعدة SQLite تحتوي بيانات غير صالحة.' },
    { name: 'create refused with a text', plan: [{ method: 'POST', status: 500, body: { error: 'القرص ممتلئ' } }], message: 'القرص ممتلئ' },
    { name: 'create refused without a text', plan: [{ method: 'POST', status: 500, body: 'oops' }], message: 'تعذر نقل البيانات إلى SQLite.' },
    { name: 'load answer not JSON', plan: [{ method: 'GET', body: '<html>' }], anyMessage: true },
    { name: 'host rejects desktop_request', bridge: [{ method: 'GET', text: 'تعذر إرسال الطلب المحلي: broken pipe' }], message: 'تعذر الاتصال بقاعدة البيانات المحلية.' },
  ];
  for (const c of cases) {
    const init = c.bridge ? rejectingBridge(c.bridge) : databasePlan(c.plan);
    await withPage({ init, waitReady: false }, async (page, server) => {
      await waitForOverlayFailure(page);
      const overlay = await overlayState(page);
      if (c.anyMessage) assert.ok(overlay.message && overlay.message !== CONNECTING, c.name);
      else assert.equal(overlay.message, c.message, c.name);
      assert.deepEqual({ ...overlay, message: null }, { visible: true, message: null, retry: true, failedIcon: true }, c.name);
      assert.equal(await page.evaluate(() => databaseReady), false, c.name);
      assert.equal(await readState(server), null, c.name);

      await page.click('#database-retry');
      await page.waitForSelector('#database-loading', { state: 'hidden' });
      assert.deepEqual(await overlayState(page), { visible: false, message: CONNECTING, retry: false, failedIcon: false }, c.name);
      assert.deepEqual(await visibleLayers(page), ['setup-screen'], c.name);
      assert.equal(await page.evaluate(() => databaseReady), true, c.name);
    });
  }
});

test('missing top-level members of a stored state are filled from the defaults, present ones kept', async () => {
  const stored = seedState({ settings: { currency: 'EUR' } });
  delete stored.currentShift;
  delete stored.orders;
  delete stored.settings.language;
  stored.tables = null;
  stored.custom = { kept: true };
  await withPage({ init: databasePlan([{ method: 'GET', body: { data: stored } }]) }, async (page) => {
    const state = await page.evaluate(() => db);
    assert.deepEqual(state.currentShift, { isOpen: false });
    assert.deepEqual(state.orders, []);
    assert.deepEqual(state.tables, []);
    assert.equal(state.settings.language, 'ar');
    assert.equal(state.settings.currency, 'EUR');
    assert.deepEqual(state.custom, { kept: true });
    assert.deepEqual(state.products, stored.products);
    assert.deepEqual(state.users, stored.users);
  });
});

test('the loaded state is normalised: add-ons list and every product an add-on list', async () => {
  const stored = seedState({ products: [{ id: 'p_a', name: 'أ', stock: 20 }, null, { id: 'p_b', name: 'ب', stock: 20, addonIds: ['a_1'] }] });
  delete stored.addons;
  await withPage({ init: databasePlan([{ method: 'GET', body: { data: stored } }]) }, async (page) => {
    const state = await page.evaluate(() => db);
    assert.deepEqual(state.addons, []);
    assert.deepEqual(state.products.map((p) => p && p.addonIds), [[], null, ['a_1']]);
  });
});
