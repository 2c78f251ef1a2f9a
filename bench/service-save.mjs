// Cost of one whole-state save through the database service's line protocol,
// against a bare better-sqlite3 write of the same bytes with the same settings.
// Run by hand: node bench/service-save.mjs
import { randomUUID } from 'node:crypto';
import { rmSync } from 'node:fs';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { Database, ServiceProcess, makeTempDir, requestLine, saveBody } from '../tests/service/service-process.mjs';

const ORDER_COUNTS = [1000, 10000, 36000];
const PRODUCT_COUNT = 200;
const IMAGE_BYTES = 40 * 1024;

function generateState(orderCount) {
  const image = `data:image/webp;base64,${'UklGRiQAAABXRUJQVlA4'.repeat(Math.ceil(IMAGE_BYTES / 20)).slice(0, IMAGE_BYTES)}`;
  const products = Array.from({ length: PRODUCT_COUNT }, (_, i) => ({
    id: `p_${randomUUID()}`, name: `منتج رقم ${i}`, categoryId: `cat_${i % 12}`, printerId: 'pr_cashier',
    price: 300 + i, cost: 150 + i, stock: 50, trackStock: true, image, addonIds: ['a_1', 'a_2'],
  }));
  const orders = Array.from({ length: orderCount }, (_, i) => {
    const product = products[i % PRODUCT_COUNT];
    const items = [1, 2].map((qty) => ({
      productId: product.id, name: product.name, price: product.price, cost: product.cost, qty,
      printerId: 'pr_cashier', note: i % 5 === 0 ? 'بدون بصل' : '', addons: [{ id: 'a_1', name: 'جبن إضافي', price: 50 }],
    }));
    const subtotal = items.reduce((sum, item) => sum + (item.price + 50) * item.qty, 0);
    return {
      id: `ORD-${randomUUID()}`, shiftId: `sh_${Math.floor(i / 200)}`, date: new Date(1.7e12 + i * 60000).toISOString(),
      mode: 'takeaway', status: 'paid', items, subtotal, deliveryFee: 0, totalCost: 450, total: subtotal,
      createdBy: 'المدير', driverId: null, zoneId: null, customerPhone: '', customerAddress: '',
    };
  });
  return {
    setupPending: false,
    settings: { storeName: 'مطعم الذواقة', currency: 'د.ج', language: 'ar', defaultDeliveryFee: 200 },
    users: [{ id: 'u1', name: 'المدير', role: 'admin', pin: '1234', active: true }],
    printers: [{ id: 'pr_cashier', name: 'الكاشير', station: 'cashier', systemPrinter: '' }],
    categories: [], products, addons: [], tables: [], drivers: [], currentShift: null, pastShifts: [], orders,
  };
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

async function viaService(dir, lines) {
  const service = new ServiceProcess(null, path.join(dir, 'service.sqlite'));
  const times = [];
  for (const line of lines) {
    const started = performance.now();
    service.write(line);
    const response = await service.next();
    times.push(performance.now() - started);
    if (response.status !== 200) throw new Error(`save refused: ${JSON.stringify(response)}`);
  }
  await service.endInput();
  return times;
}

function bare(dir, texts) {
  const db = new Database(path.join(dir, 'bare.sqlite'));
  db.pragma('journal_mode = WAL');
  db.pragma('synchronous = FULL');
  db.exec('CREATE TABLE app_state (id INTEGER PRIMARY KEY CHECK (id = 1), data TEXT NOT NULL) STRICT');
  const upsert = db.prepare('INSERT INTO app_state (id, data) VALUES (1, ?) ON CONFLICT (id) DO UPDATE SET data = excluded.data');
  const times = texts.map((text) => {
    const started = performance.now();
    upsert.run(text);
    return performance.now() - started;
  });
  db.close();
  return times;
}

const rows = [];
for (const orderCount of ORDER_COUNTS) {
  const saves = orderCount >= 10000 ? 8 : 15;
  const state = generateState(orderCount);
  const texts = [];
  const lines = [];
  for (let i = 0; i < saves; i += 1) {
    state.orders[i % orderCount].total += 1;
    texts.push(JSON.stringify(state));
    // Encoded up front: the host hands the service bytes it already holds.
    lines.push(Buffer.from(requestLine('PUT', saveBody(state))));
  }
  const dir = makeTempDir(null);
  try {
    const service = median(await viaService(dir, lines));
    const direct = median(bare(dir, texts));
    rows.push({
      orders: orderCount,
      'state MB': +(texts[0].length / 1e6).toFixed(1),
      'line MB': +(lines[0].length / 1e6).toFixed(1),
      saves,
      'service ms/save': +service.toFixed(1),
      'bare ms/write': +direct.toFixed(1),
      ratio: +(service / direct).toFixed(2),
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
console.log(`median of each run; ${PRODUCT_COUNT} products with ${IMAGE_BYTES / 1024} KB images; node ${process.version}`);
console.table(rows);
