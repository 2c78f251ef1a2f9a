// Helpers shared by the sign-in, setup and user-account suites.

export const ADMIN_ONLY = 'عذراً، هذه الشاشة مخصصة للمدير فقط';

export function toastTexts(page) {
  return page.$$eval('#toast-container > div', (toasts) => toasts.map((toast) => toast.textContent.trim()));
}

export function clearToasts(page) {
  return page.evaluate(() => { document.getElementById('toast-container').innerHTML = ''; });
}

// Waits until a toast with exactly this text is shown.
export async function waitForToast(page, text) {
  await page.waitForFunction((expected) => [...document.querySelectorAll('#toast-container > div')]
    .some((toast) => toast.textContent.trim() === expected), text);
}

export function visibleLayers(page) {
  return page.evaluate(() => ['setup-screen', 'login-screen', 'main-app']
    .filter((id) => !document.getElementById(id).classList.contains('hidden')));
}

export function visibleView(page) {
  return page.evaluate(() => [...document.querySelectorAll('.view-section')]
    .filter((section) => !section.classList.contains('hidden')).map((section) => section.id));
}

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
