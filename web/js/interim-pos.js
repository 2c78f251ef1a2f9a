// interim: removed at merge
// Stand-ins for the catalogue's picture and category-icon helpers, so the
// point of sale runs on its own.

const DEFAULT_PRODUCT_IMAGE = '/images/product-default.svg';
const PRODUCT_IMAGE_PATTERN = /^data:image\/(png|jpeg|webp);base64,/i;
const CATEGORY_ICON_CLASSES = ['fa-utensils', 'fa-pizza-slice', 'fa-burger', 'fa-hotdog', 'fa-bowl-food', 'fa-plate-wheat',
  'fa-drumstick-bite', 'fa-fish', 'fa-ice-cream', 'fa-cookie', 'fa-bottle-water', 'fa-glass-water', 'fa-mug-hot',
  'fa-carrot', 'fa-cheese', 'fa-apple-whole'];

function productImageSource(product) {
  const image = product ? product.image : undefined;
  return typeof image === 'string' && PRODUCT_IMAGE_PATTERN.test(image) ? image : DEFAULT_PRODUCT_IMAGE;
}

function productImageMarkup(product, className) {
  const alt = product && product.name ? product.name : 'صورة المنتج';
  return `<img src="${escapeAttr(productImageSource(product))}" alt="${escapeAttr(alt)}" data-no-translate class="${escapeAttr(className || '')}" `
    + `loading="lazy" onerror="this.onerror=null; this.src=${jsArg(DEFAULT_PRODUCT_IMAGE)}">`;
}

function categoryIconClass(icon) {
  const value = icon === 'fa-burrito' ? 'fa-drumstick-bite' : icon;
  return CATEGORY_ICON_CLASSES.includes(value) ? value : CATEGORY_ICON_CLASSES[0];
}
