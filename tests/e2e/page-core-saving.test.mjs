// Whole-state saving: the serial write queue, its failure texts, desktop
// relay, and transactional changes with rollback.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readState, seedState, failNextSave } from './harness.mjs';
import { useBrowser, withServerPage, databasePlan, rejectingBridge, toastTexts, clearToasts } from './page-core-support.mjs';

const NOT_READY = 'قاعدة البيانات غير جاهزة؛ لم يتم حفظ التغييرات.';
const CHANGE_FAILED = 'تعذر تنفيذ العملية؛ لم تُحفظ التغييرات.';

const shared = useBrowser();
const withPage = (options, body) => withServerPage(shared.browser, { seed: seedState(), ...options }, body);

const putRequests = (page) => page.evaluate(() => window.__dbRequests.filter((r) => r.method === 'PUT'));

test('three saves go out one after another in call order, each with its own snapshot', async () => {
  const plan = [
    { method: 'PUT', hold: true, pass: true },
    { method: 'PUT', status: 500, body: { error: '<b>القاعدة مقفلة</b>' } },
    { method: 'PUT', pass: true },
  ];
  await withPage({ init: databasePlan(plan) }, async (page, server) => {
    await page.evaluate(() => {
      window.__snapshots = [];
      window.__saves = [];
      for (const [name, operation] of [['one', 'save'], ['two', 'setup'], ['three', 'reset']]) {
        db.settings.storeName = name;
        window.__snapshots.push(JSON.stringify(db));
        window.__saves.push(saveDB(operation));
      }
      db.settings.storeName = 'after the calls';
    });
    await page.waitForFunction(() => window.__dbRequests.some((r) => r.method === 'PUT'));
    assert.equal((await putRequests(page)).length, 1, 'the second write waits for the first');

    await page.evaluate(() => window.__dbRelease());
    assert.deepEqual(await page.evaluate(() => Promise.all(window.__saves)), [true, false, true]);

    const snapshots = await page.evaluate(() => window.__snapshots);
    assert.deepEqual((await putRequests(page)).map((r) => r.body), [
      `{"data":${snapshots[0]},"operation":"save"}`,
      `{"data":${snapshots[1]},"operation":"setup"}`,
      `{"data":${snapshots[2]},"operation":"reset"}`,
    ]);
    assert.deepEqual(await page.evaluate(() => window.__dbEvents.slice(-6)), ['start 2', 'end 2', 'start 3', 'end 3', 'start 4', 'end 4']);
    assert.equal((await readState(server)).settings.storeName, 'three');
    assert.equal(await page.evaluate(() => db.settings.storeName), 'after the calls');
    // The service's text is shown as text, not as markup.
    assert.deepEqual(await toastTexts(page), ['<b>القاعدة مقفلة</b>']);
    assert.equal(await page.locator('#toast-container b').count(), 0);
  });
});

test('a save of several megabytes, Arabic, emoji and a lone surrogate included, is stored as the page holds it', async () => {
  await withPage({}, async (page, server) => {
    const expected = await page.evaluate(() => {
      // Half an emoji: the page writes it as an escape, which the service stores as U+FFFD.
      db.settings.storeName = 'مطعم 🍕 ' + '\ud83c';
      db.products[0].description = 'وصف طويل 🥙 '.repeat(200000);
      return saveDB().then((saved) => ({ saved, description: db.products[0].description }));
    });
    assert.equal(expected.saved, true);
    const stored = await readState(server);
    assert.equal(stored.products[0].description, expected.description);
    assert.equal(stored.settings.storeName, 'مطعم 🍕 \ufffd');
  });
});

test('each failed save resolves false with its own text and stops nothing', async () => {
  const plan = [
    { method: 'PUT', status: 500, body: {} },
    { method: 'PUT', status: 200, body: {} },
    { method: 'PUT', status: 200, body: { success: 'true' } },
    { method: 'PUT', status: 200, body: 'saved' },
  ];
  const expected = [
    'تعذر حفظ قاعدة البيانات.',
    'لم تؤكد قاعدة البيانات حفظ التغييرات.',
    'لم تؤكد قاعدة البيانات حفظ التغييرات.',
    'لم تؤكد قاعدة البيانات حفظ التغييرات.',
  ];
  await withPage({ init: databasePlan(plan) }, async (page, server) => {
    for (const text of expected) {
      await clearToasts(page);
      assert.equal(await page.evaluate(() => saveDB()), false, text);
      assert.deepEqual(await toastTexts(page), [text]);
    }
    await clearToasts(page);
    await page.evaluate(() => { db.self = db; });
    assert.equal(await page.evaluate(() => saveDB()), false);
    assert.deepEqual(await toastTexts(page), ['تعذر تجهيز البيانات للحفظ.']);
    assert.equal((await putRequests(page)).length, 4, 'a state that cannot be serialised sends nothing');

    await page.evaluate(() => { delete db.self; db.settings.storeName = 'finally'; });
    assert.equal(await page.evaluate(() => saveDB()), true);
    assert.equal((await readState(server)).settings.storeName, 'finally');
  });
});

