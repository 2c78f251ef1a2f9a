// Touch sign-in: the keypad, the landing screen per role, the session kept in
// session storage across reloads, stale tokens and sign-out.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { seedState, signIn } from './harness.mjs';
import {
  useBrowser, withServerPage, databasePlan, toastTexts, clearToasts, waitForToast, visibleLayers, visibleView,
} from './page-core-support.mjs';
import { filledDots, loginTileIds, textContrast } from './signin-support.mjs';

const SESSION_KEY = 'sorvel_dorovavi_login_user';
const WRONG_PIN = 'الرمز السري غير صحيح!';
const CHOOSE_USER = 'اختر مستخدماً أولاً';
const ADMIN = { id: 'u1', name: 'المدير', role: 'admin', pin: '1234' };
const WAITER = { id: 'u2', name: 'نادل <b>', role: 'waiter', pin: '5678', active: true };

const shared = useBrowser();

function state(overrides = {}) {
  return { ...seedState({ sessionGeneration: 'gen-a' }), users: [ADMIN, WAITER], ...overrides };
}

const withPage = (seed, options, body) => withServerPage(shared.browser, { seed, ...options }, body);

const tap = (page, label) => page.click(`#pin-keypad button:text-is("${label}")`);
const sessionToken = (page) => page.evaluate((key) => sessionStorage.getItem(key), SESSION_KEY);

test('the keypad: choosing, typing, clearing, a short or wrong PIN and the automatic submit', async () => {
  await withPage(state(), {}, async (page) => {
    assert.deepEqual(await visibleLayers(page), ['login-screen']);
    assert.deepEqual(await loginTileIds(page), ['login-user-u1', 'login-user-u2']);
    // The first tile is chosen; the name shows as text, not markup.
    assert.equal(await page.textContent('#selected-user-badge'), 'المستخدم: المدير');
    await page.click('#login-user-u2');
    assert.equal(await page.textContent('#selected-user-badge'), 'المستخدم: نادل <b>');

    const steps = [
      { label: 'two digits fill two dots', keys: ['1', '2'], dots: 2, toasts: [] },
      { label: '"مسح" empties every dot at once', keys: ['مسح'], dots: 0, toasts: [] },
      { label: '"دخول" with three digits is a wrong PIN', keys: ['5', '6', '7', 'دخول'], dots: 0, toasts: [WRONG_PIN] },
      { label: 'four wrong digits submit by themselves', keys: ['1', '2', '3', '4'], dots: 0, toasts: [WRONG_PIN], wait: true },
    ];
    for (const step of steps) {
      await clearToasts(page);
      for (const key of step.keys) await tap(page, key);
      if (step.wait) await waitForToast(page, WRONG_PIN);
      assert.equal(await filledDots(page), step.dots, step.label);
      assert.deepEqual(await toastTexts(page), step.toasts, step.label);
      assert.deepEqual(await visibleLayers(page), ['login-screen'], step.label);
      assert.equal(await page.evaluate(() => selectedLoginUserId), 'u2', step.label);
    }

    // A fifth digit is ignored while the fourth waits for its answer.
    await clearToasts(page);
    const typed = await page.evaluate(() => {
      for (const digit of ['9', '9', '9', '9', '1']) enterPin(digit);
      return { length: enteredPin.length, dots: document.querySelectorAll('#pin-dots .is-filled').length };
    });
    assert.deepEqual(typed, { length: 4, dots: 4 });
    await waitForToast(page, WRONG_PIN);
    assert.equal(await page.evaluate(() => enteredPin), '');

    // The right PIN signs in on the fourth digit, without "دخول".
    await clearToasts(page);
    for (const key of '5678') await tap(page, key);
    await page.waitForSelector('#main-app:not(.hidden)');
    assert.equal(await page.evaluate(() => enteredPin), '');
    assert.deepEqual(await toastTexts(page), ['مرحباً بك، نادل <b>']);
  });
});

test('without an active user there is no tile and any digit asks for a user', async () => {
  await withPage(state({ users: [{ ...ADMIN, active: false }] }), {}, async (page) => {
    assert.deepEqual(await loginTileIds(page), []);
    assert.equal(await page.textContent('#selected-user-badge'), 'يرجى اختيار مستخدم أولاً');
    await tap(page, '7');
    assert.deepEqual(await toastTexts(page), [CHOOSE_USER]);
    assert.equal(await filledDots(page), 0);
  });
});

