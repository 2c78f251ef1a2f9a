// Local database service: answers one JSON request line on stdin with one
// JSON response line on stdout, keeping the whole application state in SQLite.
// stdout carries response lines only; every log line goes to stderr.
import { isUtf8 } from 'node:buffer';
import process from 'node:process';
import Database from 'better-sqlite3';

const DATABASE_PATH = '/api/database';
const SAVE_OPERATIONS = new Set(['save', 'setup', 'import', 'reset']);
// The host waits without a time-out, so a second process on the same file
// may hold the lock for a while before we give up with a "busy" answer.
const BUSY_TIMEOUT_MS = 15000;
// Caps the leftover WAL file after a checkpoint that could not reset it at once.
const JOURNAL_SIZE_LIMIT = 64 * 1024 * 1024;

const TEXT = {
  badEncoding: 'الطلب المحلي ليس نصاً صالحاً بترميز UTF-8.',
  badLine: 'الطلب المحلي ليس نص JSON صالحاً.',
  badRequest: 'بنية الطلب المحلي غير صالحة.',
  notFound: 'المسار المطلوب غير موجود.',
  badMethod: 'طريقة الطلب غير مدعومة لهذا المسار.',
  badBody: 'نص الطلب مفقود أو ليس JSON صالحاً.',
  badInitialize: 'طلب إنشاء قاعدة البيانات غير صالح.',
  badState: 'بيانات التطبيق غير صالحة: يجب أن تحتوي قائمة المنتجات وقائمة المستخدمين.',
  badOperation: 'عملية الحفظ غير معروفة.',
  readFailed: 'تعذر قراءة قاعدة البيانات المحلية.',
  writeFailed: 'تعذر حفظ البيانات في قاعدة البيانات المحلية.',
  busy: 'قاعدة البيانات مشغولة بعملية أخرى؛ أعد المحاولة بعد قليل.',
  diskFull: 'لا توجد مساحة كافية على القرص لحفظ البيانات.',
};

// Ordered schema changes; user_version counts how many have been applied.
// Append new steps at the end, never edit an applied one.
const MIGRATIONS = [
  (db) => {
    // One row, replaced in place: a save costs the size of the state only.
    db.exec(`CREATE TABLE app_state (
      id INTEGER PRIMARY KEY CHECK (id = 1),
      data TEXT NOT NULL
    ) STRICT`);
  },
];

function log(message) {
  process.stderr.write(`${new Date().toISOString()} sidecar: ${message}\n`);
}

class RequestError extends Error {
  constructor(status, text) {
    super(text);
    this.status = status;
  }
}

