// Readers of the sign-in screen shared by the sign-in, setup and user-account
// suites; page lifecycles and the general page readers are in page-core-support.mjs.

export const ADMIN_ONLY = 'عذراً، هذه الشاشة مخصصة للمدير فقط';

export function filledDots(page) {
  return page.$$eval('#pin-dots .pin-dot.is-filled', (dots) => dots.length);
}

export function loginTileIds(page) {
  return page.$$eval('#login-users-list .login-user-tile', (tiles) => tiles.map((tile) => tile.id));
}

// Counts the PUT requests the page sends from now on.
export async function countSaves(page) {
  await page.evaluate(() => {
    if (window.__saveCount !== undefined) return;
    window.__saveCount = 0;
    const realFetch = window.fetch.bind(window);
    window.fetch = (input, init = {}) => {
      if (String(init.method || 'GET').toUpperCase() === 'PUT') window.__saveCount += 1;
      return realFetch(input, init);
    };
  });
  return () => page.evaluate(() => window.__saveCount);
}
