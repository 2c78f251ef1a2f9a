// Receipt settings: the form on a fresh state, the live preview, what is
// saved, restoring the defaults, the logo, the receipt's rows, and the test
// receipt printed with the unsaved form.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readState, seedState } from './harness.mjs';
import { useBrowser, toastTexts, clearToasts } from './page-core-support.mjs';
import { withScreen } from './printing-support.mjs';

const shared = useBrowser();
const PNG_1PX = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

const preview = (page) => page.evaluate(() => document.getElementById('receipt-preview').innerText.replace(/\s+/g, ' '));

function fill(page, values) {
  return page.evaluate((entries) => {
    for (const [id, value] of Object.entries(entries)) {
      const element = document.getElementById(id);
      if (typeof value === 'boolean') element.checked = value;
      else element.value = value;
      element.dispatchEvent(new Event(typeof value === 'boolean' || element.tagName === 'SELECT' ? 'change' : 'input'));
    }
  }, values);
}

test('the form starts from the defaults, previews every edit, saves the whole layout and restores the defaults', async () => {
  await withScreen(shared.browser, { seed: seedState(), view: 'receipt' }, async (page, server) => {
    const form = await page.evaluate(() => readReceiptForm());
    assert.deepEqual(form, {
      logoImage: '', logo: '', title: '', subtitle: 'إيصال الزبون - فاتورة ضريبية مبسطة', address: '', phone: '', taxId: '',
      footer: 'شكراً لزيارتكم ونتمنى لكم وجبة شهية!', footerExtra: '', showInvoiceNo: true, showDate: true, showType: true,
      showCashier: false, showDriver: true, showCustomerAddress: true, showNotes: true, showSubtotal: true,
      showDeliveryFee: true, fontSize: 'md',
    });
    assert.equal(await page.getAttribute('#rc-title', 'placeholder'), 'مطعم التجربة');
    let text = await preview(page);
    for (const part of ['مطعم التجربة', 'رقم الفاتورة: #ORD-000123', 'عامل التوصيل: كريم', '2 × شاورما دجاج سوري',
      'ملاحظة: بدون بصل', 'رسوم التوصيل: \u200f\u2067200 \u2068د.ج\u2069\u2069', 'الإجمالي: \u200f\u20671.220 \u2068د.ج\u2069\u2069', 'شكراً لزيارتكم']) {
      assert.ok(text.includes(part), `${part} in ${text}`);
    }
    assert.ok(!text.includes('الكاشير:'));

    await fill(page, { 'rc-title': '  بيت <b>الشاورما</b>  ', 'rc-showCashier': true, 'rc-showNotes': false,
      'rc-footer': '', 'rc-footerExtra': '', 'rc-fontSize': 'lg' });
    text = await preview(page);
    assert.ok(text.includes('بيت <b>الشاورما</b>') && text.includes('الكاشير: المدير'), text);
    assert.ok(!text.includes('ملاحظة:') && !text.includes('شكراً'), text);
    assert.equal(await page.evaluate(() => document.querySelectorAll('#receipt-preview b').length), 0);
    assert.equal((await readState(server)).receipt, undefined, 'nothing is saved by editing');

    await page.click('button[onclick="saveReceiptSettings()"]');
    await page.evaluate(() => databaseSaveQueue);
    const stored = (await readState(server)).receipt;
    assert.deepEqual(Object.keys(stored), ['logoImage', 'logo', 'title', 'subtitle', 'address', 'phone', 'taxId', 'footer',
      'footerExtra', 'showInvoiceNo', 'showDate', 'showType', 'showCashier', 'showDriver', 'showCustomerAddress', 'showNotes',
      'showSubtotal', 'showDeliveryFee', 'fontSize']);
    assert.equal(stored.title, 'بيت <b>الشاورما</b>');
    assert.equal(stored.showCashier, true);
    assert.equal(stored.fontSize, 'lg');

    await clearToasts(page);
    await page.click('button[onclick="resetReceiptSettings()"]');
    await page.evaluate(() => databaseSaveQueue);
    assert.equal('receipt' in (await readState(server)), false);
    assert.equal(await page.inputValue('#rc-title'), '');
    assert.equal(await page.isChecked('#rc-showCashier'), false);
    assert.deepEqual(await toastTexts(page), ['تمت استعادة الإيصال الافتراضي']);
  });
});

