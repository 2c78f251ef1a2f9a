// Settings screen: the print stations (the implied cashier station, the
// printer choice in desktop mode, saving and deleting) and the general
// settings with their checks and restore.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readState, seedState, failNextSave } from './harness.mjs';
import { useBrowser, toastTexts, clearToasts, waitForToast } from './page-core-support.mjs';
import { withScreen, modalOpen } from './printing-support.mjs';

const shared = useBrowser();
const ADMIN_ONLY = 'عذراً، هذه الشاشة مخصصة للمدير فقط';

const stationNames = (page) => page.$$eval('#printers-list .station-entry', (entries) => entries.map((entry) => ({
  id: entry.getAttribute('data-station-id'),
  name: entry.querySelector('.station-name').textContent,
  canDelete: Boolean(entry.querySelector('[onclick^="deletePrinter"]')),
})));

test('a fresh state lists only the cashier station; saving it in browser mode stores it at the end without a printer', async () => {
  const seed = seedState({ printers: [{ id: "pr_x'1", name: "ق'سم <b>", station: 'ش', systemPrinter: 'Old' }] });
  await withScreen(shared.browser, { seed, view: 'settings' }, async (page, server) => {
    assert.deepEqual(await stationNames(page), [
      { id: 'pr_cashier', name: 'الكاشير', canDelete: false },
      { id: "pr_x'1", name: "ق'سم <b>", canDelete: true },
    ]);
    assert.match(await page.textContent('#printers-mode-note'), /في المتصفح/);
    await page.click('[data-station-id="pr_cashier"] [onclick^="openPrinterModal"]');
    assert.equal(await page.inputValue('#pr-name'), 'الكاشير');
    assert.equal(await page.$('#pr-system'), null);
    await page.fill('#pr-name', '  الصندوق  ');
    await page.click('#pr-save');
    await waitForToast(page, 'تم حفظ قسم الطباعة');
    assert.deepEqual((await readState(server)).printers, [
      { id: "pr_x'1", name: "ق'سم <b>", station: 'ش', systemPrinter: 'Old' },
      { id: 'pr_cashier', name: 'الصندوق', station: 'إيصال الزبون' },
    ]);
    assert.deepEqual((await stationNames(page)).map((entry) => entry.id), ["pr_x'1", 'pr_cashier']);

    // An id with an apostrophe survives the inline handler; browser mode keeps its printer.
    await page.click('[data-station-id="pr_x\'1"] [onclick^="openPrinterModal"]');
    await page.fill('#pr-station', 'شواء');
    await page.click('#pr-save');
    await waitForToast(page, 'تم حفظ قسم الطباعة');
    assert.deepEqual((await readState(server)).printers[0], { id: "pr_x'1", name: "ق'سم <b>", station: 'شواء', systemPrinter: 'Old' });
  });
});

