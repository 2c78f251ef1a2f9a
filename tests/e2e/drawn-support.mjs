// Where money and composed lines are drawn, read from the glyphs' boxes, for
// Chromium (page.evaluate) and the desktop program's WebKitGTK (executeScript):
// the same page-side scene and the same checks in both engines.

// The currency labels drawn: the default Arabic one and a Latin one, which
// the bidirectional algorithm would join to a signed number's run.
export const LABELS = ['د.ج', 'DA'];

// Page-side: fills the state with signed amounts (a delivery fee of -100, an
// expense, a deposit, a difference of -50, an order of -50, an add-on's +10)
// in the currency `label`, draws the cart, the cash screen, a receipt, two
// kitchen tickets, a shift report and the orders log in `language`, and
// returns every amount (the text of formatMoney's isolate), the composed
// lines and the tickets' station lines and time with the box of each drawn
// character, in logical order.
export const DRAWN_SCENE = `async (language, label) => {
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
  const now = new Date().toISOString();
  const line = (name, price, qty) => ({ productId: 'p_1', name, price, cost: 0, qty, printerId: '', note: '', addons: [] });
  Object.assign(db.settings, { currency: label, defaultDeliveryFee: -100 });
  db.zones = [];
  db.products = [{ id: 'p_1', name: 'برغر', categoryId: '', printerId: '', price: 500, cost: 0, stock: 50, trackStock: false, image: '', addonIds: [] }];
  db.currentShift = { id: 'sh_now', isOpen: true, openedAt: now, openedBy: 'المدير', openingBalance: 1000, movements: [
    { id: 'm_1', time: now, type: 'expense', desc: 'غاز', amount: 1250.5, user: 'المدير' },
    { id: 'm_2', time: now, type: 'deposit', desc: 'فكة', amount: 300, user: 'المدير' }] };
  db.pastShifts = [{ id: 'sh_old', isOpen: false, openedAt: now, openedBy: 'المدير', openingBalance: 100, movements: [
    { id: 'm_0', time: now, type: 'expense', desc: 'خبز', amount: 20, user: 'المدير' }],
    closedAt: now, closedBy: 'المدير', totalSales: 0, expenses: 20, expectedCash: 30, actualCash: -20, difference: -50 }];
  db.orders = [{ id: 'ORD-neg', shiftId: 'sh_old', date: now, mode: 'delivery', status: 'paid', driverId: null, driverName: 'سائق',
    zoneId: null, zoneName: null, customerPhone: '', customerAddress: '', items: [line('برغر', 50, 1)], subtotal: 50,
    deliveryFee: -100, totalCost: 0, total: -50, createdBy: 'المدير' }];
  currentUser = db.users[0];
  applyAppLanguage(language);

  const found = [];
  const glyphs = (node, from, to) => {
    const out = [];
    for (let i = from; i < to; i += 1) {
      if (/[\\s\\u200e\\u200f\\u2066-\\u2069]/.test(node.nodeValue[i])) continue;
      const range = document.createRange();
      range.setStart(node, i);
      range.setEnd(node, i + 1);
      // WebKit adds an empty box at a bidi run's end to a character's
      // boxes: the narrowest drawn one is the glyph's.
      const boxes = [...range.getClientRects()].filter((rect) => rect.width > 0);
      const box = boxes.sort((x, y) => x.width - y.width)[0];
      if (box) out.push({ ch: node.nodeValue[i], left: box.left, right: box.right, top: box.top });
    }
    return out;
  };
  const amounts = (where, root) => {
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      // A closed select draws its options' texts itself, not as text of the page.
      if (node.parentElement.closest('select')) continue;
      // The amount's isolate, with the label's own isolate inside it.
      for (const match of node.nodeValue.matchAll(/[\\u2066\\u2067](?:[^\\u2066-\\u2069]|\\u2068[^\\u2069]*\\u2069)*\\u2069/g)) {
        if (!match[0].includes(label)) continue;
        // Parts of a screen the engine skips while out of view (a long grid) have no boxes.
        const whole = document.createRange();
        whole.setStart(node, match.index);
        whole.setEnd(node, match.index + match[0].length);
        if (whole.getBoundingClientRect().width === 0) continue;
        found.push({ kind: 'amount', where, text: match[0], glyphs: glyphs(node, match.index, match.index + match[0].length) });
      }
    }
  };
  const composed = (where, element, kind = 'line', extra = {}) => {
    const all = [];
    const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) all.push(...glyphs(node, 0, node.nodeValue.length));
    found.push({ kind, where, text: element.textContent, glyphs: all, ...extra });
  };

  switchView('pos');
  setOrderMode('delivery');
  posState.cart = [line('برغر', 500, 2)];
  renderCart();
  await frame();
  amounts('cart', document.getElementById('pos-cart-panel') || document.getElementById('view-pos'));
  composed('cart line', document.querySelector('.pos-cart-price'));

  switchView('cash');
  await frame();
  amounts('cash screen', document.getElementById('view-cash'));

  const receiptOrder = { ...db.orders[0], items: [{ ...line('برغر', 50, 2), addons: [{ id: 'a_1', name: 'جبن', price: 10 }] }] };
  openCashierPrintModal('', '', customerReceiptHtml(receiptOrder));
  await frame();
  const receipt = document.querySelector('#print-tickets-preview .customer-receipt');
  amounts('receipt', receipt);
  composed('receipt line', receipt.querySelector('.mb-1\\\\.5 > div > span'));
  closePrintModal();

  // Kitchen tickets of a station named in Latin letters and of one named in
  // Arabic, for an order whose id is as long as a real one beside the time.
  const ticketOrder = { ...db.orders[0], id: 'ORD-3f2a9c1e-8b4d-4e6f-a1b2-c3d4e5f6a7b8', date: '2026-03-01T16:56:00',
    items: [line('Espresso', 300, 1), line('عصير برتقال', 200, 1)] };
  const stations = [{ id: 'pr_grill', name: 'Grill', station: 'Hot kitchen' }, { id: 'pr_juice', name: 'العصائر', station: 'قسم المشروبات' }];
  for (const station of stations) {
    openCashierPrintModal('', '', kitchenTicketHtml(ticketOrder, station, ticketOrder.items));
    await frame();
    const ticket = document.querySelector('#print-tickets-preview .kitchen-ticket');
    const [head, orderRow, , ticketLines] = ticket.children;
    const headBox = head.getBoundingClientRect();
    for (const row of [head.children[1], head.children[2]]) {
      composed('ticket station', row, 'centred', { within: { left: headBox.left, right: headBox.right } });
    }
    composed('ticket time', orderRow.lastElementChild, 'one line');
    for (const ticketLine of ticketLines.querySelectorAll(':scope > div > div:first-child')) composed('ticket line', ticketLine);
    closePrintModal();
  }

  showShiftReport('sh_old');
  await frame();
  const report = document.querySelector('#print-tickets-preview .shift-report');
  amounts('shift report', report);
  composed('shift report line', report.querySelector('.report-order .ps-3 .report-row span'));
  closePrintModal();

  switchView('orders');
  await frame();
  await frame();
  amounts('orders log', document.getElementById('view-orders'));
  composed('orders log line', document.querySelector('.order-card .py-1\\\\.5 span'));
  applyAppLanguage('ar');
  return found;
}`;

