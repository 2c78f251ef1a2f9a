// Money and composed lines as Chromium draws them, in the three languages:
// signed amounts of the cart, the cash screen, a shift report and the orders
// log keep one form, and "500 × 2 = 1000" lines read in the page's direction.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useSharedPage } from './page-core-support.mjs';
import { posSeed, openPos } from './pos-support.mjs';
import { DRAWN_SCENE, drawnProblems } from './drawn-support.mjs';

const shared = useSharedPage({ seed: posSeed(), prepare: (page) => openPos(page) });

test('every amount and composed line is drawn in the reading order of its language', async () => {
  for (const language of ['ar', 'fr', 'en']) {
    const found = await shared.page.evaluate(`(${DRAWN_SCENE})(${JSON.stringify(language)})`);
    assert.deepEqual(drawnProblems(found, language), [], language);
  }
});