// The cashier station as a French owner sees it: its default name and section
// read in the page's language in the list, the form and the ticket, saved
// unchanged or not (a state saved before kept the Arabic words); only what the
// owner types is kept as typed.
test('in French the cashier station’s default name and section stay defaults through an unchanged save', async () => {
  const seed = seedState({ printers: [{ id: 'pr_cashier', name: 'الكاشير', station: 'إيصال الزبون' }] });
  await withScreen(shared.browser, { seed, view: 'settings' }, async (page, server) => {
    await page.evaluate(() => applyAppLanguage('fr'));
    const entry = () => page.$eval('[data-station-id="pr_cashier"]', (element) => [...element.querySelectorAll('p')].map((line) => line.textContent));
    const ticketHead = async () => {
      await page.evaluate(() => openPrintStationsModal({ id: 'ORD-1', date: new Date().toISOString(), mode: 'takeaway', createdBy: '',
        items: [{ name: 'Espresso', qty: 1, printerId: 'pr_cashier', addons: [] }] }, [{ name: 'Espresso', qty: 1, printerId: 'pr_cashier', addons: [] }], true));
      const head = await page.$eval('#print-tickets-preview .kitchen-ticket > div', (element) => [...element.children].slice(1).map((row) => row.textContent));
      await page.evaluate(() => closePrintModal());
      return head;
    };
    assert.deepEqual(await entry(), ['Caisse', 'Section\u00A0: Reçu client']);
    await page.click('[data-station-id="pr_cashier"] [onclick^="openPrinterModal"]');
    assert.deepEqual([await page.inputValue('#pr-name'), await page.inputValue('#pr-station')], ['Caisse', 'Reçu client']);
    await page.click('#pr-save');
    await waitForToast(page, 'Poste d’impression enregistré');
    assert.deepEqual((await readState(server)).printers, [{ id: 'pr_cashier', name: 'الكاشير', station: 'إيصال الزبون' }]);
    assert.deepEqual(await entry(), ['Caisse', 'Section\u00A0: Reçu client']);
    assert.deepEqual(await ticketHead(), ['Caisse', 'Reçu client']);

    // A typed name is the owner's, in every language; the untouched section stays a default.
    await page.click('[data-station-id="pr_cashier"] [onclick^="openPrinterModal"]');
    await page.fill('#pr-name', 'Comptoir');
    await page.click('#pr-save');
    await page.waitForFunction(() => !isModalOpen());
    assert.deepEqual((await readState(server)).printers, [{ id: 'pr_cashier', name: 'Comptoir', station: 'إيصال الزبون' }]);
    await page.evaluate(() => applyAppLanguage('ar'));
    assert.deepEqual(await entry(), ['Comptoir', 'القسم: إيصال الزبون']);
    assert.deepEqual(await ticketHead(), ['Comptoir', 'إيصال الزبون']);
  });
});

