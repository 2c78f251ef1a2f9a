// Helpers of the printing, receipt, settings and delivery suites: a desktop
// bridge whose printers and print answers the test sets while the page runs,
// and sign-in straight onto a screen.
import { signIn } from './harness.mjs';
import { withServerPage, clearToasts } from './page-core-support.mjs';

// desktop_request goes to the server; desktop_list_printers answers
// window.__printers (a text rejects with it); desktop_print takes the next
// step of window.__printPlan ('ok', 'hold' = wait for window.__releasePrint(),
// or a text to reject with; an empty plan prints) and records the printer and
// the documents in the print area at the moment of the call.
export const PRINT_BRIDGE = `(() => {
  window.__printers = [];
  window.__printPlan = [];
  window.__printCalls = [];
  window.__listCalls = 0;
  window.desktopBridge = {
    invoke(name, args) {
      if (name === 'desktop_request') {
        return fetch(args.path, { method: args.method, body: args.body === null ? undefined : args.body,
          headers: { 'Content-Type': 'application/json' } })
          .then(async (response) => ({ status: response.status, body: await response.json() }));
      }
      if (name === 'desktop_list_printers') {
        window.__listCalls += 1;
        const printers = window.__printers;
        if (printers && printers.hold) return new Promise((resolve) => { window.__releaseList = resolve; }).then(() => printers.names);
        return typeof printers === 'string' ? Promise.reject(printers) : Promise.resolve(printers.slice());
      }
      if (name === 'desktop_print') {
        const area = document.getElementById('print-area');
        window.__printCalls.push({ printerName: args.printerName,
          documents: area.querySelectorAll('.kitchen-ticket, .customer-receipt').length, text: area.textContent });
        const step = window.__printPlan.length ? window.__printPlan.shift() : 'ok';
        if (step === 'ok') return Promise.resolve(null);
        if (step === 'hold') return new Promise((resolve) => { window.__releasePrint = () => resolve(null); });
        return Promise.reject(step);
      }
      if (name === 'desktop_get_fullscreen') return Promise.resolve(true);
      return Promise.resolve(null);
    },
  };
})();`;

// A fresh server and page, signed in as `user` and showing `view`.
export function withScreen(browser, { seed, desktop = false, user = { name: 'المدير', pin: '1234' }, view }, body) {
  return withServerPage(browser, { seed, init: desktop ? PRINT_BRIDGE : undefined }, async (page, server) => {
    await signIn(page, user.name, user.pin);
    await page.waitForSelector('#main-app:not(.hidden)');
    if (view) await page.evaluate((name) => switchView(name), view);
    await clearToasts(page);
    await body(page, server);
  });
}

export const modalOpen = (page) => page.evaluate(() => document.getElementById('modal-backdrop').classList.contains('flex'));