test('the receipt shows each order kind, add-ons, and a logo only when it is a whole inline picture', async () => {
  await withScreen(shared.browser, { seed: seedState(), view: 'pos' }, async (page) => {
    const receipts = await page.evaluate((png) => {
      const base = { id: 'ORD-1', date: '2026-03-01T10:00:00.000Z', subtotal: 700, deliveryFee: 0, total: 700, createdBy: 'المدير',
        items: [{ name: 'برغر', price: 250, qty: 2, note: '', addons: [{ id: 'a', name: 'جبن', price: 50 }, { id: 'b', name: 'صوص', price: 0 }] }] };
      const text = (order, layout) => {
        const box = document.createElement('div');
        box.innerHTML = customerReceiptHtml(order, layout);
        document.body.appendChild(box);
        const shown = { text: box.innerText.replace(/\s+/g, ' '), images: [...box.querySelectorAll('img')].map((img) => img.getAttribute('src')) };
        box.remove();
        return shown;
      };
      const cfg = (extra) => ({ ...getReceiptCfg(), ...extra });
      return {
        takeaway: text({ ...base, mode: 'takeaway' }),
        dinein: text({ ...base, mode: 'dinein', tableName: 'T<5>' }),
        delivery: text({ ...base, mode: 'delivery', zoneName: 'وسط', customerAddress: 'شارع 1', deliveryFee: 150, total: 850 }),
        both: text({ ...base, mode: 'takeaway' }, cfg({ logo: '🍔', logoImage: png })),
        remote: text({ ...base, mode: 'takeaway' }, cfg({ logo: '🍔', logoImage: 'https://example.com/logo.png' })),
        svg: text({ ...base, mode: 'takeaway' }, cfg({ logoImage: 'data:image/svg+xml;base64,PHN2Zz48L3N2Zz4=' })),
        tail: text({ ...base, mode: 'takeaway' }, cfg({ logoImage: png + '" onerror="x' })),
      };
    }, PNG_1PX);
    assert.ok(receipts.takeaway.text.includes('النوع: سفري'));
    assert.ok(receipts.takeaway.text.includes('2 × برغر \u200f\u2067600 \u2068د.ج\u2069\u2069'), receipts.takeaway.text);
    assert.ok(receipts.takeaway.text.includes('+ جبن \u200f\u2067\u200e+50 \u2068د.ج\u2069\u2069 × 2'), receipts.takeaway.text);
    assert.ok(!receipts.takeaway.text.includes('رسوم التوصيل'), 'a fee of 0 has no row');
    assert.ok(receipts.dinein.text.includes('النوع: T<5>'));
    assert.ok(receipts.delivery.text.includes('المنطقة: وسط') && receipts.delivery.text.includes('العنوان: شارع 1'));
    assert.ok(receipts.delivery.text.includes('رسوم التوصيل: \u200f\u2067150 \u2068د.ج\u2069\u2069'));
    assert.deepEqual(receipts.both.images, [PNG_1PX]);
    assert.ok(!receipts.both.text.includes('🍔'), 'an image logo wins over the text logo');
    for (const kind of ['remote', 'svg', 'tail']) assert.deepEqual(receipts[kind].images, [], kind);
    assert.ok(receipts.remote.text.includes('🍔'), 'a refused picture falls back to the text logo');
  });
});

