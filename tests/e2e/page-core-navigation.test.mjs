// Navigation by role, the navigation cards, and the stock notifications with
// the header badge.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { useSharedPage, toastTexts, clearToasts, visibleView } from './page-core-support.mjs';

const REFUSAL = 'عذراً، هذه الشاشة مخصصة للمدير فقط';
const ADMIN_VIEWS = ['dashboard', 'cash', 'inventory', 'purchases', 'delivery', 'stats', 'users', 'receipt', 'settings'];
const ALL_LABELS = ['لوحة التحكم', 'نقطة البيع', 'الطاولات', 'الطلبات', 'الصندوق', 'المنتجات والمخزون', 'المشتريات',
  'التوصيل', 'الإحصائيات', 'المستخدمون', 'تخصيص الإيصال', 'الإعدادات والطابعات', 'عن البرنامج'];

const shared = useSharedPage();
let page;

beforeEach(async () => {
  ({ page } = shared);
  await page.evaluate(() => {
    closeModal();
    document.getElementById('toast-container').innerHTML = '';
    document.getElementById('login-screen').classList.add('hidden');
    document.getElementById('main-app').classList.remove('hidden');
  });
});

function signInAs(id) {
  return page.evaluate((userId) => { currentUser = userId ? db.users.find((u) => u.id === userId) : null; }, id);
}

function cardsOf(markup) {
  return page.evaluate((html) => {
    const box = document.createElement('div');
    box.innerHTML = html;
    return [...box.querySelectorAll('button.dashboard-shortcut')].map((b) => ({
      label: b.querySelector('span.block').textContent,
      ringed: b.classList.contains('ring-2'),
      pill: b.querySelector('span.absolute') ? b.querySelector('span.absolute').textContent : null,
    }));
  }, markup);
}

test('a waiter is refused every administrator screen and keeps the screen on show', async () => {
  await signInAs('u2');
  await page.evaluate(() => switchView('pos'));
  for (const view of ADMIN_VIEWS) {
    await clearToasts(page);
    await page.evaluate((name) => switchView(name), view);
    assert.deepEqual(await toastTexts(page), [REFUSAL], view);
    assert.deepEqual(await visibleView(page), ['view-pos'], view);
    assert.equal(await page.evaluate(() => currentViewName), 'pos', view);
  }
  // The refusal leaves an open dialog alone; the quick navigation still rings the point of sale.
  await page.evaluate(() => { openQuickNav(); switchView('cash'); });
  assert.equal(await page.evaluate(() => isModalOpen()), true);
  const ringed = (await cardsOf(await page.evaluate(() => document.getElementById('modal-content').innerHTML))).filter((c) => c.ringed);
  assert.deepEqual(ringed.map((c) => c.label), ['نقطة البيع']);

  for (const view of ['tables', 'orders', 'about', 'pos']) {
    await page.evaluate((name) => switchView(name), view);
    assert.deepEqual(await visibleView(page), [`view-${view}`], view);
  }
  assert.equal(await page.evaluate(() => isModalOpen()), false, 'an accepted switch closes the dialog');
});

test('the cards follow the role, ring the screen on show and count occupied tables', async () => {
  await signInAs('u1');
  await page.evaluate(() => { db.tables = []; switchView('orders'); });
  let cards = await cardsOf(await page.evaluate(() => navCardsHtml(false)));
  assert.deepEqual(cards.map((c) => c.label), ALL_LABELS);
  assert.deepEqual(cards.filter((c) => c.ringed).map((c) => c.label), ['الطلبات']);
  assert.ok(cards.every((c) => c.pill === null));
  assert.deepEqual((await cardsOf(await page.evaluate(() => navCardsHtml(true)))).map((c) => c.label), ALL_LABELS.slice(1));

  await page.evaluate(() => {
    db.tables = ['occupied', 'free', 'occupied', 'occupied'].map((status, i) => ({ id: `t_${i}`, name: `${i}`, seats: 4, status, currentOrderId: null }));
  });
  cards = await cardsOf(await page.evaluate(() => navCardsHtml(true)));
  assert.deepEqual(cards.filter((c) => c.pill !== null).map((c) => [c.label, c.pill]), [['الطاولات', '3']]);

  await signInAs('u2');
  assert.deepEqual((await cardsOf(await page.evaluate(() => navCardsHtml(false)))).map((c) => c.label),
    ['نقطة البيع', 'الطاولات', 'الطلبات', 'عن البرنامج']);

  // The quick-navigation dialog holds the same cards; a card switches and closes it.
  await page.evaluate(() => openQuickNav());
  assert.equal(await page.locator('#modal-content button.dashboard-shortcut').count(), 4);
  await page.click('#modal-content button.dashboard-shortcut:has-text("الطلبات")');
  assert.deepEqual(await visibleView(page), ['view-orders']);
  assert.equal(await page.evaluate(() => isModalOpen()), false);
  await page.evaluate(() => { db.tables = []; });
});