test('a state above the hosts\' ceiling is refused with its text before anything is sent', async () => {
  const TOO_LARGE = 'البيانات أكبر من الحد الذي يمكن حفظه (256 ميغابايت)، ولم يُحفظ شيء.';
  await withPage({ init: databasePlan([]) }, async (page, server) => {
    // More characters than the ceiling has bytes; then fewer characters whose UTF-8 bytes pass it.
    for (const [what, fill] of [['Latin', 'x'.repeat(257)], ['Arabic', 'ب'.repeat(129)]]) {
      await clearToasts(page);
      const saved = await page.evaluate((piece) => {
        db.products[0].description = piece.repeat(1 << 20);
        return saveDB();
      }, fill);
      assert.equal(saved, false, what);
      assert.deepEqual(await toastTexts(page), [TOO_LARGE], what);
    }
    assert.equal((await putRequests(page)).length, 0);
    await page.evaluate(() => { db.products[0].description = 'قصير'; db.settings.storeName = 'after'; });
    assert.equal(await page.evaluate(() => saveDB()), true);
    assert.equal((await readState(server)).settings.storeName, 'after');
  });
});

test('saving before the start-up finished refuses without a request, after refreshing the badge', async () => {
  await withPage({ init: databasePlan([{ method: 'GET', never: true }]), waitReady: false }, async (page) => {
    await page.waitForFunction(() => window.__dbRequests.length === 1);
    const result = await page.evaluate(() => {
      db.products = [{ id: 'p_low', name: 'قليل', stock: 2 }];
      return saveDB();
    });
    assert.equal(result, false);
    assert.deepEqual(await toastTexts(page), [NOT_READY]);
    assert.equal(await page.evaluate(() => window.__dbRequests.length), 1);
    assert.equal(await page.textContent('#notif-badge'), '1');
  });
});

test('desktop mode relays every request through desktop_request', async () => {
  await withPage({ bridge: { fullscreen: true } }, async (page, server) => {
    await page.evaluate(() => { db.settings.storeName = 'desktop'; });
    assert.equal(await page.evaluate(() => saveDB('import')), true);
    const calls = await page.evaluate(() => window.__bridgeCalls);
    const requests = calls.filter((c) => c.name === 'desktop_request').map((c) => c.args);
    assert.deepEqual(requests[0], { path: '/api/database', method: 'GET', body: null });
    assert.equal(requests[1].method, 'PUT');
    assert.equal(requests[1].body, `{"data":${await page.evaluate(() => JSON.stringify(db))},"operation":"import"}`);
    assert.equal(calls.filter((c) => c.name === 'desktop_get_fullscreen').length, 1);
    assert.equal((await readState(server)).settings.storeName, 'desktop');
  });
  // A rejected relay is a plain text: the page shows its own message.
  await withPage({ init: rejectingBridge([{ method: 'PUT', text: 'تعذر إرسال الطلب المحلي: EPIPE' }]) }, async (page) => {
    assert.equal(await page.evaluate(() => saveDB()), false);
    assert.deepEqual(await toastTexts(page), ['تعذر حفظ البيانات في SQLite.']);
  });
});

test('a change that throws leaves the state as it was and sends nothing', async () => {
  await withPage({ init: databasePlan() }, async (page) => {
    const before = await page.evaluate(() => JSON.stringify(db));
    const result = await page.evaluate(() => commitDatabaseChange(() => {
      db.products[0].stock = 0;
      db.orders.unshift({ id: 'ORD-x' });
      throw new Error('boom');
    }));
    assert.equal(result, false);
    assert.equal(await page.evaluate(() => JSON.stringify(db)), before);
    assert.equal((await putRequests(page)).length, 0);
    assert.deepEqual(await toastTexts(page), [CHANGE_FAILED]);
    assert.deepEqual(await page.evaluate(() => [databaseChangePending, document.getElementById('main-app').inert]), [false, false]);
  });
});

