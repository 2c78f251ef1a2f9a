// Navigation between screens, the navigation cards and stock notifications.

const LOW_STOCK_THRESHOLD = 10;

const NAV_ITEMS = [
  { view: 'dashboard', label: 'لوحة التحكم', icon: 'fa-chart-line', color: 'text-amber-400', admin: true },
  { view: 'pos', label: 'نقطة البيع', icon: 'fa-cash-register', color: 'text-amber-400' },
  { view: 'tables', label: 'الطاولات', icon: 'fa-utensils', color: 'text-emerald-400', badge: true },
  { view: 'orders', label: 'الطلبات', icon: 'fa-receipt', color: 'text-violet-400' },
  { view: 'cash', label: 'الصندوق', icon: 'fa-vault', color: 'text-rose-400', admin: true },
  { view: 'inventory', label: 'المنتجات والمخزون', icon: 'fa-boxes-stacked', color: 'text-sky-400', admin: true },
  { view: 'purchases', label: 'المشتريات', icon: 'fa-file-invoice', color: 'text-emerald-400', admin: true },
  { view: 'delivery', label: 'التوصيل', icon: 'fa-motorcycle', color: 'text-orange-400', admin: true },
  { view: 'stats', label: 'الإحصائيات', icon: 'fa-chart-pie', color: 'text-teal-400', admin: true },
  { view: 'users', label: 'المستخدمون', icon: 'fa-users-gear', color: 'text-pink-400', admin: true },
  { view: 'receipt', label: 'تخصيص الإيصال', icon: 'fa-file-invoice', color: 'text-lime-400', admin: true },
  { view: 'settings', label: 'الإعدادات والطابعات', icon: 'fa-sliders', color: 'text-slate-300', admin: true },
  { view: 'about', label: 'عن البرنامج', icon: 'fa-circle-info', color: 'text-cyan-400' },
];

const ADMIN_VIEW_NAMES = NAV_ITEMS.filter((item) => item.admin).map((item) => item.view);
const ADMIN_ONLY_TEXT = 'عذراً، هذه الشاشة مخصصة للمدير فقط';

var currentViewName = null;

function isAdminRole(role) {
  return role === 'admin';
}

function isAdminUser() {
  return Boolean(currentUser) && isAdminRole(currentUser.role);
}

// The redraw functions of each screen, by name, in call order. Screens are
// built in their own files; a function that is not there yet is skipped.
const VIEW_RENDERER_NAMES = {
  dashboard: ['renderDashboard'],
  pos: ['renderPosCategories', 'renderPosProducts', 'renderOrderModeDetails', 'renderCart'],
  tables: ['renderTablesGrid'],
  orders: ['renderOrdersList'],
  cash: ['renderCashView'],
  inventory: ['renderInventoryView'],
  purchases: ['renderPurchases'],
  delivery: ['renderDeliveryView'],
  stats: ['renderStats'],
  users: ['renderUsersView'],
  receipt: ['renderReceiptSettings'],
  settings: ['renderSettingsView'],
};

function viewRenderers(viewName) {
  const names = Object.hasOwn(VIEW_RENDERER_NAMES, viewName) ? VIEW_RENDERER_NAMES[viewName] : [];
  // Page-wide function declarations are properties of the window.
  return names.map((name) => (typeof window[name] === 'function' ? window[name] : null));
}

function switchView(viewName) {
  if (currentUser && !isAdminUser() && ADMIN_VIEW_NAMES.includes(viewName)) {
    showToast(ADMIN_ONLY_TEXT, 'error');
    return;
  }
  currentViewName = viewName;
  document.querySelectorAll('.view-section').forEach((section) => section.classList.add('hidden'));
  const section = document.getElementById('view-' + viewName);
  if (section) section.classList.remove('hidden');
  if (isModalOpen()) closeModal();
  for (const render of viewRenderers(viewName)) if (render) render();
  if (section) localizeSubtree(section);
}

function goHome() {
  switchView(isAdminUser() ? 'dashboard' : 'pos');
}

function navCardsHtml(excludeDashboard) {
  const admin = isAdminUser();
  const tables = Array.isArray(db.tables) ? db.tables : [];
  const occupied = tables.filter((table) => table && table.status === 'occupied').length;
  return NAV_ITEMS
    .filter((item) => (admin || !item.admin) && !(excludeDashboard && item.view === 'dashboard'))
    .map((item) => {
      const ring = item.view === currentViewName ? ' ring-2 ring-amber-500' : '';
      const badge = item.badge && occupied > 0
        ? `<span class="absolute top-2 left-2 px-1.5 py-0.5 text-[10px] font-black rounded-full bg-rose-500 text-white">${occupied}</span>`
        : '';
      return `<button type="button" onclick="switchView(${jsArg(item.view)})" class="dashboard-shortcut touch-btn relative rounded-2xl p-4 flex flex-col items-center justify-center text-center${ring}">`
        + `<i class="fa-solid ${item.icon} ${item.color} text-lg"></i>`
        + `<span class="block text-xs font-bold text-white mt-3">${item.label}</span>${badge}</button>`;
    })
    .join('');
}