test('desktop mode: the printer choice loads, refuses an empty choice, keeps an unavailable printer and reports a failed list', async () => {
  const seed = seedState({ printers: [{ id: 'pr_cashier', name: 'الكاشير', station: 'إيصال الزبون', systemPrinter: 'Gone Printer' }] });
  await withScreen(shared.browser, { seed, desktop: true, view: 'settings' }, async (page, server) => {
    await page.evaluate(() => { window.__printers = { hold: true, names: ['Kitchen', 'kitchen '] }; });
    await page.evaluate(() => { openPrinterModal('pr_cashier'); });
    assert.equal(await page.isDisabled('#pr-save'), true);
    assert.equal(await page.isDisabled('#pr-system'), true);
    assert.equal(await page.textContent('#pr-system-status'), 'جارٍ تحميل الطابعات...');
    await page.evaluate(() => window.__releaseList());
    await page.waitForFunction(() => !document.getElementById('pr-save').disabled);
    assert.deepEqual(await page.$$eval('#pr-system option', (options) => options.map((o) => [o.value, o.textContent])), [
      ['', 'اختر طابعة النظام'], ['Kitchen', 'Kitchen'], ['kitchen ', 'kitchen '], ['Gone Printer', 'Gone Printer (غير متاحة)'],
    ]);
    assert.equal(await page.inputValue('#pr-system'), 'Gone Printer');
    assert.equal(await page.textContent('#pr-system-status'), 'الطابعة المحفوظة غير متاحة حالياً؛ اختر طابعة أخرى أو أعد توصيلها.');

    await page.selectOption('#pr-system', '');
    await page.click('#pr-save');
    assert.deepEqual(await toastTexts(page), ['اختر طابعة النظام']);
    assert.equal(await modalOpen(page), true);
    await page.selectOption('#pr-system', 'kitchen ');
    await page.click('#pr-save');
    await waitForToast(page, 'تم حفظ قسم الطباعة');
    assert.equal((await readState(server)).printers[0].systemPrinter, 'kitchen ');
    assert.match(await page.textContent('[data-station-id="pr_cashier"]'), /طابعة النظام:\s*kitchen/);

    // No printer at all: the no-printer text even with a remembered printer.
    await page.evaluate(() => { window.__printers = []; });
    await page.evaluate(() => openPrinterModal('pr_cashier'));
    assert.equal(await page.textContent('#pr-system-status'), 'لم يُعثر على طابعات. ثبّت طابعة USB في النظام ثم حدّث القائمة.');

    // A failed list: the choice says so, the host's text (cause, then the
    // system's words) stays under it with a retry, Save stays disabled.
    const failure = 'تعذر قراءة طابعات النظام: خدمة الطباعة (CUPS) لا تعمل؛ شغّلها ثم أعد المحاولة '
      + '(\u2068the CUPS scheduler at /run/cups/cups.sock cannot be reached: Bad file descriptor\u2069) <lpstat>';
    const failureShown = async () => ({
      options: await page.$$eval('#pr-system option', (options) => options.map((o) => [o.value, o.textContent])),
      status: await page.textContent('#pr-system-status'),
      detail: await page.isVisible('#pr-system-error') ? await page.textContent('#pr-system-error-text') : null,
      saveDisabled: await page.isDisabled('#pr-save'),
    });
    await clearToasts(page);
    await page.evaluate((text) => { window.__printers = text; }, failure);
    await page.click('button:has-text("تحديث قائمة الطابعات")');
    await page.waitForFunction(() => document.getElementById('pr-system-status').textContent.startsWith('تعذر'));
    assert.deepEqual(await failureShown(), { options: [['', 'تعذر تحميل الطابعات']],
      status: 'تعذر تحميل الطابعات؛ تحقق من خدمة الطباعة وأعد المحاولة.', detail: failure, saveDisabled: true });
    assert.deepEqual(await toastTexts(page), [failure]);

    // The same in French: only the words of this program change.
    await page.evaluate(() => applyAppLanguage('fr'));
    await page.click('#pr-system-error button');
    await page.waitForFunction(() => document.getElementById('pr-system-error-text').textContent !== '');
    assert.deepEqual(await failureShown(), { options: [['', 'Impossible de charger les imprimantes']],
      status: 'Impossible de charger les imprimantes\u00A0; vérifiez le service d’impression et réessayez.',
      detail: 'Impossible de lire les imprimantes du système\u00A0: Le service d’impression (CUPS) ne fonctionne pas\u00A0; démarrez-le puis réessayez '
        + '(\u2068the CUPS scheduler at /run/cups/cups.sock cannot be reached: Bad file descriptor\u2069) <lpstat>',
      saveDisabled: true });
    await page.evaluate(() => applyAppLanguage('ar'));

    // Retrying in the same dialog lists the printers and still selects the stored one.
    await page.evaluate(() => { window.__printers = ['Other', 'kitchen ']; });
    await page.click('#pr-system-error button:has-text("إعادة المحاولة")');
    await page.waitForFunction(() => !document.getElementById('pr-save').disabled);
    assert.equal(await page.inputValue('#pr-system'), 'kitchen ');
    assert.equal(await page.isVisible('#pr-system-error'), false);

    // An answer for a dialog that was closed meanwhile is dropped.
    await page.evaluate(() => { window.__printers = { hold: true, names: ['Late'] }; });
    await page.evaluate(() => { openPrinterModal(); });
    await page.evaluate(() => closeModal());
    await page.evaluate(() => window.__releaseList());
    assert.equal(await page.$eval('#pr-system', (select) => select.options.length), 1);
  });
});

