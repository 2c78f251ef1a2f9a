// Product pictures: the safe-source rule every screen uses to show a stored
// picture, and the preparation of an uploaded file into a small data URL
// (at most 480 pixels a side and 60,000 characters) for the product editor.

const DEFAULT_PRODUCT_IMAGE = '/images/product-default.svg';
const MAX_PRODUCT_IMAGE_FILE_SIZE = 8 * 1024 * 1024;
const MAX_PRODUCT_IMAGE_DATA_URL_LENGTH = 60000;
const MAX_PRODUCT_IMAGE_PIXELS = 40000000;
const PRODUCT_IMAGE_SIDE = 480;
const PRODUCT_IMAGE_FIRST_QUALITY = 0.82;
const PRODUCT_IMAGE_QUALITY_STEP = 0.1;
const PRODUCT_IMAGE_MIN_QUALITY = 0.5;
const PRODUCT_IMAGE_TYPES = ['image/png', 'image/jpeg', 'image/webp'];
const PRODUCT_IMAGE_PENDING_TEXT = 'تم تجهيز الصورة؛ احفظ المنتج لتثبيتها.';
const PRODUCT_IMAGE_DEFAULT_TEXT = 'تُستخدم صورة افتراضية محلية إذا لم تُضف صورة.';
// A whole base64 data URL of a PNG, JPEG or WebP picture and nothing else:
// no link, no script and no markup can pass for a picture.
const SAFE_IMAGE_DATA_URL_PATTERN = /^data:image\/(?:png|jpeg|webp);base64,[A-Za-z0-9+/]*={0,2}$/i;
// The once-only fallback of every product picture; the handler removes
// itself first so a failing default cannot loop.
const PRODUCT_IMAGE_FALLBACK_HANDLER = `this.onerror=null;this.src=${escapeAttr(JSON.stringify(DEFAULT_PRODUCT_IMAGE))}`;

var productImageDraft = '';
// Each opening of the product editor gets a new number; a preparation that
// ends after another opening leaves that editor's picture alone.
var productEditorSession = 0;

// Page-wide check of a picture source for any screen (point of sale, receipts).
function isSafeImageDataUrl(value) {
  return typeof value === 'string' && SAFE_IMAGE_DATA_URL_PATTERN.test(value);
}

function productImageSource(product) {
  const image = product && typeof product === 'object' ? product.image : undefined;
  return isSafeImageDataUrl(image) ? image : DEFAULT_PRODUCT_IMAGE;
}

function productImageMarkup(product, className = '') {
  const name = product && typeof product === 'object' && product.name ? String(product.name) : 'صورة المنتج';
  return `<img src="${escapeAttr(productImageSource(product))}" alt="${escapeAttr(name)}" data-no-translate `
    + `class="${escapeAttr(className)}" loading="lazy" onerror="${PRODUCT_IMAGE_FALLBACK_HANDLER}">`;
}

function updateProductImagePreview() {
  const preview = document.getElementById('prod-image-preview');
  const status = document.getElementById('prod-image-status');
  if (!preview || !status) return;
  preview.onerror = function onPreviewError() {
    this.onerror = null;
    this.src = DEFAULT_PRODUCT_IMAGE;
  };
  preview.src = productImageSource({ image: productImageDraft });
  status.textContent = productImageDraft ? PRODUCT_IMAGE_PENDING_TEXT : PRODUCT_IMAGE_DEFAULT_TEXT;
}

function clearProductImage() {
  productImageDraft = '';
  updateProductImagePreview();
}