function openQuickNav() {
  openModal(modalHeaderHtml('fa-compass text-amber-400', 'التنقل السريع')
    + `<div class="grid grid-cols-2 sm:grid-cols-3 gap-3">${navCardsHtml(false)}</div>`);
}

function getNotifications() {
  const products = Array.isArray(db.products) ? db.products : [];
  const notifications = [];
  for (const product of products) {
    if (!product || typeof product !== 'object' || !tracksStock(product)) continue;
    if (product.stock <= 0) {
      notifications.push({
        level: 'error',
        icon: 'fa-circle-xmark',
        title: 'نفد المخزون: ' + product.name,
        text: 'الكمية المتوفرة ' + product.stock + '، لا يمكن بيع هذا المنتج حالياً',
        order: 0,
        name: product.name,
        stock: product.stock,
      });
    } else if (product.stock <= LOW_STOCK_THRESHOLD) {
      notifications.push({
        level: 'warning',
        icon: 'fa-triangle-exclamation',
        title: 'مخزون منخفض: ' + product.name,
        text: 'المتبقي ' + product.stock + ' فقط',
        order: 1,
        name: product.name,
        stock: product.stock,
      });
    }
  }
  // Array sort is stable: catalogue order is kept within each level.
  return notifications.sort((a, b) => a.order - b.order);
}

function updateNotificationBadge() {
  const badge = document.getElementById('notif-badge');
  if (!badge) return;
  const count = getNotifications().length;
  badge.textContent = count > 99 ? '99+' : String(count);
  badge.classList.toggle('hidden', count === 0);
  badge.classList.toggle('flex', count !== 0);
}

const NOTIFICATION_LEVEL_CLASSES = {
  error: 'bg-rose-500/10 border-rose-500/30 text-rose-400',
  warning: 'bg-amber-500/10 border-amber-500/30 text-amber-400',
};

// The same texts as an entry's title and text, with the product's name and
// stock marked as user data so that only the words around them are translated.
function notificationTitleHtml(entry) {
  const label = entry.level === 'error' ? 'نفد المخزون:' : 'مخزون منخفض:';
  return `${label} <span data-no-translate>${escapeAttr(entry.name)}</span>`;
}

function notificationTextHtml(entry) {
  const stock = `<span data-no-translate>${escapeAttr(entry.stock)}</span>`;
  return entry.level === 'error'
    ? `الكمية المتوفرة ${stock}، لا يمكن بيع هذا المنتج حالياً`
    : `المتبقي ${stock} فقط`;
}

function openNotifications() {
  const notifications = getNotifications();
  const title = 'الإشعارات' + (notifications.length ? ' (' + notifications.length + ')' : '');
  let body;
  if (notifications.length) {
    const entries = notifications.map((entry) => `<div class="flex items-start gap-3 p-3 rounded-xl border ${NOTIFICATION_LEVEL_CLASSES[entry.level]}">`
      + `<i class="fa-solid ${entry.icon} mt-1"></i><div class="min-w-0">`
      + `<p class="text-sm font-bold text-white">${notificationTitleHtml(entry)}</p>`
      + `<p class="text-xs text-slate-400">${notificationTextHtml(entry)}</p></div></div>`).join('');
    body = `<div class="max-h-[55vh] overflow-y-auto space-y-2">${entries}</div>`;
    if (isAdminUser()) {
      body += `<button type="button" onclick="switchView(${jsArg('inventory')})" class="touch-btn w-full mt-4 py-3 rounded-xl bg-amber-500 text-luxury-950 font-black flex items-center justify-center gap-2">`
        + '<i class="fa-solid fa-boxes-stacked"></i><span>إدارة المخزون</span></button>';
    }
  } else {
    body = '<div class="text-center py-8 text-slate-400"><i class="fa-solid fa-bell-slash text-4xl opacity-40 mb-3"></i>'
      + '<p class="text-sm font-bold">لا توجد إشعارات، كل شيء على ما يرام</p></div>';
  }
  openModal(modalHeaderHtml('fa-bell text-amber-400', title) + body);
}
