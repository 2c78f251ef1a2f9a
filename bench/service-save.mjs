// Cost of one whole-state save through the database service's line protocol,
// against a bare better-sqlite3 write of the same bytes with the same settings.
// Run by hand: node bench/service-save.mjs
import { randomUUID } from 'node:crypto';
import { rmSync } from 'node:fs';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { Database, ServiceProcess, makeTempDir, requestLine } from '../tests/service/service-process.mjs';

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

// Each save changes one order, so no two writes carry the same bytes. The text
// is made before the clock starts and dropped after, keeping the heap small.
function nextText(state, i) {
  state.orders[i % state.orders.length].total += 1;
  return JSON.stringify(state);
}

async function viaService(dir, state, saves) {
  const service = new ServiceProcess(null, path.join(dir, 'service.sqlite'));
  const times = [];
  let lineBytes = 0;
  for (let i = 0; i < saves; i += 1) {
    // Encoded up front: the host hands the service bytes it already holds.
    const line = Buffer.from(requestLine('PUT', `{"data":${nextText(state, i)},"operation":"save"}`));
    lineBytes = line.length;
    const started = performance.now();
    service.write(line);
    const response = await service.next();
    times.push(performance.now() - started);
    if (response.status !== 200) throw new Error(`save refused: ${JSON.stringify(response)}`);
  }
  await service.endInput();
  return { ms: median(times), lineBytes };
}

function bare(dir, state, saves) {
  const db = new Database(path.join(dir, 'bare.sqlite'));
  db.pragma('journal_mode = WAL');
  db.pragma('synchronous = FULL');
  db.exec('CREATE TABLE app_state (id INTEGER PRIMARY KEY CHECK (id = 1), data TEXT NOT NULL) STRICT');
  const upsert = db.prepare('INSERT INTO app_state (id, data) VALUES (1, ?) ON CONFLICT (id) DO UPDATE SET data = excluded.data');
  const times = [];
  let stateBytes = 0;
  for (let i = 0; i < saves; i += 1) {
    const text = nextText(state, i);
    stateBytes = Buffer.byteLength(text);
    const started = performance.now();
    upsert.run(text);
    times.push(performance.now() - started);
  }
  db.close();
  return { ms: median(times), stateBytes };
}

const rows = [];
for (const orderCount of ORDER_COUNTS) {
  const saves = orderCount >= 10000 ? 8 : 15;
  const state = generateState(orderCount);
  const dir = makeTempDir(null);
  try {
    const service = await viaService(dir, state, saves);
    const direct = bare(dir, state, saves);
    rows.push({
      orders: orderCount,
      'state MB': +(direct.stateBytes / 1e6).toFixed(1),
      'line MB': +(service.lineBytes / 1e6).toFixed(1),
      saves,
      'service ms/save': +service.ms.toFixed(1),
      'bare ms/write': +direct.ms.toFixed(1),
      ratio: +(service.ms / direct.ms).toFixed(2),
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
console.log(`median of each run; ${PRODUCT_COUNT} products with ${IMAGE_BYTES / 1024} KB images; node ${process.version}`);
console.table(rows);
