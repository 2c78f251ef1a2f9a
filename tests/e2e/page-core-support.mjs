// Helpers of the page-core suites: browser and page lifecycles, scripted
// answers for "/api/database" installed before the page loads, and small
// readers of the page.
import { before, after } from 'node:test';
import { startServer, launchBrowser, openPage, seedState } from './harness.mjs';

// One browser for the whole file: `shared.browser` once the file starts.
export function useBrowser() {
  const shared = {};
  before(async () => { shared.browser = await launchBrowser(); });
  after(async () => { await shared.browser.close(); });
  return shared;
}

// One browser, one server seeded with `seed` and one open page for the whole
// file; `prepare(page)` runs once the page is ready. (Root-level `before`
// hooks of one file do not wait for each other, so there is only this one.)
export function useSharedPage({ seed = seedState(), prepare } = {}) {
  const shared = {};
  before(async () => {
    shared.browser = await launchBrowser();
    shared.server = await startServer({ seed });
    Object.assign(shared, await openPage(shared.browser, shared.server));
    if (prepare) await prepare(shared.page);
  });
  after(async () => {
    await shared.context.close();
    await shared.server.stop();
    await shared.browser.close();
  });
  return shared;
}

// Runs `body(page, server)` on a fresh server (seeded when `seed` is given)
// and page, and closes both whatever happens.
export async function withServerPage(browser, { seed, ...pageOptions } = {}, body) {
  const server = await startServer(seed === undefined ? {} : { seed });
  const { page, context } = await openPage(browser, server, pageOptions);
  try {
    await body(page, server);
  } finally {
    await context.close();
    await server.stop();
  }
}

// An init script that wraps the page's fetch. `plan` is a list of answers,
// each used once by the first request of its method:
//   { method, status, body }      answer with that status and JSON (a string body is sent as is)
//   { method, pass: true }        let the request through to the server
//   { method, hold: true, ... }   wait for window.__dbRelease() first
//   { method, never: true }       never answer
// Every request is recorded in window.__dbRequests and its start and end in
// window.__dbEvents, so tests can see the order on the wire.
export function databasePlan(plan = [], { legacy, session, onceKey } = {}) {
  const config = JSON.stringify({ plan, legacy, session, onceKey });
  return `(() => {
    const config = ${config};
    // Seed storage only on the first load of the tab when onceKey is given.
    const seed = !config.onceKey || !sessionStorage.getItem(config.onceKey);
    if (config.onceKey) sessionStorage.setItem(config.onceKey, '1');
    if (seed && config.legacy !== undefined) localStorage.setItem('sorvel_dorovavi_db_v1', config.legacy);
    if (seed && config.session !== undefined) sessionStorage.setItem('sorvel_dorovavi_login_user', config.session);
    window.__dbPlan = config.plan;
    window.__dbRequests = [];
    window.__dbEvents = [];
    const realFetch = window.fetch.bind(window);
    window.fetch = async (input, init = {}) => {
      const url = typeof input === 'string' ? input : input.url;
      if (!String(url).endsWith('/api/database')) return realFetch(input, init);
      const method = String(init.method || 'GET').toUpperCase();
      const number = window.__dbRequests.push({ method, body: init.body === undefined ? null : init.body, cache: init.cache || null,
        contentType: init.headers ? init.headers['Content-Type'] || null : null });
      window.__dbEvents.push('start ' + number);
      try {
        const index = window.__dbPlan.findIndex((step) => step.method === method);
        if (index < 0) return await realFetch(input, init);
        const step = window.__dbPlan.splice(index, 1)[0];
        if (step.hold) await new Promise((resolve) => { window.__dbRelease = resolve; });
        if (step.never) await new Promise(() => {});
        if (step.pass) return await realFetch(input, init);
        const text = typeof step.body === 'string' ? step.body : JSON.stringify(step.body);
        return new Response(text, { status: step.status || 200, headers: { 'Content-Type': 'application/json' } });
      } finally {
        window.__dbEvents.push('end ' + number);
      }
    };
  })();`;
}

// A desktop bridge whose desktop_request relays to the server, except for the
// scripted rejections (plain texts, as the host rejects).
export function rejectingBridge(rejections) {
  return `(() => {
    const rejections = ${JSON.stringify(rejections)};
    window.__bridgeCalls = [];
    window.desktopBridge = {
      invoke(name, args) {
        window.__bridgeCalls.push({ name, args });
        if (name === 'desktop_request') {
          const index = rejections.findIndex((r) => r.method === args.method);
          if (index >= 0) return Promise.reject(rejections.splice(index, 1)[0].text);
          return fetch(args.path, { method: args.method, body: args.body === null ? undefined : args.body,
            headers: { 'Content-Type': 'application/json' } })
            .then(async (response) => ({ status: response.status, body: await response.json() }));
        }
        if (name === 'desktop_get_fullscreen') return Promise.resolve(true);
        return Promise.resolve(null);
      },
    };
  })();`;
}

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

export function visibleView(page) {
  return page.evaluate(() => [...document.querySelectorAll('.view-section')]
    .filter((section) => !section.classList.contains('hidden')).map((section) => section.id));
}

export async function overlayState(page) {
  return page.evaluate(() => ({
    visible: !document.getElementById('database-loading').classList.contains('hidden'),
    message: document.getElementById('database-loading-message').textContent,
    retry: !document.getElementById('database-retry').classList.contains('hidden'),
    failedIcon: document.getElementById('database-loading-icon').classList.contains('fa-triangle-exclamation'),
  }));
}

export function waitForOverlayFailure(page) {
  return page.waitForSelector('#database-retry:not(.hidden)');
}

export function visibleLayers(page) {
  return page.evaluate(() => ['setup-screen', 'login-screen', 'main-app']
    .filter((id) => !document.getElementById(id).classList.contains('hidden')));
}
