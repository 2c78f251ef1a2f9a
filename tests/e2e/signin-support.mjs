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

// The contrast ratio (WCAG) of an element's text against what lies behind it:
// its own and its ancestors' background colours composited down to the page.
export function textContrast(page, selector) {
  return page.$eval(selector, (element) => {
    const parse = (value) => {
      const [r, g, b, a = 1] = value.match(/[\d.]+/g).map(Number);
      return { r, g, b, a };
    };
    const layers = [];
    for (let node = element; node; node = node.parentElement) {
      const colour = parse(getComputedStyle(node).backgroundColor);
      if (colour.a > 0) layers.push(colour);
      if (colour.a === 1) break;
    }
    let back = { r: 255, g: 255, b: 255 };
    for (const layer of layers.reverse()) {
      back = { r: layer.r * layer.a + back.r * (1 - layer.a), g: layer.g * layer.a + back.g * (1 - layer.a), b: layer.b * layer.a + back.b * (1 - layer.a) };
    }
    const luminance = ({ r, g, b }) => {
      const channel = (value) => {
        const c = value / 255;
        return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
      };
      return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
    };
    const [light, dark] = [luminance(parse(getComputedStyle(element).color)), luminance(back)].sort((x, y) => y - x);
    return (light + 0.05) / (dark + 0.05);
  });
}