// The picture section of the product editor.
function productImageSectionHtml(product) {
  return '<section class="product-editor-section">'
    + productEditorSectionHeadHtml('fa-image', 'is-image', 'صورة المنتج <span class="text-xs font-bold text-slate-400">اختياري</span>', 'أضف صورة واضحة لتمييز المنتج عند البيع')
    + '<div class="product-editor-image-row">'
    + `<img id="prod-image-preview" src="${escapeAttr(productImageSource(product))}" alt="معاينة صورة المنتج" class="product-editor-preview" onerror="${PRODUCT_IMAGE_FALLBACK_HANDLER}">`
    + '<div class="flex-1 min-w-0 space-y-2">'
    + '<p class="text-sm font-bold text-white">معاينة المنتج</p>'
    + `<p id="prod-image-status" class="text-xs text-slate-400">${PRODUCT_IMAGE_DEFAULT_TEXT}</p>`
    + '<div class="flex flex-wrap gap-2">'
    + '<input type="file" id="prod-image-input" class="hidden" accept="image/png,image/jpeg,image/webp" aria-label="اختيار صورة المنتج" onchange="handleProductImageUpload(this)">'
    + '<button type="button" class="product-editor-secondary" onclick="document.getElementById(\'prod-image-input\').click()"><i class="fa-solid fa-upload"></i><span>اختيار صورة</span></button>'
    + '<button type="button" class="product-editor-secondary" onclick="clearProductImage()"><i class="fa-solid fa-rotate-left"></i><span>استخدام الافتراضية</span></button>'
    + '</div></div></div></section>';
}

function decodeImageFile(url) {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error('تعذر فتح ملف الصورة'));
    image.src = url;
  });
}

// Draws the picture on a canvas of at most 480 pixels a side and encodes it,
// lowering the quality until the data URL is small enough.
function encodeProductImage(image) {
  const width = image.naturalWidth;
  const height = image.naturalHeight;
  if (!width || !height || width * height > MAX_PRODUCT_IMAGE_PIXELS) {
    throw new Error('أبعاد الصورة كبيرة جداً؛ اختر صورة أصغر.');
  }
  const scale = Math.min(1, PRODUCT_IMAGE_SIDE / Math.max(width, height));
  const canvas = document.createElement('canvas');
  canvas.width = Math.max(1, Math.round(width * scale));
  canvas.height = Math.max(1, Math.round(height * scale));
  const context = canvas.getContext('2d');
  if (!context) throw new Error('تعذر تجهيز الصورة في هذا المتصفح');
  context.drawImage(image, 0, 0, canvas.width, canvas.height);

  let type = 'image/webp';
  let quality = PRODUCT_IMAGE_FIRST_QUALITY;
  let dataUrl = canvas.toDataURL(type, quality);
  if (!dataUrl.startsWith('data:image/webp;')) {
    // No WebP encoder: JPEG has no transparency, so paint on white first.
    type = 'image/jpeg';
    context.fillStyle = '#ffffff';
    context.fillRect(0, 0, canvas.width, canvas.height);
    context.drawImage(image, 0, 0, canvas.width, canvas.height);
    dataUrl = canvas.toDataURL(type, quality);
  }
  while (dataUrl.length > MAX_PRODUCT_IMAGE_DATA_URL_LENGTH && quality > PRODUCT_IMAGE_MIN_QUALITY) {
    quality = Math.round((quality - PRODUCT_IMAGE_QUALITY_STEP) * 100) / 100;
    dataUrl = canvas.toDataURL(type, quality);
  }
  if (dataUrl.length > MAX_PRODUCT_IMAGE_DATA_URL_LENGTH) throw new Error('الصورة كبيرة بعد الضغط؛ اختر صورة أصغر.');
  if (!isSafeImageDataUrl(dataUrl)) throw new Error('تعذر معالجة الصورة');
  return dataUrl;
}

async function handleProductImageUpload(input) {
  const file = input && input.files ? input.files[0] : null;
  if (!file) return;
  if (!PRODUCT_IMAGE_TYPES.includes(file.type)) {
    input.value = '';
    showToast('اختر صورة بصيغة PNG أو JPG أو WebP', 'warning');
    return;
  }
  if (file.size > MAX_PRODUCT_IMAGE_FILE_SIZE) {
    input.value = '';
    showToast('حجم الصورة يتجاوز 8 ميغابايت', 'warning');
    return;
  }
  const session = productEditorSession;
  let url = null;
  try {
    url = URL.createObjectURL(file);
    const dataUrl = encodeProductImage(await decodeImageFile(url));
    // The editor that asked for this picture was closed and another opened.
    if (session !== productEditorSession) return;
    productImageDraft = dataUrl;
    updateProductImagePreview();
  } catch (error) {
    console.error('تعذر معالجة الصورة:', error);
    if (session === productEditorSession) {
      showToast(escapeAttr(errorMessage(error, 'تعذر معالجة الصورة')), 'error');
    }
  } finally {
    if (url) URL.revokeObjectURL(url);
    input.value = '';
  }
}
