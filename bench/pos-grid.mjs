// Drawing the point of sale's product grid with a large catalogue: 500
// products, each with its own picture, in 12 categories. Measures, in
// Chromium against the browser-mode server, the time from the call to the
// next painted frame for opening the screen, switching category, typing in
// the search field and adding to the cart, and the longest main-thread task.
// Run by hand after the build: node bench/pos-grid.mjs [rounds]
import zlib from 'node:zlib';
import { startServer, launchBrowser, openPage, seedState, signIn } from '../tests/e2e/harness.mjs';

const PRODUCTS = 500;
const CATEGORIES = 12;
const SIDE = 96;
const ROUNDS = Number(process.argv[2] || 5);

// A distinct PNG of noise per product (about 37,000 characters as a data URL).
function noisePng(seed) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buffer) => {
    let c = 0xffffffff;
    for (const byte of buffer) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([length, body, sum]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(SIDE, 0);
  header.writeUInt32BE(SIDE, 4);
  header[8] = 8;
  header[9] = 2;
  let state = seed * 2654435761 >>> 0;
  const rows = [];
  for (let y = 0; y < SIDE; y += 1) {
    const row = Buffer.alloc(1 + SIDE * 3);
    for (let i = 1; i < row.length; i += 1) {
      state = (state * 1103515245 + 12345) >>> 0;
      row[i] = state >>> 24;
    }
    rows.push(row);
  }
  const png = Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(Buffer.concat(rows))), chunk('IEND', Buffer.alloc(0))]);
  return 'data:image/png;base64,' + png.toString('base64');
}

const categories = Array.from({ length: CATEGORIES }, (_, i) => ({ id: `cat_${i}`, name: `فئة ${i}`, icon: 'fa-burger' }));
const products = Array.from({ length: PRODUCTS }, (_, i) => ({
  id: `p_${i}`, name: `منتج رقم ${i}`, categoryId: `cat_${i % CATEGORIES}`, printerId: '', price: 100 + i, cost: 50,
  stock: i % 7 === 0 ? 0 : 5 + (i % 30), trackStock: i % 11 !== 0, image: noisePng(i + 1), addonIds: [],
}));
const seed = seedState({ categories, products });
console.log(`state: ${(JSON.stringify(seed).length / 1e6).toFixed(1)} MB, ${PRODUCTS} products with pictures`);

const server = await startServer({ seed });
const browser = await launchBrowser();
try {
  const { page } = await openPage(browser, server);
  await signIn(page, 'المدير', '1234');
  await page.waitForSelector('#main-app:not(.hidden)');
  const figures = await page.evaluate(async (rounds) => {
    const painted = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    let longest = 0;
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) longest = Math.max(longest, entry.duration);
    }).observe({ type: 'longtask', buffered: false });
    const timed = async (action) => {
      const start = performance.now();
      action();
      await painted();
      return performance.now() - start;
    };
    const results = { open: [], category: [], all: [], search: [], add: [] };
    for (let round = 0; round < rounds; round += 1) {
      switchView('dashboard');
      await painted();
      results.open.push(await timed(() => switchView('pos')));
      results.category.push(await timed(() => selectPosCategory(`cat_${round % 12}`)));
      results.all.push(await timed(() => selectPosCategory('all')));
      const search = document.getElementById('pos-search');
      search.value = 'رقم 4';
      results.search.push(await timed(() => search.dispatchEvent(new Event('input'))));
      search.value = '';
      search.dispatchEvent(new Event('input'));
      results.add.push(await timed(() => addToCart('p_1')));
    }
    return { results, longest, tiles: document.querySelectorAll('#pos-products-grid .pos-product-tile').length };
  }, ROUNDS);
  const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
  console.log(`tiles drawn: ${figures.tiles}`);
  for (const [name, list] of Object.entries(figures.results)) {
    console.log(`${name.padEnd(9)} median ${median(list).toFixed(1)} ms  max ${Math.max(...list).toFixed(1)} ms  (${ROUNDS} rounds)`);
  }
  console.log(`longest main-thread task: ${figures.longest.toFixed(1)} ms`);
} finally {
  await browser.close();
  await server.stop();
}
