// Local database service: answers one JSON request line on stdin with one
// JSON response line on stdout, keeping the whole application state in SQLite.
// stdout carries response lines only; every log line goes to stderr.
import { isUtf8 } from 'node:buffer';
import fs from 'node:fs';
import path from 'node:path';
import process from 'node:process';
import Database from 'better-sqlite3';

const DATABASE_PATH = '/api/database';
const SAVE_OPERATIONS = new Set(['save', 'setup', 'import', 'reset']);
// The host waits without a time-out, so a second process on the same file
// may hold the lock for a while before we give up with a "busy" answer.
const BUSY_TIMEOUT_MS = 15000;
// Caps the leftover WAL file after a checkpoint that could not reset it at once.
const JOURNAL_SIZE_LIMIT = 64 * 1024 * 1024;
// The page's state nests about eight levels deep. Far deeper values could be
// stored but not handed back (serialising them overflows the stack), so a
// body nested deeper than this is refused.
const MAX_BODY_DEPTH = 100;
// How long an exit waits for the last answers to leave through the pipe.
const OUTPUT_DRAIN_MS = 30000;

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
  tooDeep: 'بيانات التطبيق متداخلة بعمق يتجاوز الحد المسموح به.',
  badNumber: 'بيانات التطبيق تحتوي عدداً خارج النطاق المسموح به.',
  openFailed: 'تعذر فتح قاعدة البيانات المحلية: ',
  noDatabasePath: 'لم يُحدَّد مسار ملف قاعدة البيانات',
  readOnly: 'ملف قاعدة البيانات أو مجلده للقراءة فقط',
  cannotOpen: 'تعذر الوصول إلى ملف قاعدة البيانات أو مجلده',
  newerSchema: 'أنشأ هذا الملفَ إصدارٌ أحدث من البرنامج',
  damaged: 'ملف قاعدة البيانات تالف',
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

class NewerSchemaError extends Error {}

function isPlainObject(value) {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function isValidState(value) {
  return isPlainObject(value) && Array.isArray(value.products) && Array.isArray(value.users);
}

// A lone surrogate escape (half of an emoji cut by the page's own slicing)
// parses in JavaScript but is refused by every strict JSON reader on the way
// back, so it is stored as U+FFFD. Escaped backslashes are matched first, so
// an escaped backslash followed by the letters "ud800" is left alone.
const SURROGATE_ESCAPE =
  /\\(?:\\|u[dD][89abAB][0-9a-fA-F]{2}(?:\\u[dD][c-fC-F][0-9a-fA-F]{2})?|u[dD][c-fC-F][0-9a-fA-F]{2})/g;

function withoutLoneSurrogates(text) {
  if (!text.isWellFormed()) text = text.toWellFormed();
  if (text.indexOf('\\u') === -1) return text;
  return text.replace(SURROGATE_ESCAPE, (escape) => (escape.length === 6 ? '\\ufffd' : escape));
}

// Walks JSON text once, without recursion, and names what could not be
// handed back as it came: nesting past `maxDepth`, or a number outside the
// range of a double (JSON.parse would turn it into Infinity, stored as null).
// Strings are skipped with indexOf, so long picture texts cost little.
function inspectJsonText(text, maxDepth) {
  let depth = 0;
  for (let i = 0; i < text.length; ) {
    const c = text.charCodeAt(i);
    if (c === 0x22) {
      let end = text.indexOf('"', i + 1);
      while (end !== -1) {
        let slashes = 0;
        while (text.charCodeAt(end - 1 - slashes) === 0x5c) slashes += 1;
        if (slashes % 2 === 0) break;
        end = text.indexOf('"', end + 1);
      }
      if (end === -1) return null;
      i = end + 1;
    } else if (c === 0x7b || c === 0x5b) {
      depth += 1;
      if (depth > maxDepth) return TEXT.tooDeep;
      i += 1;
    } else if (c === 0x7d || c === 0x5d) {
      depth -= 1;
      i += 1;
    } else if (c === 0x2d || (c >= 0x30 && c <= 0x39)) {
      let end = i + 1;
      let exponent = false;
      for (; end < text.length; end += 1) {
        const d = text.charCodeAt(end);
        if (d === 0x65 || d === 0x45) exponent = true;
        else if (!((d >= 0x30 && d <= 0x39) || d === 0x2e || d === 0x2b || d === 0x2d)) break;
      }
      if ((exponent || end - i > 300) && Math.abs(Number(text.slice(i, end))) === Infinity) return TEXT.badNumber;
      i = end;
    } else {
      i += 1;
    }
  }
  return null;
}

// A body the service can store and hand back, or a refusal.
function checkedBody(body) {
  if (typeof body !== 'string') throw new RequestError(400, TEXT.badBody);
  const text = withoutLoneSurrogates(body);
  const problem = inspectJsonText(text, MAX_BODY_DEPTH);
  if (problem) throw new RequestError(400, problem);
  return text;
}

// A value nested past `maxDepth` cut to null, without recursion; true when anything was cut.
function cutDeepValues(root, maxDepth) {
  let cut = false;
  const stack = [[root, 1]];
  while (stack.length > 0) {
    const [value, depth] = stack.pop();
    for (const key of Object.keys(value)) {
      const child = value[key];
      if (typeof child !== 'object' || child === null) continue;
      if (depth >= maxDepth) {
        value[key] = null;
        cut = true;
      } else {
        stack.push([child, depth + 1]);
      }
    }
  }
  return cut;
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
      throw new NewerSchemaError(`database schema version ${version} is newer than this service (${MIGRATIONS.length})`);
    }
    for (let step = version; step < MIGRATIONS.length; step += 1) MIGRATIONS[step](db);
    if (version !== MIGRATIONS.length) {
      db.pragma(`user_version = ${MIGRATIONS.length}`);
      log(`schema migrated from version ${version} to ${MIGRATIONS.length}`);
    }
  }).immediate();
}