test('home leads to the landing screen of the role', async () => {
  for (const [user, view] of [['u1', 'view-dashboard'], ['u2', 'view-pos'], [null, 'view-pos']]) {
    await signInAs(user);
    await page.evaluate(() => switchView('about'));
    await page.evaluate(() => goHome());
    assert.deepEqual(await visibleView(page), [view], String(user));
  }
});

test('stock notifications: tracked products at or below the limit, out of stock first', async () => {
  await signInAs('u1');
  const notifications = await page.evaluate(() => {
    db.products = [
      { id: 'a', name: 'A', stock: 5 },
      { id: 'b', name: 'B', stock: 0, trackStock: true },
      { id: 'c', name: 'C', stock: 11 },
      { id: 'd', name: 'D', stock: -2 },
      { id: 'e', name: 'E', stock: 0, trackStock: false },
      { id: 'f', name: 'F', stock: 10 },
    ];
    return getNotifications();
  });
  assert.deepEqual(notifications, [
    { level: 'error', icon: 'fa-circle-xmark', title: 'نفد المخزون: B', text: 'الكمية المتوفرة 0، لا يمكن بيع هذا المنتج حالياً', order: 0, name: 'B', stock: 0 },
    { level: 'error', icon: 'fa-circle-xmark', title: 'نفد المخزون: D', text: 'الكمية المتوفرة -2، لا يمكن بيع هذا المنتج حالياً', order: 0, name: 'D', stock: -2 },
    { level: 'warning', icon: 'fa-triangle-exclamation', title: 'مخزون منخفض: A', text: 'المتبقي 5 فقط', order: 1, name: 'A', stock: 5 },
    { level: 'warning', icon: 'fa-triangle-exclamation', title: 'مخزون منخفض: F', text: 'المتبقي 10 فقط', order: 1, name: 'F', stock: 10 },
  ]);

  await page.evaluate(() => openNotifications());
  const dialog = () => page.evaluate(() => {
    const content = document.getElementById('modal-content');
    return {
      title: content.querySelector('h3').textContent,
      entries: [...content.querySelectorAll('p.font-bold.text-white')].map((p) => p.textContent),
      manage: Boolean([...content.querySelectorAll('button')].find((b) => b.textContent.includes('إدارة المخزون'))),
      empty: content.textContent.includes('لا توجد إشعارات، كل شيء على ما يرام'),
    };
  });
  assert.deepEqual(await dialog(), {
    title: 'الإشعارات (4)', entries: ['نفد المخزون: B', 'نفد المخزون: D', 'مخزون منخفض: A', 'مخزون منخفض: F'], manage: true, empty: false,
  });
  await page.click('#modal-content button:has-text("إدارة المخزون")');
  assert.deepEqual(await visibleView(page), ['view-inventory']);
  assert.equal(await page.evaluate(() => isModalOpen()), false);

  await signInAs('u2');
  await page.evaluate(() => openNotifications());
  assert.equal((await dialog()).manage, false);
  await page.evaluate(() => { db.products = []; openNotifications(); });
  assert.deepEqual(await dialog(), { title: 'الإشعارات', entries: [], manage: false, empty: true });
});

test('the header badge shows the count, 99+ above 99, and hides at 0', async () => {
  for (const [count, shown, hidden] of [[0, null, true], [10, '10', false], [11, '11', false], [99, '99', false], [100, '99+', false]]) {
    const badge = await page.evaluate((n) => {
      db.products = Array.from({ length: n }, (_, i) => ({ id: `p${i}`, name: `P${i}`, stock: i % 2 }));
      updateNotificationBadge();
      const element = document.getElementById('notif-badge');
      return { text: element.textContent, hidden: element.classList.contains('hidden'), visible: element.checkVisibility() };
    }, count);
    if (shown !== null) assert.equal(badge.text, shown, String(count));
    assert.equal(badge.hidden, hidden, String(count));
    assert.equal(badge.visible, !hidden, String(count));
  }
  await page.evaluate(() => { db.products = []; updateNotificationBadge(); });
});

test('the modal closes on its backdrop only, and on any accepted screen switch', async () => {
  await signInAs('u1');
  await page.evaluate(() => openModal('<button id="inside" type="button">x</button>'));
  await page.click('#inside');
  assert.equal(await page.evaluate(() => isModalOpen()), true, 'a click inside keeps it open');
  await page.mouse.click(5, 5);
  assert.equal(await page.evaluate(() => isModalOpen()), false, 'a click on the backdrop closes it');

  await page.evaluate(() => { switchView('orders'); openModal('<p>x</p>'); switchView('orders'); });
  assert.equal(await page.evaluate(() => isModalOpen()), false, 'the screen already on show is redrawn and the modal closed');
});
