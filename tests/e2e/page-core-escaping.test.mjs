// User values carrying markup and quotes are shown as text and never run.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { seedState } from './harness.mjs';
import { useBrowser, withServerPage, databasePlan, toastTexts, waitForOverlayFailure } from './page-core-support.mjs';

const HOSTILE = `<img src="x" onerror="window.__ran=1">"'&amp;`;

const shared = useBrowser();
const withPage = (options, body) => withServerPage(shared.browser, { seed: seedState(), ...options }, body);

// No element was made from the value, so nothing of it can run.
const injected = (page) => page.evaluate(() => ({ images: document.querySelectorAll('img[src="x"]').length, ran: window.__ran === 1 }));

test('escapeAttr escapes the four characters, ampersand first', async () => {
  await withPage({}, async (page) => {
    const cases = [
      ['a"b\'c<d>e&f', 'a&quot;b\'c&lt;d&gt;e&amp;f'],
      ['&amp;', '&amp;amp;'],
      [null, 'null'],
      [undefined, 'undefined'],
      [12.5, '12.5'],
    ];
    for (const [value, expected] of cases) {
      assert.equal(await page.evaluate((v) => escapeAttr(v), value), expected, String(value));
    }
  });
});

test('ids inside inline handlers reach the handler unchanged and run nothing', async () => {
  await withPage({}, async (page) => {
    const ids = [`p_1');window.__ran=1;('`, `a"b`, `x\\');window.__ran=1;//`, '</button><img src="x" onerror="window.__ran=1">', '&quot;);window.__ran=1;("'];
    const received = await page.evaluate(async (list) => {
      window.__got = [];
      const box = document.createElement('div');
      box.innerHTML = list.map((id, i) => `<button id="j${i}" type="button" onclick="window.__got.push(${jsArg(id)})">x</button>`).join('');
      document.body.appendChild(box);
      list.forEach((_, i) => document.getElementById(`j${i}`).click());
      return window.__got;
    }, ids);
    assert.deepEqual(received, ids);
    assert.deepEqual(await injected(page), { images: 0, ran: false });
  });
});

test('product names and the currency label are shown as text', async () => {
  await withPage({}, async (page) => {
    const seen = await page.evaluate((hostile) => {
      currentUser = db.users.find((u) => u.id === 'u1');
      db.products = [{ id: 'p_x', name: hostile, stock: 0 }];
      db.settings.currency = hostile;
      openNotifications();
      showToast(`المجموع: ${formatMoney(5)}`, 'info');
      return {
        title: document.querySelector('#modal-content p.font-bold').textContent,
        toast: document.querySelector('#toast-container span').textContent,
        number: new Intl.NumberFormat(localeForLanguage(), { maximumFractionDigits: 2 }).format(5),
      };
    }, HOSTILE);
    assert.equal(seen.title, `نفد المخزون: ${HOSTILE}`);
    assert.equal(seen.toast, `المجموع: \u200f\u2067${seen.number} \u2068${HOSTILE}\u2069\u2069`);
    assert.deepEqual(await injected(page), { images: 0, ran: false });
  });
});

test('service error texts are shown as text in the toast and in the overlay', async () => {
  await withPage({ init: databasePlan([{ method: 'PUT', status: 500, body: { error: HOSTILE } }]) }, async (page) => {
    assert.equal(await page.evaluate(() => saveDB()), false);
    assert.deepEqual(await toastTexts(page), [HOSTILE]);
    assert.deepEqual(await injected(page), { images: 0, ran: false });
  });
  await withPage({ init: databasePlan([{ method: 'GET', status: 500, body: { error: HOSTILE } }]), waitReady: false }, async (page) => {
    await waitForOverlayFailure(page);
    assert.equal(await page.textContent('#database-loading-message'), HOSTILE);
    assert.deepEqual(await injected(page), { images: 0, ran: false });
  });
});