// A text stored as the page sent it may carry line breaks between its values;
// the answer is one line, so such a text is serialised again.
function fitsOneLine(text) {
  return text.indexOf('\n') === -1 && text.indexOf('\r') === -1;
}

function createStore(db) {
  const selectState = db.prepare('SELECT data FROM app_state WHERE id = 1').pluck();
  const upsertState = db.prepare(
    'INSERT INTO app_state (id, data) VALUES (1, ?) ON CONFLICT (id) DO UPDATE SET data = excluded.data',
  );
  // The last stored text known to come back as it went in: the text this
  // service wrote, or one it has read and checked. Equal text is handed back
  // without being parsed and serialised again.
  let checkedText = null;
  const read = () => {
    const text = selectState.get();
    return text === undefined ? null : parseStoredState(text).state;
  };
  // The stored state as JSON text, or null when nothing is stored.
  const readText = () => {
    const text = selectState.get();
    if (text === undefined) return null;
    if (text === checkedText) return text;
    const stored = parseStoredState(text);
    if (!stored.asStored || !fitsOneLine(text)) return JSON.stringify(stored.state);
    checkedText = text;
    return text;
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
    readText,
    write: (text) => {
      checkedText = null;
      write.immediate(text);
      if (fitsOneLine(text)) checkedText = text;
    },
    createIfEmpty: (seed) => createIfEmpty.immediate(seed),
  };
}

// States stored before the body checks existed may hold what cannot be
// handed back; they load repaired (and are stored so at the next save)
// rather than lock the restaurant out.
// `asStored` says the text itself can be handed back: nothing to repair, and
// no number that JSON.parse would turn into Infinity.
function parseStoredState(text) {
  const clean = withoutLoneSurrogates(text);
  if (clean !== text) log('a stored text held a lone surrogate; it loads as U+FFFD');
  const state = JSON.parse(clean);
  const problem = inspectJsonText(clean, MAX_BODY_DEPTH - 1);
  if (problem === TEXT.tooDeep && cutDeepValues(state, MAX_BODY_DEPTH - 1)) {
    log(`the stored state nested deeper than ${MAX_BODY_DEPTH - 1} levels; the deeper values load as null`);
  }
  return { state, asStored: clean === text && problem === null };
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
    // Handed back as text: the answer is {"data":<state>} without serialising the state again.
    const text = store.readText();
    return { status: 200, bodyText: `{"data":${text ?? 'null'}}` };
  }
  if (method === 'POST') {
    const payload = parseBody(checkedBody(body));
    if (!isPlainObject(payload) || payload.initialize !== true) {
      throw new RequestError(400, TEXT.badInitialize);
    }
    if (!isValidState(payload.data)) throw new RequestError(400, TEXT.badState);
    const result = store.createIfEmpty(withClientDataFlag(payload.data, false));
    return { status: 200, body: result };
  }
  if (method === 'PUT') {
    const text = checkedBody(body);
    const split = splitPageSave(text);
    const payload = split ? split.payload : parseBody(text);
    if (!isPlainObject(payload) || !isValidState(payload.data)) {
      throw new RequestError(400, TEXT.badState);
    }
    const { operation } = payload;
    if (typeof operation !== 'string' || !SAVE_OPERATIONS.has(operation)) {
      throw new RequestError(400, TEXT.badOperation);
    }
    const reset = operation === 'reset';
    // checkedBody has already made the text well formed; the state is cut from it at ASCII marks.
    const storedAsSent = split && !reset && !Object.hasOwn(payload.data, 'clearClientData');
    store.write(storedAsSent ? split.text : JSON.stringify(withClientDataFlag(payload.data, reset)));
    return { status: 200, body: { success: true } };
  }
  throw new RequestError(405, TEXT.badMethod);
}