test('a refused transactional save restores the state, re-binds the user and refreshes the badge', async () => {
  const plan = [{ method: 'PUT', hold: true, status: 500, body: { error: 'رفضت القاعدة الحفظ' } }];
  await withPage({ init: databasePlan(plan) }, async (page, server) => {
    const stored = await readState(server);
    await page.evaluate(() => {
      currentUser = db.users.find((u) => u.id === 'u1');
      window.__oldUser = currentUser;
      window.__commit = commitDatabaseChange(() => { db.products[0].stock = 3; currentUser.name = 'changed'; });
    });
    await page.waitForFunction(() => window.__dbRequests.some((r) => r.method === 'PUT'));
    const inert = () => page.evaluate(() => ['main-app', 'modal-backdrop', 'quick-nav-fab'].map((id) => document.getElementById(id).inert));
    assert.deepEqual(await inert(), [true, true, true]);
    assert.equal(await page.textContent('#notif-badge'), '1', 'the save refreshed the badge before writing');

    // A second change while the first is pending is refused and never runs.
    const second = await page.evaluate(() => commitDatabaseChange(() => { window.__secondRan = true; }));
    assert.equal(second, false);

    await page.evaluate(() => window.__dbRelease());
    assert.equal(await page.evaluate(() => window.__commit), false);
    assert.deepEqual(await inert(), [false, false, false]);
    const after = await page.evaluate(() => ({
      stock: db.products[0].stock,
      userIsRestoredRecord: currentUser === db.users.find((u) => u.id === 'u1') && currentUser !== window.__oldUser,
      name: currentUser.name,
      secondRan: window.__secondRan === true,
      pending: databaseChangePending,
      badgeHidden: document.getElementById('notif-badge').classList.contains('hidden'),
    }));
    assert.deepEqual(after, { stock: 50, userIsRestoredRecord: true, name: stored.users[0].name, secondRan: false, pending: false, badgeHidden: true });
    assert.deepEqual(await toastTexts(page), ['رفضت القاعدة الحفظ']);
    assert.deepEqual(await readState(server), stored);
  });
});

test('a transaction waits for earlier saves and stores its change when confirmed', async () => {
  await withPage({ init: databasePlan([{ method: 'PUT', hold: true, pass: true }]) }, async (page, server) => {
    await page.evaluate(() => {
      db.settings.storeName = 'queued first';
      window.__firstSave = saveDB();
      window.__commit = commitDatabaseChange(() => { window.__changeRan = true; db.products[0].stock = 49; });
    });
    await page.waitForFunction(() => window.__dbRequests.some((r) => r.method === 'PUT'));
    assert.equal(await page.evaluate(() => window.__changeRan === true), false, 'the change waits for the queued write');
    await page.evaluate(() => window.__dbRelease());
    assert.equal(await page.evaluate(() => window.__commit), true);
    const state = await readState(server);
    assert.deepEqual([state.settings.storeName, state.products[0].stock], ['queued first', 49]);

    // Through the harness: the next write is refused, the earlier change stays.
    await failNextSave(page, { status: 500, body: { error: 'no' } });
    assert.equal(await page.evaluate(() => commitDatabaseChange(() => { db.products[0].stock = 1; })), false);
    assert.equal(await page.evaluate(() => db.products[0].stock), 49);
    assert.equal((await readState(server)).products[0].stock, 49);
  });
});

