// interim: removed at merge
// Minimal stand-ins for point-of-sale functions built on another branch.
function cartItemUnitPrice(item) {
  const price = Number(item && item.price);
  const addons = item && Array.isArray(item.addons) ? item.addons : [];
  return (Number.isNaN(price) ? 0 : price)
    + addons.reduce((sum, addon) => sum + (Number.isNaN(Number(addon && addon.price)) ? 0 : Number(addon.price)), 0);
}

function cartItemTotal(item) {
  const qty = Number(item && item.qty);
  return cartItemUnitPrice(item) * (Number.isNaN(qty) ? 0 : qty);
}

var posState = { selectedCategory: 'all', mode: 'takeaway', selectedTableId: null, selectedDriverId: '',
  selectedZoneId: '', customerPhone: '', customerAddress: '', cart: [] };

function getZone(id) {
  return (Array.isArray(db.zones) ? db.zones : []).find((zone) => zone && zone.id === id) || null;
}

function currentDeliveryFee() {
  const zone = getZone(posState.selectedZoneId);
  const fee = zone ? Number(zone.fee) : Number(db.settings && db.settings.defaultDeliveryFee);
  return Number.isFinite(fee) && fee > 0 ? fee : 0;
}