test('a logo upload is reduced to at most 300 px and refused when it is not a picture', async () => {
  await withScreen(shared.browser, { seed: seedState(), view: 'receipt' }, async (page) => {
    const sizes = [];
    for (const [width, height] of [[1200, 600], [200, 100], [2000, 1]]) {
      const png = await page.evaluate(([w, h]) => {
        const canvas = document.createElement('canvas');
        canvas.width = w;
        canvas.height = h;
        return canvas.toDataURL('image/png').split(',')[1];
      }, [width, height]);
      await page.setInputFiles('#rc-logo-file', { name: 'logo.png', mimeType: 'image/png', buffer: Buffer.from(png, 'base64') });
      await page.waitForFunction(() => !document.getElementById('rc-logo-thumb').classList.contains('hidden')
        && document.getElementById('rc-logo-thumb').naturalWidth > 0 && document.getElementById('rc-logo-thumb').src === receiptLogoDraft);
      sizes.push(await page.evaluate(() => new Promise((resolve) => {
        const image = new Image();
        image.onload = () => resolve([image.naturalWidth, image.naturalHeight]);
        image.src = receiptLogoDraft;
      })));
      await page.evaluate(() => removeReceiptLogo());
    }
    assert.deepEqual(sizes, [[300, 150], [200, 100], [300, 1]]);
    assert.equal(await page.isVisible('#rc-logo-remove'), false);

    await clearToasts(page);
    await page.setInputFiles('#rc-logo-file', { name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('hello') });
    await page.setInputFiles('#rc-logo-file', { name: 'broken.png', mimeType: 'image/png', buffer: Buffer.from('not a png') });
    await page.waitForFunction(() => document.querySelectorAll('#toast-container > div').length === 2);
    assert.deepEqual(await toastTexts(page), ['الملف المختار ليس صورة', 'تعذّر قراءة الصورة']);
    assert.equal(await page.evaluate(() => receiptLogoDraft), '');
  });
});

test('in desktop mode the test receipt prints the unsaved form on the cashier printer', async () => {
  await withScreen(shared.browser, { seed: seedState(), desktop: true, view: 'receipt' }, async (page, server) => {
    await page.evaluate(() => { window.__printers = ['Receipt Printer', 'Kitchen Printer']; });
    await fill(page, { 'rc-footerExtra': 'واي فاي: 1234' });
    await page.click('button[onclick="printTestReceipt()"]');
    await page.waitForFunction(() => window.__printCalls.length === 1 && !stationPrintBusy);
    const [call] = await page.evaluate(() => window.__printCalls);
    assert.equal(call.printerName, 'Receipt Printer');
    assert.equal(call.documents, 1);
    assert.match(call.text, /واي فاي: 1234/);
    assert.equal(await page.textContent('#print-modal-title'), 'إيصال تجريبي');
    assert.equal((await readState(server)).receipt, undefined);
  });
});

test('in French the default texts are translated and every text the owner typed prints as typed', async () => {
  await withScreen(shared.browser, { seed: seedState({ settings: { language: 'fr' } }), view: 'pos' }, async (page) => {
    // Typed texts hold words that have rows of their own ("توصيل", "طلب", "مطعم").
    const typed = {
      logo: 'مطعم', title: 'مطعم الياسمين', subtitle: 'فاتورة توصيل', address: 'شارع الطلب 5', phone: 'طلب 0550',
      taxId: 'سفري 12', footer: 'شكراً لزيارتكم!', footerExtra: 'توصيل مجاني لكل طلب فوق 2000',
    };
    const shown = await page.evaluate(async (texts) => {
      const lines = async (layout) => {
        const box = document.createElement('div');
        box.innerHTML = customerReceiptHtml(sampleReceiptOrder(), layout);
        document.body.appendChild(box);
        // The page's observer translates the receipt once this task yields.
        await new Promise((resolve) => setTimeout(resolve));
        const found = [...box.querySelectorAll('.customer-receipt > div:first-child > div, .customer-receipt > div:last-child > div')]
          .map((element) => element.textContent);
        box.remove();
        return found;
      };
      return { defaults: await lines(getReceiptCfg()), typed: await lines({ ...getReceiptCfg(), ...texts }) };
    }, typed);
    assert.deepEqual(shown.defaults, ['مطعم التجربة', 'Reçu client - facture simplifiée', 'Merci de votre visite et bon appétit\u00A0!']);
    // The phone is isolated left to right.
    assert.deepEqual(shown.typed, Object.values({ ...typed, phone: `\u2066${typed.phone}\u2069` }));
  });
});