test('closing the tab asks first while a request is on its way, in browser mode only', async () => {
  const cases = [
    { name: 'a save on its way', init: databasePlan([{ method: 'PUT', hold: true, pass: true }]), asks: true },
    // The desktop program waits for the request itself when its window closes.
    { name: 'desktop mode, its load on its way', init: 'window.desktopBridge = { invoke: () => new Promise(() => {}) };',
      waitReady: false, asks: false },
  ];
  for (const { name, init, waitReady, asks } of cases) {
    await withPage({ init, waitReady }, async (page, server) => {
      // The browser asks only on a page the user has touched.
      await page.mouse.click(2, 2);
      if (asks) await page.evaluate(() => { db.settings.storeName = 'kept on leaving'; window.__saved = saveDB(); });
      assert.equal(await page.evaluate(() => databaseRequestsOnTheWay), 1, name);
      const closed = new Promise((resolve) => page.once('close', resolve));
      const dialog = new Promise((resolve) => page.once('dialog', resolve));
      await page.close({ runBeforeUnload: true });
      const prompt = await Promise.race([closed.then(() => null), dialog]);
      if (!asks) {
        assert.equal(prompt, null, name);
        return;
      }
      assert.equal(prompt?.type(), 'beforeunload', name);
      await prompt.dismiss();  // stay
      assert.equal(await page.evaluate(() => { window.__dbRelease(); return window.__saved; }), true);
      assert.equal((await readState(server)).settings.storeName, 'kept on leaving');
      // With nothing on its way it asks nothing.
      page.once('dialog', () => assert.fail('asked with nothing on its way'));
      await page.close({ runBeforeUnload: true });
      await closed;
    });
  }
});

test('once the program is ending, the saves begun go on, queued ones included, under the saving message, and nothing new starts', async () => {
  await withPage({ init: databasePlan([{ method: 'PUT', hold: true, pass: true }]) }, async (page, server) => {
    assert.equal(await page.evaluate(() => {
      db.settings.storeName = 'begun before the end';
      window.__first = saveDB();
      db.settings.storeName = 'queued before the end';
      window.__second = saveDB();
      return endDatabaseRequests();
    }), 2);
    assert.equal(await page.locator('#database-loading-message').textContent(), 'جارٍ حفظ البيانات قبل إغلاق البرنامج...');
    assert.ok(await page.locator('#database-loading').isVisible());
    const refusal = 'البرنامج قيد الإغلاق؛ لم يُرسل الطلب.';
    assert.equal(await page.evaluate(() => { db.settings.storeName = 'after the end'; return saveDB(); }), false);
    assert.equal(await page.evaluate(() => applicationFetch(DATABASE_PATH).then(() => 'sent', (error) => error.message)), refusal);

    await page.evaluate(() => window.__dbRelease());
    assert.deepEqual(await page.evaluate(() => Promise.all([window.__first, window.__second])), [true, true]);
    assert.equal(await page.evaluate(() => endDatabaseRequests()), 0);
    assert.equal((await putRequests(page)).length, 2);
    assert.equal((await readState(server)).settings.storeName, 'queued before the end');
  });
});

// A window's close asks with keepOnFailure; a signal or a shutdown without.
test('a close calls the end off once a request on its way has failed; a signal ends all the same; an import counts from its file', async () => {
  const refused = { method: 'PUT', hold: true, status: 503, body: { error: 'ملف قاعدة البيانات أو مجلده للقراءة فقط' } };
  for (const keepOnFailure of [true, false]) {
    await withPage({ init: databasePlan([refused]) }, async (page) => {
      assert.equal(await page.evaluate((keep) => { window.__saved = saveDB(); return endDatabaseRequests(keep); }, keepOnFailure), 1);
      await page.evaluate(() => window.__dbRelease());
      assert.equal(await page.evaluate(() => window.__saved), false);
      if (!keepOnFailure) {
        assert.equal(await page.evaluate(() => endDatabaseRequests(false)), 0);
        return;
      }
      assert.equal(await page.evaluate(() => endDatabaseRequests(true)), -1);
      assert.equal(await page.locator('#database-loading').isVisible(), false);
      assert.ok((await toastTexts(page)).some((text) => text.includes('للقراءة فقط')));
      // The page works on, and the failure has been shown: the next close ends.
      assert.equal(await page.evaluate(() => programEnding), false);
      assert.equal(await page.evaluate(() => endDatabaseRequests(true)), 0);
    });
  }

  // The end begins while the chosen backup is still being read: the import is sent and stored.
  await withPage({}, async (page, server) => {
    assert.equal(await page.evaluate(() => {
      currentUser = db.users.find((user) => user.role === 'admin');
      const backup = { ...db, settings: { ...db.settings, storeName: 'imported at the close' } };
      const file = new File([JSON.stringify(backup)], 'backup.json', { type: 'application/json' });
      window.__imported = importBackup({ target: { files: [file], value: '' } });
      return endDatabaseRequests();
    }), 1);
    await page.evaluate(() => window.__imported);
    assert.equal((await readState(server)).settings.storeName, 'imported at the close');
  });
});
