// Shell services: theme, toasts, full screen and external links.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { seedState } from './harness.mjs';
import { useBrowser, withServerPage, toastTexts } from './page-core-support.mjs';

const shared = useBrowser();
const withPage = (options, body) => withServerPage(shared.browser, { seed: seedState(), ...options }, body);

const themeButtons = (page) => page.evaluate(() => ({
  light: document.documentElement.classList.contains('theme-light'),
  buttons: [...document.querySelectorAll('[data-theme-toggle]')].map((b) => [
    b.getAttribute('aria-pressed'), b.getAttribute('aria-label'), b.getAttribute('title'), b.querySelector('i').className]),
}));

const fullscreenButtons = (page) => page.evaluate(() => [...document.querySelectorAll('[data-fullscreen-toggle]')]
  .map((b) => [b.disabled, b.getAttribute('aria-label'), b.getAttribute('aria-pressed'), b.querySelector('i').className]));

const reloadReady = async (page) => {
  await page.reload();
  await page.waitForSelector('#database-loading', { state: 'hidden' });
};

test('the theme switches every theme button, is stored, and only "light" gives the light theme', async () => {
  await withPage({}, async (page) => {
    const dark = await themeButtons(page);
    assert.equal(dark.light, false);
    assert.ok(dark.buttons.length >= 1);
    for (const button of dark.buttons) {
      assert.deepEqual(button, ['false', 'التبديل إلى الوضع النهاري', 'التبديل إلى الوضع النهاري', 'fa-solid fa-sun']);
    }

    await page.evaluate(() => toggleAppTheme());
    const light = await themeButtons(page);
    assert.equal(light.light, true);
    for (const button of light.buttons) {
      assert.deepEqual(button, ['true', 'التبديل إلى الوضع الليلي', 'التبديل إلى الوضع الليلي', 'fa-solid fa-moon']);
    }
    assert.equal(await page.evaluate(() => localStorage.getItem('sorvel_dorovavi_theme')), 'light');

    // White text stays white on the coloured buttons only.
    const colours = await page.evaluate(() => {
      document.body.insertAdjacentHTML('beforeend', '<p id="c-plain" class="text-white">a</p>'
        + '<button id="c-button" class="text-white bg-emerald-600">b</button><div id="c-panel" class="bg-luxury-900">c</div>');
      const style = (id) => getComputedStyle(document.getElementById(id));
      return [style('c-plain').color, style('c-button').color, style('c-panel').backgroundColor];
    });
    assert.deepEqual(colours, ['rgb(15, 23, 42)', 'rgb(255, 255, 255)', 'rgb(255, 255, 255)']);

    await reloadReady(page);
    assert.equal((await themeButtons(page)).light, true, 'the stored choice applies at start');
    await page.evaluate(() => localStorage.setItem('sorvel_dorovavi_theme', 'Light'));
    await reloadReady(page);
    assert.equal((await themeButtons(page)).light, false);
  });
});

test('a theme that cannot be stored stays applied for this run with a warning', async () => {
  const init = `(() => {
    const setItem = Storage.prototype.setItem;
    Storage.prototype.setItem = function (key, value) {
      if (key === 'sorvel_dorovavi_theme') throw new Error('quota');
      return setItem.call(this, key, value);
    };
  })();`;
  await withPage({ init }, async (page) => {
    await page.evaluate(() => toggleAppTheme());
    assert.equal((await themeButtons(page)).light, true);
    assert.deepEqual(await toastTexts(page), ['تعذر حفظ اختيار الوضع؛ سيُستخدم حتى إغلاق التطبيق فقط.']);
  });
});