function isPlainObject(value) {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function isValidState(value) {
  return isPlainObject(value) && Array.isArray(value.products) && Array.isArray(value.users);
}

function openDatabase(file) {
  const db = new Database(file, { timeout: BUSY_TIMEOUT_MS });
  const mode = db.pragma('journal_mode = WAL', { simple: true });
  if (mode !== 'wal') log(`journal mode is ${mode}, not wal`);
  db.pragma('synchronous = FULL');
  db.pragma(`journal_size_limit = ${JOURNAL_SIZE_LIMIT}`);
  migrate(db);
  return db;
}

function migrate(db) {
  // IMMEDIATE: two processes starting together must not both migrate.
  db.transaction(() => {
    const version = db.pragma('user_version', { simple: true });
    if (version > MIGRATIONS.length) {
      throw new Error(`database schema version ${version} is newer than this service (${MIGRATIONS.length})`);
    }
    for (let step = version; step < MIGRATIONS.length; step += 1) MIGRATIONS[step](db);
    if (version !== MIGRATIONS.length) {
      db.pragma(`user_version = ${MIGRATIONS.length}`);
      log(`schema migrated from version ${version} to ${MIGRATIONS.length}`);
    }
  }).immediate();
}

function createStore(db) {
  const selectState = db.prepare('SELECT data FROM app_state WHERE id = 1').pluck();
  const upsertState = db.prepare(
    'INSERT INTO app_state (id, data) VALUES (1, ?) ON CONFLICT (id) DO UPDATE SET data = excluded.data',
  );
  const read = () => {
    const text = selectState.get();
    return text === undefined ? null : JSON.parse(text);
  };
  const write = db.transaction((text) => {
    upsertState.run(text);
  });
  const createIfEmpty = db.transaction((seed) => {
    const stored = read();
    if (stored !== null) return { data: stored, created: false };
    upsertState.run(JSON.stringify(seed));
    return { data: seed, created: true };
  });
  return {
    read,
    write: (text) => write.immediate(text),
    createIfEmpty: (seed) => createIfEmpty.immediate(seed),
  };
}

// The page writes a save as {"data":<state>,"operation":"<name>"}. A body of
// exactly that form is split, and its state text, once it parses alone, can be
// stored as it came instead of serialising tens of megabytes again.
const PAGE_SAVE_PREFIX = '{"data":';

function splitPageSave(body) {
  if (typeof body !== 'string' || !body.startsWith(PAGE_SAVE_PREFIX)) return null;
  for (const operation of SAVE_OPERATIONS) {
    const suffix = `,"operation":"${operation}"}`;
    if (!body.endsWith(suffix)) continue;
    const text = body.slice(PAGE_SAVE_PREFIX.length, body.length - suffix.length);
    try {
      return { text, payload: { data: JSON.parse(text), operation } };
    } catch {
      return null;
    }
  }
  return null;
}

function parseBody(body) {
  if (typeof body !== 'string') throw new RequestError(400, TEXT.badBody);
  try {
    return JSON.parse(body);
  } catch {
    throw new RequestError(400, TEXT.badBody);
  }
}

// Only this service decides clearClientData: a reset raises it, and every
// other write drops whatever the page or an imported file carried.
function withClientDataFlag(state, raise) {
  delete state.clearClientData;
  if (raise) state.clearClientData = true;
  return state;
}

function handleRequest(store, request) {
  if (!isPlainObject(request)) throw new RequestError(400, TEXT.badRequest);
  const { path, method } = request;
  const body = request.body ?? null;
  if (typeof path !== 'string' || typeof method !== 'string' || (body !== null && typeof body !== 'string')) {
    throw new RequestError(400, TEXT.badRequest);
  }
  if (path !== DATABASE_PATH) throw new RequestError(404, TEXT.notFound);

  if (method === 'GET') {
    return { status: 200, body: { data: store.read() } };
  }
  if (method === 'POST') {
    const payload = parseBody(body);
    if (!isPlainObject(payload) || payload.initialize !== true) {
      throw new RequestError(400, TEXT.badInitialize);
    }
    if (!isValidState(payload.data)) throw new RequestError(400, TEXT.badState);
    const result = store.createIfEmpty(withClientDataFlag(payload.data, false));
    return { status: 200, body: result };
  }
  if (method === 'PUT') {
    const split = splitPageSave(body);
    const payload = split ? split.payload : parseBody(body);
    if (!isPlainObject(payload) || !isValidState(payload.data)) {
      throw new RequestError(400, TEXT.badState);
    }
    const { operation } = payload;
    if (typeof operation !== 'string' || !SAVE_OPERATIONS.has(operation)) {
      throw new RequestError(400, TEXT.badOperation);
    }
    const reset = operation === 'reset';
    const storedAsSent = split && !reset && !Object.hasOwn(payload.data, 'clearClientData') && split.text.isWellFormed();
    store.write(storedAsSent ? split.text : JSON.stringify(withClientDataFlag(payload.data, reset)));
    return { status: 200, body: { success: true } };
  }
  throw new RequestError(405, TEXT.badMethod);
}

function internalFailureText(error, method) {
  const code = typeof error?.code === 'string' ? error.code : '';
  if (code.startsWith('SQLITE_BUSY') || code.startsWith('SQLITE_LOCKED')) return TEXT.busy;
  if (code.startsWith('SQLITE_FULL')) return TEXT.diskFull;
  return method === 'GET' ? TEXT.readFailed : TEXT.writeFailed;
}

function answerLine(store, lineBytes) {
  let end = lineBytes.length;
  if (end > 0 && lineBytes[end - 1] === 0x0d) end -= 1;
  const bytes = lineBytes.subarray(0, end);
  if (!isUtf8(bytes)) {
    log('refused a request line that is not valid UTF-8');
    return { status: 400, body: { error: TEXT.badEncoding } };
  }
  let request;
  try {
    request = JSON.parse(bytes.toString('utf8'));
  } catch {
    log('refused a request line that is not JSON');
    return { status: 400, body: { error: TEXT.badLine } };
  }
  try {
    return handleRequest(store, request);
  } catch (error) {
    if (error instanceof RequestError) {
      log(`refused ${describe(request)}: ${error.status}`);
      return { status: error.status, body: { error: error.message } };
    }
    // Never log the request itself: the state holds users' PINs.
    log(`request failed: ${error?.code ?? ''} ${error?.message ?? error}`);
    return { status: 500, body: { error: internalFailureText(error, request?.method) } };
  }
}

// A short tag for the log; request texts are cut so a stray body cannot flood it.
function describe(request) {
  const text = (value) => (typeof value === 'string' ? JSON.stringify(value.slice(0, 60)) : typeof value);
  return isPlainObject(request) ? `${text(request.method)} ${text(request.path)}` : 'request';
}

function respond(response) {
  // Pipes to stdout are written synchronously on Linux, so the line is out
  // before the next request is handled or the process exits.
  process.stdout.write(`${JSON.stringify(response)}\n`);
}

function main() {
  const file = process.env.SORVEL_SQLITE_PATH;
  if (!file) {
    log('SORVEL_SQLITE_PATH is not set; it must hold the path of the SQLite database file');
    process.exit(1);
  }

  let db;
  try {
    db = openDatabase(file);
  } catch (error) {
    log(`cannot open database ${file}: ${error?.message ?? error}`);
    process.exit(1);
  }
  const store = createStore(db);
  log(`ready on ${file}`);

  let closed = false;
  const shutdown = (reason, code = 0) => {
    if (closed) return;
    closed = true;
    process.stdin.pause();
    try {
      db.close();
    } catch (error) {
      log(`closing the database failed: ${error?.message ?? error}`);
      code = 1;
    }
    log(`stopped (${reason})`);
    process.exit(code);
  };

  // Chunks are kept as they arrive and joined once a line is complete, so a
  // long line costs its length and a split UTF-8 character is rejoined intact.
  let pending = [];
  const handleLine = (lineBytes) => {
    if (!closed) respond(answerLine(store, lineBytes));
  };

  process.stdin.on('data', (chunk) => {
    let start = 0;
    let newline = chunk.indexOf(0x0a, start);
    while (newline !== -1) {
      pending.push(chunk.subarray(start, newline));
      const line = pending.length === 1 ? pending[0] : Buffer.concat(pending);
      pending = [];
      handleLine(line);
      start = newline + 1;
      newline = chunk.indexOf(0x0a, start);
    }
    if (start < chunk.length) pending.push(chunk.subarray(start));
  });
  process.stdin.on('end', () => {
    // A last request without its line feed still gets its answer.
    if (pending.length > 0) {
      const line = Buffer.concat(pending);
      pending = [];
      if (line.length > 0) handleLine(line);
    }
    shutdown('end of input');
  });
  process.stdin.on('error', (error) => {
    log(`reading input failed: ${error.message}`);
    shutdown('input error', 1);
  });
  process.stdout.on('error', (error) => {
    log(`writing output failed: ${error.message}`);
    shutdown('output error', 1);
  });
  process.on('SIGTERM', () => shutdown('SIGTERM'));
}

main();