const span = (glyphs) => ({ left: Math.min(...glyphs.map((g) => g.left)), right: Math.max(...glyphs.map((g) => g.right)) });
const centre = (glyphs) => { const box = span(glyphs); return (box.left + box.right) / 2; };
const SIGN = /^[-+\u2212]$/;
// Two glyphs are against each other when the gap between them is under this many pixels (no space between).
const TOUCHING = 2;

// What is wrong with one drawn amount: its label must follow the number in
// the reading order (left of it in Arabic, right of it otherwise), its digits
// run left to right, and a sign stands against the left of the number, as the
// locale writes a negative amount, in every language.
function amountProblems({ where, text, glyphs }, rtl, label) {
  const labelLength = label.length;
  if (glyphs.length <= labelLength) return [`${where}: ${JSON.stringify(text)} is not drawn`];
  const labelGlyphs = glyphs.slice(-labelLength);
  const head = glyphs.slice(0, -labelLength);
  const sign = SIGN.test(head[0].ch) ? head[0] : null;
  const number = sign ? head.slice(1) : head;
  const problems = [];
  const say = (what) => problems.push(`${where}: ${JSON.stringify(text)} ${what}`);
  for (let i = 1; i < number.length; i += 1) {
    if (number[i].left < number[i - 1].left) say('has its digits out of order');
  }
  const numberBox = span(number);
  if (sign && !((sign.left + sign.right) / 2 < numberBox.left && Math.abs(numberBox.left - sign.right) < TOUCHING)) {
    say(`has its sign away from the left of the number (sign ${sign.left}-${sign.right}, number ${numberBox.left}-${numberBox.right})`);
  }
  const labelBox = span(labelGlyphs);
  const whole = span(head);
  if (rtl ? labelBox.right > whole.left : labelBox.left < whole.right) say(`has its label on the wrong side (${rtl ? 'rtl' : 'ltr'})`);
  return problems;
}