test('toasts stand in call order with the colours of their type, then disappear', async () => {
  await withPage({}, async (page) => {
    const toasts = await page.evaluate(() => {
      showToast('أول');
      showToast('<b>ثاني</b>', 'error');
      showToast('ثالث', 'warning');
      showToast('رابع', 'info');
      return [...document.querySelectorAll('#toast-container > div')].map((t) => [t.textContent, t.className.split(' ').slice(-3).join(' '), t.querySelector('i').className]);
    });
    assert.deepEqual(toasts, [
      ['أول', 'bg-emerald-600 text-white border-emerald-400', 'fa-solid fa-circle-check text-base'],
      ['ثاني', 'bg-rose-600 text-white border-rose-400', 'fa-solid fa-circle-exclamation text-base'],
      ['ثالث', 'bg-amber-500 text-luxury-950 border-amber-300', 'fa-solid fa-triangle-exclamation text-base'],
      ['رابع', 'bg-slate-800 text-white border-slate-600', 'fa-solid fa-circle-info text-base'],
    ]);
    assert.equal(await page.locator('#toast-container b').count(), 1, 'the message is markup');
    await page.waitForFunction(() => document.getElementById('toast-container').children.length === 0, null, { timeout: 15_000 });
  });
});

test('desktop full screen: the host is asked each time, Escape leaves only when full screen', async () => {
  await withPage({ bridge: { fullscreen: false } }, async (page) => {
    const setCalls = () => page.evaluate(() => window.__bridgeCalls.filter((c) => c.name === 'desktop_set_fullscreen').map((c) => c.args));
    await page.waitForFunction(() => window.__bridgeCalls.some((c) => c.name === 'desktop_get_fullscreen'));
    const off = [false, 'ملء الشاشة', 'false', 'fa-solid fa-expand'];
    const on = [false, 'الخروج من ملء الشاشة', 'true', 'fa-solid fa-compress'];
    for (const button of await fullscreenButtons(page)) assert.deepEqual(button, off);

    await page.keyboard.press('Escape');
    assert.deepEqual(await setCalls(), [], 'Escape sends nothing while not full screen');

    await page.evaluate(() => toggleFullscreen());
    assert.deepEqual(await setCalls(), [{ fullscreen: true }]);
    for (const button of await fullscreenButtons(page)) assert.deepEqual(button, on);

    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !desktopFullscreen);
    assert.deepEqual(await setCalls(), [{ fullscreen: true }, { fullscreen: false }]);
    for (const button of await fullscreenButtons(page)) assert.deepEqual(button, off);
  });
});

test('a browser without the Fullscreen API disables every full-screen button', async () => {
  const init = "Object.defineProperty(Document.prototype, 'fullscreenEnabled', { get: () => false });";
  await withPage({ init }, async (page) => {
    for (const button of await fullscreenButtons(page)) {
      assert.deepEqual(button, [true, 'ملء الشاشة غير مدعوم في هذا المتصفح', 'false', 'fa-solid fa-expand']);
    }
  });
});

test('https and mailto links go to the host in desktop mode only', async () => {
  const links = ['HTTPS://Example.com/a', 'mailto:team@example.com', 'http://example.com/b', 'about.html'];
  const clickAll = (page) => page.evaluate((hrefs) => {
    const prevented = [];
    // Keep the test page where it is whatever the page script decides.
    const stop = (event) => { prevented.push(event.defaultPrevented); event.preventDefault(); };
    window.addEventListener('click', stop);
    const box = document.createElement('div');
    box.innerHTML = hrefs.map((href, i) => `<a id="l${i}" href="${href}"><span>link</span></a>`).join('');
    document.body.appendChild(box);
    hrefs.forEach((_, i) => document.querySelector(`#l${i} span`).click());
    window.removeEventListener('click', stop);
    return prevented;
  }, links);

  await withPage({ bridge: { fullscreen: true } }, async (page) => {
    assert.deepEqual(await clickAll(page), [true, true, false, false]);
    assert.deepEqual(await page.evaluate(() => window.__bridgeCalls.filter((c) => c.name === 'desktop_open_link').map((c) => c.args)),
      [{ url: 'https://example.com/a' }, { url: 'mailto:team@example.com' }]);
  });
  await withPage({}, async (page) => {
    assert.deepEqual(await clickAll(page), [false, false, false, false]);
  });
});