test('each role lands on its screen and sees the administrator elements or not; sign-out returns to the tiles', async () => {
  await withPage(state({ users: [ADMIN, WAITER, { id: 'u3', name: 'معطل', role: 'waiter', pin: '9999', active: false }] }), {}, async (page) => {
    assert.deepEqual(await loginTileIds(page), ['login-user-u1', 'login-user-u2']);
    await page.evaluate(() => {
      const marker = document.createElement('div');
      marker.id = 'admin-marker';
      marker.setAttribute('data-role', 'admin');
      document.querySelector('#view-pos').appendChild(marker);
    });
    const adminMarkerHidden = () => page.evaluate(() => document.getElementById('admin-marker').classList.contains('hidden'));

    await signIn(page, WAITER.name, WAITER.pin);
    await page.waitForSelector('#main-app:not(.hidden)');
    assert.deepEqual(await visibleView(page), ['view-pos']);
    assert.equal(await adminMarkerHidden(), true);
    assert.equal(await page.textContent('#current-user-name'), WAITER.name);
    assert.equal(await page.textContent('#current-user-role'), 'نادل / نقطة بيع');
    assert.equal(await page.evaluate(() => document.getElementById('quick-nav-fab').classList.contains('flex')), true);
    // The token names the user and the generation, never the PIN.
    assert.equal(await sessionToken(page), '{"userId":"u2","generation":"gen-a"}');

    await page.click('button[title="تبديل المستخدم / خروج"]');
    assert.deepEqual(await visibleLayers(page), ['login-screen']);
    assert.equal(await sessionToken(page), null);
    assert.equal(await page.evaluate(() => currentUser), null);
    assert.equal(await page.evaluate(() => document.getElementById('quick-nav-fab').classList.contains('hidden')), true);

    await signIn(page, ADMIN.name, ADMIN.pin);
    await page.waitForSelector('#main-app:not(.hidden)');
    assert.deepEqual(await visibleView(page), ['view-dashboard']);
    assert.equal(await adminMarkerHidden(), false);
    assert.equal(await page.textContent('#current-user-role'), 'مدير النظام');
  });
});

test('a reload signs the same user in again without a welcome; after sign-out it does not', async () => {
  await withPage(state(), {}, async (page) => {
    await signIn(page, WAITER.name, WAITER.pin);
    await page.waitForSelector('#main-app:not(.hidden)');
    await page.reload();
    await page.waitForSelector('#database-loading', { state: 'hidden' });
    assert.deepEqual(await visibleLayers(page), ['main-app']);
    assert.deepEqual(await visibleView(page), ['view-pos']);
    assert.equal(await page.evaluate(() => currentUser.id), 'u2');
    assert.deepEqual(await toastTexts(page), []);

    await page.click('button[title="تبديل المستخدم / خروج"]');
    await page.reload();
    await page.waitForSelector('#database-loading', { state: 'hidden' });
    assert.deepEqual(await visibleLayers(page), ['login-screen']);
  });
});

// Seeds the session key once, before the page's first load.
const seedToken = (token) => databasePlan([], { session: token, onceKey: '__seeded' });

test('stale or foreign tokens are removed and the sign-in screen stays; a matching one is restored', async () => {
  const withoutGeneration = state();
  delete withoutGeneration.sessionGeneration;
  const cases = [
    { label: 'another generation', seed: state(), token: '{"userId":"u1","generation":"gen-old"}', restored: null },
    { label: 'a bare id while a generation exists', seed: state(), token: 'u1', restored: null },
    { label: 'spaces in the JSON text', seed: state(), token: '{"userId": "u1", "generation": "gen-a"}', restored: null },
    { label: 'a user disabled since', seed: state({ users: [ADMIN, { ...WAITER, active: false }] }), token: '{"userId":"u2","generation":"gen-a"}', restored: null },
    { label: 'an unknown user', seed: state(), token: '{"userId":"u9","generation":"gen-a"}', restored: null },
    { label: 'a matching token', seed: state(), token: '{"userId":"u2","generation":"gen-a"}', restored: 'u2' },
    { label: 'a bare id without a generation', seed: withoutGeneration, token: 'u1', restored: 'u1' },
  ];
  for (const { label, seed, token, restored } of cases) {
    await withPage(seed, { init: seedToken(token) }, async (page) => {
      assert.equal(await page.evaluate(() => currentUser && currentUser.id), restored, label);
      assert.equal(await sessionToken(page), restored ? token : null, label);
      assert.deepEqual(await visibleLayers(page), [restored ? 'main-app' : 'login-screen'], label);
      assert.deepEqual(await toastTexts(page), [], label);
    });
  }
});

