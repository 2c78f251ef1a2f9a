// Point of sale on the small screens a counter has: in every order mode, and
// with the phone keypad open, the totals and the checkout button stay on the
// screen and a long cart scrolls inside its own box.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useSharedPage } from './page-core-support.mjs';
import { posSeed, product, openPos, resetPos } from './pos-support.mjs';

const PRODUCTS = Array.from({ length: 12 }, (_, index) => product(`p_${index}`, { name: `صنف ${index}`, price: 100 + index }));
const STATE = {
  products: PRODUCTS,
  zones: [{ id: 'z_1', name: 'الحي الجديد', fee: 350 }],
  drivers: [{ id: 'd_1', name: 'سائق', phone: '0550' }],
};

const shared = useSharedPage({ seed: posSeed(STATE), prepare: (page) => openPos(page) });

const SCREENS = [{ width: 1024, height: 768 }, { width: 1366, height: 768 }];
const MODES = [
  { label: 'take-away', mode: 'takeaway' },
  { label: 'delivery', mode: 'delivery' },
  { label: 'delivery with the phone keypad', mode: 'delivery', keypad: true },
  { label: 'dine-in', mode: 'dinein' },
];

// Where the totals, the checkout button and the cart sit against the window.
function layout(page) {
  return page.evaluate(() => {
    const inside = (id) => {
      const box = document.getElementById(id).getBoundingClientRect();
      return box.height > 0 && box.top >= 0 && box.bottom <= window.innerHeight && box.left >= 0 && box.right <= window.innerWidth;
    };
    const cart = document.getElementById('pos-cart-items');
    const firstLine = cart.firstElementChild.getBoundingClientRect();
    const cartBox = cart.getBoundingClientRect();
    return {
      total: inside('cart-total'),
      checkout: inside('pos-checkout-btn'),
      // At least one whole line shows, and the rest is reached by scrolling the cart.
      lineShown: firstLine.top >= cartBox.top && firstLine.bottom <= cartBox.bottom && cartBox.bottom <= window.innerHeight,
      cartScrolls: cart.scrollHeight > cart.clientHeight && getComputedStyle(cart).overflowY === 'auto',
      pageScrolled: document.scrollingElement.scrollTop,
    };
  });
}

test('totals and checkout stay on screen in every mode, the cart scrolls', async () => {
  const { page } = shared;
  for (const screen of SCREENS) {
    await page.setViewportSize(screen);
    for (const step of MODES) {
      const label = `${screen.width}x${screen.height} ${step.label}`;
      await resetPos(page);
      await page.evaluate(({ mode, keypad }) => {
        setOrderMode(mode);
        for (const entry of db.products) addProductToCart(entry, []);
        if (keypad) showCustomerPhoneKeypad();
      }, step);
      if (step.keypad) assert.equal(await page.isVisible('#customer-phone-keypad'), true, label);
      assert.deepEqual(await layout(page), { total: true, checkout: true, lineShown: true, cartScrolls: true, pageScrolled: 0 }, label);
    }
  }
  await page.setViewportSize({ width: 1280, height: 800 });
});