function internalFailureText(error, method) {
  const code = typeof error?.code === 'string' ? error.code : '';
  if (code.startsWith('SQLITE_BUSY') || code.startsWith('SQLITE_LOCKED')) return TEXT.busy;
  if (code.startsWith('SQLITE_FULL')) return TEXT.diskFull;
  const failed = method === 'GET' ? TEXT.readFailed : TEXT.writeFailed;
  // A file or folder made read-only after start-up: say so, then the system's words.
  if (code.startsWith('SQLITE_READONLY')) return `${failed.replace(/\.$/, '')}: ${TEXT.readOnly} (${error.message})`;
  return failed;
}

function isWritable(file) {
  try {
    fs.accessSync(file, fs.constants.W_OK);
    return true;
  } catch (error) {
    return error?.code === 'ENOENT';
  }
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

function answerText(response) {
  try {
    if (typeof response.bodyText === 'string') return `{"status":${response.status},"body":${response.bodyText}}`;
    return JSON.stringify(response);
  } catch (error) {
    log(`an answer could not be written: ${error?.message ?? error}`);
    return JSON.stringify({ status: 500, body: { error: TEXT.readFailed } });
  }
}

// The Arabic cause of a database that cannot be opened, then the system's own text.
function openFailureText(error, file) {
  const code = typeof error?.code === 'string' ? error.code : '';
  let cause = TEXT.cannotOpen;
  if (error instanceof NewerSchemaError) cause = TEXT.newerSchema;
  else if (code.startsWith('SQLITE_READONLY') || !isWritable(file) || !isWritable(path.dirname(file))) cause = TEXT.readOnly;
  else if (code.startsWith('SQLITE_FULL') || error?.code === 'ENOSPC') cause = TEXT.diskFull.replace(/\.$/, '');
  else if (code.startsWith('SQLITE_CORRUPT') || code.startsWith('SQLITE_NOTADB')) cause = TEXT.damaged;
  return `${TEXT.openFailed}${cause} (${error?.message ?? error})`;
}

function main() {
  // The state holds the users' PINs: the database and its journals are the user's alone.
  process.umask(0o077);

  let closed = false;
  let exitCode = 0;
  // Exits once every answer written so far has left through the pipe:
  // process.exit alone drops what the pipe could not take yet.
  const exitAfterOutput = () => {
    const timer = setTimeout(() => process.exit(exitCode), OUTPUT_DRAIN_MS);
    process.stdout.write('', () => {
      clearTimeout(timer);
      process.exit(exitCode);
    });
  };

  // Answers are written in request order; a failed start answers every
  // request with its cause instead of leaving the host a closed pipe.
  let answer = null;
  let closeDatabase = () => {};
  const file = process.env.SORVEL_SQLITE_PATH;
  try {
    if (!file) {
      const error = new Error('SORVEL_SQLITE_PATH is not set; it must hold the path of the SQLite database file');
      error.text = `${TEXT.openFailed}${TEXT.noDatabasePath}`;
      throw error;
    }
    const db = openDatabase(file);
    const store = createStore(db);
    answer = (lineBytes) => answerLine(store, lineBytes);
    closeDatabase = () => db.close();
    log(`ready on ${file}`);
  } catch (error) {
    const text = error.text ?? openFailureText(error, file);
    log(file ? `cannot open database ${file}: ${error?.message ?? error}` : error.message);
    exitCode = 1;
    answer = () => ({ status: 503, body: { error: text } });
  }

  const shutdown = (reason, code = exitCode) => {
    if (closed) return;
    closed = true;
    exitCode = code;
    process.stdin.pause();
    try {
      closeDatabase();
    } catch (error) {
      log(`closing the database failed: ${error?.message ?? error}`);
      exitCode = 1;
    }
    log(`stopped (${reason})`);
    exitAfterOutput();
  };

  // Chunks are kept as they arrive and joined once a line is complete, so a
  // long line costs its length and a split UTF-8 character is rejoined intact.
  let pending = [];
  const handleLine = (lineBytes) => {
    if (!closed) process.stdout.write(`${answerText(answer(lineBytes))}\n`);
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
    // No answer can leave any more, so there is nothing to wait for.
    if (closed) process.exit(1);
    shutdown('output error', 1);
  });
  process.on('SIGTERM', () => shutdown('SIGTERM'));
}

main();