// A composed line ("500 د.ج × 2 = 1000 د.ج", "2 × برغر") reads in the page's
// direction: its pieces, split at "×" and "=", stand in logical order from
// the left in a left-to-right page and from the right in Arabic.
function lineProblems({ where, text, glyphs }, rtl) {
  const pieces = [[]];
  for (const glyph of glyphs) {
    if (glyph.ch === '×' || glyph.ch === '=') pieces.push([glyph], []);
    else pieces.at(-1).push(glyph);
  }
  const centres = pieces.filter((piece) => piece.length).map(centre);
  const ordered = centres.every((x, i) => i === 0 || (rtl ? x < centres[i - 1] : x > centres[i - 1]));
  return centres.length > 2 && ordered ? [] : [`${where}: ${JSON.stringify(text)} does not read ${rtl ? 'right to left' : 'left to right'}`];
}

// A centred text stands in the middle of its box whatever its script.
function centredProblems({ where, text, glyphs, within }) {
  const middle = (within.left + within.right) / 2;
  return glyphs.length && Math.abs(centre(glyphs) - middle) < TOUCHING ? [] : [`${where}: ${JSON.stringify(text)} is not centred`];
}

// A short text that never breaks: all its glyphs on one line.
function oneLineProblems({ where, text, glyphs }) {
  return glyphs.length && glyphs.every((glyph) => Math.abs(glyph.top - glyphs[0].top) < 1) ? [] : [`${where}: ${JSON.stringify(text)} breaks over lines`];
}

const CHECKS = { amount: amountProblems, line: lineProblems, centred: centredProblems, 'one line': oneLineProblems };

// Every problem of the scene's drawing in one language; also checks that the
// scene found what it was built to show.
export function drawnProblems(found, language, label) {
  const rtl = language === 'ar';
  const problems = [];
  for (const item of found) problems.push(...CHECKS[item.kind](item, rtl, label));
  for (const where of ['ticket station', 'ticket time', 'ticket line']) {
    if (!found.some((item) => item.where === where)) problems.push(`${where}: not drawn`);
  }
  const signed = found.filter((item) => item.kind === 'amount' && /[-+\u2212]/.test(item.text));
  for (const where of ['cart', 'cash screen', 'receipt', 'shift report', 'orders log']) {
    if (!signed.some((item) => item.where === where)) problems.push(`${where}: no signed amount drawn`);
  }
  return problems;
}