test('stations: checks in order, deleting a used station is refused, an unused one goes without a question', async () => {
  const seed = seedState({ printers: [{ id: 'pr_grill', name: 'المطبخ', station: '', systemPrinter: 'K' },
    { id: 'pr_bar', name: 'البار', station: '', systemPrinter: 'B' }] });
  await withScreen(shared.browser, { seed, view: 'settings' }, async (page, server) => {
    await page.evaluate(() => openPrinterModal());
    await page.click('#pr-save');
    await page.evaluate(() => openPrinterModal('pr_none'));
    await page.evaluate(() => { document.getElementById('pr-name').value = 'x'; savePrinter('pr_none'); });
    await page.evaluate(() => { closeModal(); deletePrinter('pr_grill'); });
    assert.deepEqual(await toastTexts(page), ['أدخل اسم الطابعة', 'تعذر العثور على القسم المطلوب.', 'تعذر العثور على القسم المطلوب.',
      'لا يمكن حذف القسم المرتبط بمنتجات؛ غيّر قسم المنتجات أولاً.']);
    await page.click('[data-station-id="pr_bar"] [onclick^="deletePrinter"]');
    await waitForToast(page, 'تم حذف قسم الطباعة');
    assert.deepEqual((await readState(server)).printers.map((station) => station.id), ['pr_grill']);

    // A failed save keeps the previous list.
    await failNextSave(page);
    await page.evaluate(() => openPrinterModal());
    await page.fill('#pr-name', 'جديد');
    await page.click('#pr-save');
    await page.waitForFunction(() => !databaseChangePending);
    assert.equal(await modalOpen(page), true);
    assert.deepEqual(await page.evaluate(() => db.printers.map((station) => station.id)), ['pr_grill']);
  });
});

test('general settings: saved with defaults for empty fields, a bad fee refused, a failed save restored', async () => {
  await withScreen(shared.browser, { seed: seedState(), view: 'settings' }, async (page, server) => {
    assert.equal(await page.inputValue('#setting-store-name'), 'مطعم التجربة');
    assert.equal(await page.inputValue('#setting-delivery-fee'), '200');
    await clearToasts(page);
    await page.fill('#setting-delivery-fee', '1e999');
    await page.click('button[onclick="saveGeneralSettings()"]');
    assert.deepEqual(await toastTexts(page), ['أدخل سعر توصيل صحيح']);
    assert.equal((await readState(server)).settings.defaultDeliveryFee, 200);

    // A fee below 0 is stored as entered.
    await clearToasts(page);
    await page.fill('#setting-delivery-fee', '-10');
    await page.click('button[onclick="saveGeneralSettings()"]');
    await waitForToast(page, 'تم حفظ إعدادات المطعم بنجاح');
    await page.evaluate(() => databaseSaveQueue);
    assert.equal((await readState(server)).settings.defaultDeliveryFee, -10);

    await page.fill('#setting-store-name', '  ');
    await page.fill('#setting-currency', '');
    await page.fill('#setting-delivery-fee', '');
    await page.selectOption('#setting-language', 'fr');
    await page.click('button[onclick="saveGeneralSettings()"]');
    await page.waitForFunction(() => document.querySelectorAll('#toast-container > div').length > 0 && !databaseChangePending);
    await page.evaluate(() => databaseSaveQueue);
    assert.deepEqual((await readState(server)).settings, { storeName: 'سورفل zadidar', currency: 'د.ج', language: 'fr', defaultDeliveryFee: 0 });
    assert.equal(await page.textContent('#header-store-name'), 'سورفل zadidar');
    assert.equal(await page.getAttribute('html', 'lang'), 'fr');

    await failNextSave(page);
    await page.fill('#setting-store-name', 'اسم جديد');
    await page.selectOption('#setting-language', 'en');
    await page.evaluate(() => { saveGeneralSettings(); });
    await page.waitForFunction(() => document.documentElement.lang === 'fr' && db.settings.storeName === 'سورفل zadidar');
    assert.equal(await page.textContent('#header-store-name'), 'سورفل zadidar');
  });
});

test('a waiter cannot change settings, stations or the receipt by calling them', async () => {
  await withScreen(shared.browser, { seed: seedState(), user: { name: 'نادل', pin: '5678' }, view: 'pos' }, async (page, server) => {
    await page.evaluate(async () => {
      await savePrinter('pr_grill');
      await deletePrinter('pr_grill');
      await saveGeneralSettings();
      saveReceiptSettings();
      resetReceiptSettings();
    });
    assert.deepEqual(await toastTexts(page), Array(5).fill(ADMIN_ONLY));
    const stored = await readState(server);
    assert.deepEqual(stored.printers, seedState().printers);
    assert.equal('receipt' in stored, false);
  });
});
