// Cost of whole-state saves (PUT) and loads (GET) through the database
// service's line protocol, side by side with bare better-sqlite3 on the same
// bytes and settings: a write plus one JSON.parse of the state for a save, a
// read for a load. A save is also written in 1 MB pieces at about the pace the
// host and the browser-mode server pass a body on, timed from its last byte to
// its answer. Run by hand: node bench/service-save.mjs [order counts...]
import { rmSync } from 'node:fs';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { Database, makeTempDir, requestLine } from '../tests/service/service-process.mjs';
import { startService } from './service-client.mjs';
import { IMAGE_BYTES, PRODUCT_COUNT, YEAR_OF_ORDERS, generateState, median } from './realistic-state.mjs';

// About 200 MB/s, the pace of a body coming over the page transport or Chromium's upload.
const PIECE_BYTES = 1024 * 1024;
const PIECE_EVERY_MS = 5;

const ORDER_COUNTS = process.argv.length > 2 ? process.argv.slice(2).map(Number) : [1000, 10000, YEAR_OF_ORDERS];

// Each save changes one order, so no two writes carry the same bytes. The text
// is made before the clock starts and dropped after, keeping the heap small.
function nextText(state, i) {
  state.orders[i % state.orders.length].total += 1;
  return JSON.stringify(state);
}

async function viaService(dir, state, rounds) {
  const service = startService(path.join(dir, 'service.sqlite'));
  const put = [];
  const get = [];
  let lineBytes = 0;
  const timed = async (line, times) => {
    const started = performance.now();
    service.write(line);
    const { at, line: answer } = await service.next();
    times.push(at - started);
    const response = JSON.parse(answer.toString('utf8'));
    if (response.status !== 200) throw new Error(`refused: ${JSON.stringify(response).slice(0, 300)}`);
    return response;
  };
  for (let i = 0; i < rounds; i += 1) {
    // Encoded up front: the host hands the service bytes it already holds.
    const line = Buffer.from(requestLine('PUT', `{"data":${nextText(state, i)},"operation":"save"}`));
    lineBytes = line.length;
    await timed(line, put);
    const loaded = await timed(Buffer.from(requestLine('GET')), get);
    if (loaded.body.data.orders.length !== state.orders.length) throw new Error('state not read back');
  }
  await service.endInput();
  return { put: median(put), get: median(get), lineBytes };
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Each piece is handed on no sooner than its time; the clock starts once the
// pipe has taken the last one.
async function viaServicePaced(dir, state, rounds) {
  const service = startService(path.join(dir, 'paced.sqlite'));
  const afterLastByte = [];
  for (let i = 0; i < rounds; i += 1) {
    const line = Buffer.from(requestLine('PUT', `{"data":${nextText(state, i)},"operation":"save"}`));
    const answered = service.next();
    let lastTaken = 0;
    for (let at = 0; at < line.length; at += PIECE_BYTES) {
      const started = performance.now();
      await new Promise((resolve) => service.write(line.subarray(at, at + PIECE_BYTES), resolve));
      lastTaken = performance.now();
      if (lastTaken - started < PIECE_EVERY_MS) await pause(PIECE_EVERY_MS - (lastTaken - started));
    }
    const { at, line: answer } = await answered;
    if (JSON.parse(answer.toString('utf8')).status !== 200) throw new Error('paced save refused');
    afterLastByte.push(at - lastTaken);
  }
  await service.endInput();
  return median(afterLastByte);
}

function bare(dir, state, rounds) {
  const db = new Database(path.join(dir, 'bare.sqlite'));
  db.pragma('journal_mode = WAL');
  db.pragma('synchronous = FULL');
  db.exec('CREATE TABLE app_state (id INTEGER PRIMARY KEY CHECK (id = 1), data TEXT NOT NULL) STRICT');
  const upsert = db.prepare('INSERT INTO app_state (id, data) VALUES (1, ?) ON CONFLICT (id) DO UPDATE SET data = excluded.data');
  const select = db.prepare('SELECT data FROM app_state WHERE id = 1').pluck();
  const write = [];
  const parse = [];
  const read = [];
  const stringify = [];
  let stateBytes = 0;
  for (let i = 0; i < rounds; i += 1) {
    let started = performance.now();
    const text = nextText(state, i);
    stringify.push(performance.now() - started);
    stateBytes = Buffer.byteLength(text);
    started = performance.now();
    upsert.run(text);
    write.push(performance.now() - started);
    started = performance.now();
    JSON.parse(text);
    parse.push(performance.now() - started);
    started = performance.now();
    select.get();
    read.push(performance.now() - started);
  }
  db.close();
  return { write: median(write), parse: median(parse), read: median(read), stringify: median(stringify), stateBytes };
}

const rows = [];
for (const orderCount of ORDER_COUNTS) {
  const rounds = orderCount >= 10000 ? 5 : 11;
  const state = generateState(orderCount);
  const dir = makeTempDir(null);
  try {
    const service = await viaService(dir, state, rounds);
    const paced = await viaServicePaced(dir, state, rounds);
    const direct = bare(dir, state, rounds);
    const ms = (value) => Math.round(value);
    rows.push({
      orders: orderCount,
      'state MB': +(direct.stateBytes / 1e6).toFixed(1),
      'stringify ms': ms(direct.stringify),
      'PUT ms': ms(service.put),
      'write+parse ms': ms(direct.write + direct.parse),
      'PUT ratio': +(service.put / (direct.write + direct.parse)).toFixed(2),
      'paced PUT, last byte ms': ms(paced),
      'GET ms': ms(service.get),
      'read ms': ms(direct.read),
      'GET ratio': +(service.get / direct.read).toFixed(2),
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
console.log(`service over its line protocol against bare better-sqlite3; medians; ${PRODUCT_COUNT} products with ` +
  `${IMAGE_BYTES / 1024} KB pictures; node ${process.version}`);
console.log('goals: PUT ratio <= 1.5 (bare write + one JSON.parse), GET ratio <= 1.2 (bare read)');
console.table(rows);
