// interim: removed at merge
// Stand-ins for functions built on other branches, so these screens can be
// tried before the branches meet.

function getShiftStats() {
  const shift = db.currentShift;
  if (!shift || shift.isOpen !== true) return null;
  let totalSales = 0;
  let ordersCount = 0;
  for (const order of db.orders) {
    if (!order || order.shiftId !== shift.id || order.status !== 'paid') continue;
    totalSales += Number(order.total) || 0;
    ordersCount += 1;
  }
  return { totalSales, ordersCount };
}

function cartItemUnitPrice(item) {
  const addons = Array.isArray(item.addons) ? item.addons : [];
  return (Number(item.price) || 0) + addons.reduce((sum, addon) => sum + (Number(addon && addon.price) || 0), 0);
}

function cartItemTotal(item) {
  return cartItemUnitPrice(item) * (Number(item.qty) || 0);
}

function renderSettingsView() {
  const section = document.getElementById('view-settings');
  if (section) section.innerHTML = `<div class="glass-panel rounded-3xl p-6">${backupColumnHtml()}</div>`;
}
