// Money and composed lines as Chromium draws them, in the three languages:
// signed amounts of the cart, the cash screen, a shift report and the orders
// log keep one form with an Arabic or a Latin currency label, "500 × 2 = 1000"
// lines read in the page's direction, and a kitchen ticket's station lines
// stand centred and its time on one line.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useSharedPage } from './page-core-support.mjs';
import { posSeed, openPos } from './pos-support.mjs';
import { DRAWN_SCENE, LABELS, drawnProblems } from './drawn-support.mjs';

const shared = useSharedPage({ seed: posSeed(), prepare: (page) => openPos(page) });

test('every amount and composed line is drawn in the reading order of its language', async () => {
  for (const label of LABELS) {
    for (const language of ['ar', 'fr', 'en']) {
      const found = await shared.page.evaluate(`(${DRAWN_SCENE})(${JSON.stringify(language)}, ${JSON.stringify(label)})`);
      assert.deepEqual(drawnProblems(found, language, label), [], `${language} ${label}`);
    }
  }
});

// An option holds text only: a mark of the page's direction starts it, so the
// engine's and the native menu's guess from the first strong letter gives the
// page's direction, and the user's text is isolated inside it, a phone number
// left to right.
test('a select option of a name with its state starts with the page direction and isolates the name', async () => {
  const cases = [
    ['ar', '\u200f\u2068طاولة 1\u2069 (متاحة)', '\u200f\u2068سائق التوصيل\u2069 (\u20660550000000\u2069)'],
    ['fr', '\u200e\u2068طاولة 1\u2069 (Disponible)', '\u200e\u2068سائق التوصيل\u2069 (\u20660550000000\u2069)'],
  ];
  for (const [language, table, driver] of cases) {
    const shown = await shared.page.evaluate((code) => {
      applyAppLanguage(code);
      db.tables = [{ id: 't_1', name: 'طاولة 1', seats: 4, status: 'free', currentOrderId: null }];
      switchView('pos');
      setOrderMode('dinein');
      const tableText = document.querySelector('#dinein-table-select option[value="t_1"]').textContent;
      setOrderMode('delivery');
      const driverText = document.querySelector('#delivery-driver-select option[value="d_1"]').textContent;
      applyAppLanguage('ar');
      return [tableText, driverText];
    }, language);
    assert.deepEqual(shown, [table, driver], language);
  }
});