// Makes session storage throw for the sign-in key on the named operations.
const blockSession = (operations) => `(() => {
  const blocked = ${JSON.stringify(operations)};
  for (const name of blocked) {
    const real = Storage.prototype[name];
    Storage.prototype[name] = function (key, ...rest) {
      if (this === window.sessionStorage && key === ${JSON.stringify(SESSION_KEY)}) throw new Error('storage blocked');
      return real.call(this, key, ...rest);
    };
  }
})();`;

test('session storage failures: sign-in goes on, a failed sign-out keeps the user, and no PIN reaches the console', async () => {
  const cases = [
    { label: 'write fails', block: ['setItem'], toast: 'تعذر الاحتفاظ بتسجيل الدخول بعد تحديث الصفحة.', console: 'تعذر حفظ جلسة الدخول:' },
    { label: 'read fails', block: ['getItem'], toast: 'تعذر استعادة جلسة الدخول؛ أدخل الرمز السري.', console: 'تعذر قراءة جلسة الدخول:', atStart: true },
    { label: 'removal fails', block: ['removeItem'], toast: 'تعذر تسجيل الخروج؛ لم تُحذف جلسة الدخول.', console: 'تعذر إنهاء جلسة الدخول:', logout: true },
  ];
  for (const step of cases) {
    // Heard from before the load: a failed read is told by the page's start.
    const lines = [];
    const listen = (page) => page.on('console', (message) => lines.push(message.text()));
    await withPage(state(), { waitReady: false, init: blockSession(step.block), beforeLoad: listen }, async (page) => {
      await page.waitForSelector('#database-loading', { state: 'hidden' });
      if (step.atStart) {
        await waitForToast(page, step.toast);
        assert.deepEqual(await visibleLayers(page), ['login-screen'], step.label);
      }
      assert.equal(await signIn(page, WAITER.name, WAITER.pin), true, step.label);
      if (step.logout) {
        await clearToasts(page);
        await page.click('button[title="تبديل المستخدم / خروج"]');
        assert.deepEqual(await toastTexts(page), [step.toast], step.label);
        assert.deepEqual(await visibleLayers(page), ['main-app'], step.label);
        assert.equal(await page.evaluate(() => currentUser.id), 'u2', step.label);
      } else if (!step.atStart) {
        await waitForToast(page, step.toast);
      }
      assert.ok(lines.some((line) => line.startsWith(step.console)), step.label);
      assert.ok(lines.every((line) => !line.includes(WAITER.pin)), step.label);
    });
  }
});

test('one answer per entry: "دخول" or "مسح" pressed before the automatic submit ends it', async () => {
  const cases = [
    // [label, the PIN typed, the key pressed at once, the toasts, signed in]
    ['the right PIN, then "دخول"', '5678', 'submitLogin', ['مرحباً بك، نادل <b>'], true],
    ['a wrong PIN, then "دخول"', '1111', 'submitLogin', [WRONG_PIN], false],
    ['a wrong PIN, then "مسح"', '1111', 'clearPin', [], false],
  ];
  for (const [label, pin, key, toasts, signedIn] of cases) {
    await withPage(state(), {}, async (page) => {
      await page.click('#login-user-u2');
      await clearToasts(page);
      await page.evaluate(([digits, action]) => {
        for (const digit of digits) enterPin(digit);
        window[action]();
      }, [pin, key]);
      // Past the automatic submit's delay.
      await page.waitForTimeout(400);
      assert.deepEqual(await toastTexts(page), toasts, label);
      assert.equal(await page.evaluate(() => currentUser !== null), signedIn, label);
    });
  }
});

test('names written into fixed elements stay as typed in every language; the badge is readable in the light theme', async () => {
  const named = { id: 'u1', name: 'طاولة', role: 'admin', pin: '1234' };
  const seed = state({ users: [named], settings: { ...state().settings, storeName: 'طاولة', language: 'fr' } });
  await withPage(seed, {}, async (page) => {
    // Only the badge's prefix is translated; the name is user data even where it matches a row.
    assert.equal(await page.textContent('#selected-user-badge'), 'Utilisateur\u00A0: طاولة');
    await page.evaluate(() => applyAppTheme('light'));
    assert.ok(await textContrast(page, '#selected-user-badge') >= 4.5);
    // The tiles mark the name as user data.
    await signIn(page, 'طاولة', '1234');
    await page.waitForSelector('#main-app:not(.hidden)');
    assert.equal(await page.textContent('#current-user-name'), 'طاولة');
    assert.equal(await page.textContent('#header-store-name'), 'طاولة');
    assert.deepEqual(await toastTexts(page), ['Bienvenue, طاولة']);
  });
});
