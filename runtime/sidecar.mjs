// Local database service: answers one JSON request line on stdin with one
// JSON response line on stdout, keeping the whole application state in SQLite.
// stdout carries response lines only; every log line goes to stderr.
import { isUtf8 } from 'node:buffer';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import process from 'node:process';
import v8 from 'node:v8';
import vm from 'node:vm';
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
// A number this long or with an exponent may be out of a double's range.
const MAX_PLAIN_NUMBER = 300;
// How long an exit waits for the last answers to leave through the pipe.
const OUTPUT_DRAIN_MS = 30000;
// The largest request body, in UTF-8 bytes as the hosts count it (they refuse
// larger ones before asking): years of orders with pictured products stay
// well below it, and a state of this size can still be parsed and stored.
const MAX_BODY_MEBIBYTES = 256;
const MAX_BODY_BYTES = MAX_BODY_MEBIBYTES * 1024 * 1024;
// A request line carries its body escaped, and a JSON body takes at most two
// bytes of the line for each of its own; a longer line cannot hold a body
// within the ceiling, and its rest is dropped as it arrives.
const MAX_LINE_BYTES = 2 * MAX_BODY_BYTES + 64 * 1024;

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
  tooLarge: `البيانات أكبر من الحد الذي يمكن حفظه (${MAX_BODY_MEBIBYTES} ميغابايت)، ولم يُحفظ شيء.`,
  openFailed: 'تعذر فتح قاعدة البيانات المحلية: ',
  noDatabasePath: 'لم يُحدَّد مسار ملف قاعدة البيانات',
  readOnly: 'ملف قاعدة البيانات أو مجلده للقراءة فقط',
  cannotOpen: 'تعذر الوصول إلى ملف قاعدة البيانات أو مجلده',
  newerSchema: 'أنشأ هذا الملفَ إصدارٌ أحدث من البرنامج',
  damaged: 'ملف قاعدة البيانات تالف',
  fileLost: 'تغيّر ملف قاعدة البيانات من خارج البرنامج أثناء عمله (استُبدل أو حُذف أو اقتُطع)، فتوقف البرنامج عن الحفظ فيه ولم يُحفظ أي تغيير بعدها. صدّر نسخة احتياطية لما يظهر الآن إن أردت الاحتفاظ به، ثم أعد تشغيل البرنامج ليقرأ الملف الموجود على القرص.',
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
      if ((exponent || end - i > MAX_PLAIN_NUMBER) && Math.abs(Number(text.slice(i, end))) === Infinity) return TEXT.badNumber;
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
  // The log is folded into the file after the answer instead (foldLog): a
  // save is durable once its log is synced, and folding a year of orders in
  // before answering took over a third of a changed save's time after its body.
  else db.pragma('wal_autocheckpoint = 0');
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

// The open connection writes to the file it opened, wherever that file is now.
// A database replaced, deleted, cut short or written over at its path while
// the service runs (a restore by hand, a sync tool, an rm, a cp over it), or
// its write-ahead log deleted, would take every later answered save with it,
// and folding the log into a file written over would destroy what was put
// there. So the path must still name the file opened, no shorter than seen
// before (nothing here shrinks it), with the content times seen after the
// last write or fold, and the log beside it must be the one opened: a stat
// each, microseconds beside a save. Once that fails the service gives the
// files up for good: restarting reads what is on disk, and writing the
// page's state over it would undo a restore.
function guardFile(db, file) {
  const statOf = (name) => fs.statSync(name, { throwIfNoEntry: false, bigint: true });
  const sameFile = (a, b) => a !== undefined && a.dev === b.dev && a.ino === b.ino;
  // Modification and change times in nanoseconds: cp keeps the inode and may keep the size.
  const timesOf = (stat) => `${stat.mtimeNs}/${stat.ctimeNs}`;
  // Its journals as opened; none when the journal is not a write-ahead log.
  const journals = ['-wal', '-shm'].map((suffix) => ({ file: file + suffix, opened: statOf(file + suffix) }));
  const wal = journals[0];
  const index = journals[1];
  // Opened once and never closed while the database is open: closing any
  // descriptor of a file drops every lock this process holds on it, SQLite's included.
  const indexFd = index.opened ? fs.openSync(index.file, 'r') : null;
  let marks = logIndexMarks(indexFd);
  const opened = statOf(file);
  let least = opened.size;
  let times = timesOf(opened);
  let lost = false;
  // What became of the files at the path, or null; `cut`: the file opened
  // was changed underneath, so nothing may be written into it.
  const change = (own = false) => {
    // Read before the file's times: a fold's page writes after them then
    // always come with marks that moved since.
    const nowMarks = logIndexMarks(indexFd);
    const now = statOf(file);
    if (now === undefined) return { what: 'deleted' };
    if (!sameFile(now, opened)) return { what: 'replaced by another file' };
    if (now.size < least) return { what: `cut from ${least} to ${now.size} bytes`, cut: true };
    if (wal.opened && !sameFile(statOf(wal.file), wal.opened)) return { what: 'left without its write-ahead log' };
    const nowTimes = timesOf(now);
    // Another connection on the same file (a second copy of the program)
    // writes it only by folding its log, which moves the log index's marks.
    if (!own && nowTimes !== times && !foldedByAnother(marks, nowMarks)) return { what: 'written over in place', cut: true };
    least = now.size;
    times = nowTimes;
    marks = nowMarks;
    return null;
  };
  const giveUp = ({ what, cut }) => {
    lost = true;
    log(`${file} was ${what} while open; every request is refused until the service restarts`);
    try {
      if (!cut) {
        // The log's frames go into the file this connection opened: into the
        // database when only the log went (they are answered saves), else into
        // a file no longer at the path. The log, emptied, cannot be paired
        // with whatever file is at the path now.
        db.pragma('wal_checkpoint(TRUNCATE)');
        return;
      }
      // Nothing is written into a file changed underneath, and this
      // connection's log and index are removed so that they can never be
      // paired with it, nor with what is written there next; but only while
      // they hold this service's writes alone: another connection's log is
      // left to it.
      if (!sameMarks(marks, logIndexMarks(indexFd))) {
        log('the write-ahead log holds another connection\'s writes; it is left in place');
        return;
      }
      for (const journal of journals) {
        if (journal.opened && sameFile(statOf(journal.file), journal.opened)) fs.unlinkSync(journal.file);
      }
    } catch (error) {
      log(`giving up the database files failed: ${error?.message ?? error}`);
    }
  };
  return {
    // Throws the refusal when the file at the path is no longer the one opened.
    check() {
      if (!lost) {
        const changed = change();
        if (changed) giveUp(changed);
      }
      if (lost) throw new RequestError(503, TEXT.fileLost);
    },
    // The same right after this service's own write or fold, which may move
    // the file's times: they are taken as they are now.
    wrote() {
      if (!lost) {
        const changed = change(true);
        if (changed) giveUp(changed);
      }
      if (lost) throw new RequestError(503, TEXT.fileLost);
    },
    get lost() {
      return lost;
    },
  };
}

// The write-ahead log index (the -shm file) begins with a header that every
// commit changes and a checkpoint record (frames folded, frames being folded):
// SQLite's own layout, read so that a fold by another connection is told
// from a file written over. Null without an index.
const LOG_INDEX_HEADER_BYTES = 48;
const LOG_INDEX_BACKFILL_AT = 96;
const LOG_INDEX_BACKFILL_ATTEMPTED_AT = 128;
const LOG_INDEX_READ_BYTES = 136;
const readLogIndexU32 = os.endianness() === 'LE' ? 'readUInt32LE' : 'readUInt32BE';

function logIndexMarks(fd) {
  if (fd === null) return null;
  try {
    const bytes = Buffer.alloc(LOG_INDEX_READ_BYTES);
    if (fs.readSync(fd, bytes, 0, LOG_INDEX_READ_BYTES, 0) < LOG_INDEX_READ_BYTES) return null;
    return {
      header: bytes.subarray(0, LOG_INDEX_HEADER_BYTES),
      backfilled: bytes[readLogIndexU32](LOG_INDEX_BACKFILL_AT),
      attempted: bytes[readLogIndexU32](LOG_INDEX_BACKFILL_ATTEMPTED_AT),
    };
  } catch {
    return null;
  }
}

function sameMarks(a, b) {
  if (a === null || b === null) return a === b;
  return a.header.equals(b.header) && a.backfilled === b.backfilled && a.attempted === b.attempted;
}

// Whether the marks show a commit or fold since `before`, or a fold under
// way now (its pages are written before its record is).
function foldedByAnother(before, now) {
  if (now === null) return false;
  return !sameMarks(before, now) || now.backfilled < now.attempted;
}

// A text stored as the page sent it may carry line breaks between its values;
// the answer is one line, so such a text is serialised again. A string or its bytes.
function fitsOneLine(text) {
  return text.indexOf('\n') === -1 && text.indexOf('\r') === -1;
}

// `guard.check()` runs before the database is touched, and `guard.wrote()`
// after a write, before it is confirmed.
function createStore(db, guard) {
  const selectState = db.prepare('SELECT data FROM app_state WHERE id = 1').pluck();
  // The stored text's own UTF-8 bytes, not decoded into a string.
  const selectBytes = db.prepare('SELECT CAST(data AS BLOB) FROM app_state WHERE id = 1').pluck();
  // Saves arrive as UTF-8 bytes; the cast stores them as the same text.
  const upsertState = db.prepare(
    'INSERT INTO app_state (id, data) VALUES (1, CAST(? AS TEXT)) ON CONFLICT (id) DO UPDATE SET data = excluded.data',
  );
  // Changes whenever another connection commits; our own commits leave it as it is.
  const dataVersion = db.prepare('PRAGMA data_version').pluck();
  // The stored text's bytes while they are known to come back as they went
  // in (written by this service, or read and checked by it), with the data
  // version they belong to. Until another connection writes, a load hands
  // them back without reading or parsing the stored text again.
  let held = null;
  const read = () => {
    const text = selectState.get();
    return text === undefined ? null : parseStoredState(text).state;
  };
  // The stored state as UTF-8 bytes to hand back as they are, or as JSON
  // text when it had to be mended; null when nothing is stored.
  const readForAnswer = () => {
    // Before the held bytes: they must not hide a file that is gone.
    guard.check();
    // Taken before the row: a write between the two only costs a check.
    const version = dataVersion.get();
    if (held !== null && held.version === version) return held.bytes;
    held = null;
    const bytes = selectBytes.get();
    if (bytes === undefined) return null;
    // Checked from its bytes in one pass: decoding and parsing a year of
    // orders only to hand the same bytes back was most of a start-up.
    if (fitsOneLine(bytes) && isUtf8(bytes) && isPlainStoredState(bytes)) {
      held = { version, bytes };
      return bytes;
    }
    const text = bytes.toString('utf8');
    const stored = parseStoredState(text);
    if (!stored.asStored || !fitsOneLine(text)) return JSON.stringify(stored.state);
    if (!isUtf8(bytes)) return text;
    held = { version, bytes };
    return bytes;
  };
  const write = db.transaction((bytes) => {
    // Taken under the write lock, so no other commit falls between it and ours.
    const version = dataVersion.get();
    upsertState.run(bytes);
    return version;
  });
  // Set by a write, cleared by the fold that follows it.
  let unfolded = false;
  const createIfEmpty = db.transaction((seed) => {
    const stored = read();
    if (stored !== null) return { data: stored, created: false };
    held = null;
    upsertState.run(JSON.stringify(seed));
    return { data: seed, created: true };
  });
  return {
    read,
    readForAnswer,
    // `bytes`: the UTF-8 of a well-formed JSON text, kept as they are until the next write.
    write: (bytes) => {
      held = null;
      guard.check();
      const version = write.immediate(bytes);
      unfolded = true;
      guard.wrote();
      if (fitsOneLine(bytes)) held = { version, bytes };
    },
    heldBytes: () => held?.bytes ?? null,
    // Folds what the last writes put in the log into the file, as the
    // automatic checkpoint did after each commit. A reader of another
    // connection may leave part of it for the next fold.
    foldLog: () => {
      if (!unfolded || guard.lost) return;
      unfolded = false;
      try {
        guard.check();
        db.pragma('wal_checkpoint(PASSIVE)');
        // The file has grown and its times moved: what the guard expects follows.
        guard.wrote();
      } catch (error) {
        if (!(error instanceof RequestError)) log(`folding the log into the database failed: ${error?.message ?? error}`);
      }
    },
    createIfEmpty: (seed) => {
      guard.check();
      const result = createIfEmpty.immediate(seed);
      unfolded ||= result.created;
      guard.wrote();
      return result;
    },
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
  // A UTF-16 unit takes at most three UTF-8 bytes: shorter bodies are not measured.
  if (body !== null && body.length * 3 > MAX_BODY_BYTES && Buffer.byteLength(body) > MAX_BODY_BYTES) {
    throw new RequestError(413, TEXT.tooLarge);
  }

  if (method === 'GET') {
    // Handed back as stored: the answer is {"data":<state>} without serialising the state again.
    const stored = store.readForAnswer();
    if (Buffer.isBuffer(stored)) return { status: 200, dataBytes: stored };
    return { status: 200, bodyText: `{"data":${stored ?? 'null'}}` };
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
    // checkedBody has already made the text well formed; the state is cut from it at ASCII marks.
    return saveState(store, payload.data, operation, split ? () => Buffer.from(split.text) : null);
  }
  throw new RequestError(405, TEXT.badMethod);
}

const SAVED = { status: 200, body: { success: true } };

// Stores a checked state; `sentBytes` gives the state's text as the page sent
// it, stored as it is when the service has nothing to change in it.
function saveState(store, state, operation, sentBytes) {
  const reset = operation === 'reset';
  const asSent = sentBytes && !reset && !Object.hasOwn(state, 'clearClientData');
  store.write(asSent ? sentBytes() : Buffer.from(JSON.stringify(withClientDataFlag(state, reset))));
  return SAVED;
}

// The host writes a save as exactly {"body":"<save body>","method":"PUT","path":"/api/database"}.
// A line of that form is read straight from its bytes in one pass, made
// piece by piece while the line arrives: the body literal is unescaped into a
// reused buffer while its state is checked as JSON, so neither the line nor
// the state is decoded or parsed as a whole and the state's bytes are stored
// as they came. Anything this pass does not
// settle by itself (a surrogate escape, nesting past the limit, a number with
// an exponent or a long digit run, an escaped member name in the state, a body
// of another form, text that is not JSON) goes the general way, which gives
// every refusal and repair.
const FAST_LINE_PREFIX = Buffer.from('{"body":"');
const FAST_LINE_SUFFIX = Buffer.from('","method":"PUT","path":"/api/database"}');
const FAST_BODY_PREFIX = Buffer.from('{"data":');
const FAST_BODY_SUFFIXES = [...SAVE_OPERATIONS].map((operation) => [operation, Buffer.from(`,"operation":"${operation}"}`)]);
// The state sits one level inside the body.
const MAX_STATE_DEPTH = MAX_BODY_DEPTH - 1;

// Where the scan of the state stands.
const IN_BODY_PREFIX = -1;
const EXPECT_VALUE = 0;
const EXPECT_VALUE_OR_CLOSE = 1;
const EXPECT_KEY = 2;
const EXPECT_KEY_OR_CLOSE = 3;
const EXPECT_COLON = 4;
const AFTER_VALUE = 5;
const IN_STRING = 6;
const IN_ESCAPE = 7;
const IN_HEX = 8;
const IN_NUMBER = 9;
const IN_LITERAL = 10;
const AFTER_STATE = 11;
// Where a number stands: after '-', after a leading 0, in its digits, after '.', in its fraction.
const NUMBER_SIGN = 0;
const NUMBER_ZERO = 1;
const NUMBER_DIGITS = 2;
const NUMBER_POINT = 3;
const NUMBER_FRACTION = 4;
// What a member name of the state is.
const KEY_OTHER = 0;
const KEY_PRODUCTS = 1;
const KEY_USERS = 2;
const KEY_CLEAR = 3;
const STATE_KEYS = [[KEY_PRODUCTS, Buffer.from('products')], [KEY_USERS, Buffer.from('users')],
  [KEY_CLEAR, Buffer.from('clearClientData')]];
const LITERALS = { 0x74: Buffer.from('true'), 0x66: Buffer.from('false'), 0x6e: Buffer.from('null') };

function hexValue(c) {
  if (c >= 0x30 && c <= 0x39) return c - 0x30;
  if (c >= 0x61 && c <= 0x66) return c - 0x57;
  if (c >= 0x41 && c <= 0x46) return c - 0x37;
  return -1;
}

const isBlank = (c) => c === 0x20 || c === 0x0a || c === 0x0d || c === 0x09;

// Whether bytes[from, to) are blanks only; false when `to` comes before `from`.
function onlyBlanks(bytes, from, to) {
  if (to < from) return false;
  for (let k = from; k < to; k += 1) if (!isBlank(bytes[k])) return false;
  return true;
}

function startsWithBytes(bytes, head) {
  return bytes.length >= head.length && bytes.compare(head, 0, head.length, 0, head.length) === 0;
}

function endsWithBytes(bytes, tail) {
  return bytes.length >= tail.length && bytes.compare(tail, 0, tail.length, bytes.length - tail.length) === 0;
}

function keyKind(bytes, start, end) {
  for (const [kind, name] of STATE_KEYS) {
    if (end - start === name.length && bytes.compare(name, 0, name.length, start, end) === 0) return kind;
  }
  return KEY_OTHER;
}

// Where the scan of a save line stands, its body unescaped so far into
// `target` (at least as long as the line read so far). `raw`: the scan of a
// stored state's own bytes, with no line literal around them; its target is
// those bytes.
function newSaveScan(target, raw = false) {
  return {
    target,
    raw,
    at: raw ? 0 : FAST_LINE_PREFIX.length,
    out: 0,
    stack: new Uint8Array(MAX_STATE_DEPTH + 1),
    depth: 0,
    state: raw ? EXPECT_VALUE : IN_BODY_PREFIX,
    number: NUMBER_SIGN,
    numberLength: 0,
    literal: null,
    literalAt: 0,
    hexLeft: 0,
    hexCode: 0,
    isKey: false,
    keyStart: 0,
    keyEscaped: false,
    key: KEY_OTHER,
    products: false,
    users: false,
    clear: false,
    stateEnd: -1,
  };
}

// Scans `line` on from where `scan` stands: no byte at or past `stop` starts
// a step, and none at or past `end` is read (an escape of the line reads up
// to five bytes past its backslash). False when the line must go the general
// way; the scan is then of no further use.
function scanSaveBytes(scan, line, stop, end) {
  const { target, stack, raw } = scan;
  let { depth, state, number, numberLength, literal, literalAt, hexLeft, hexCode, isKey, keyStart, keyEscaped, key,
    products, users, clear, stateEnd, out } = scan;
  let i = scan.at;
  while (i < stop) {
    if (state === IN_STRING) {
      // Most of a state is the inside of its texts: plain runs are copied whole.
      let j = i;
      for (let b = line[j]; j < stop && b >= 0x20 && b !== 0x22 && b !== 0x5c; b = line[++j]);
      if (raw) {
        // Nothing to copy: the target is the line itself.
      } else if (j - i > 16) {
        line.copy(target, out, i, j);
      } else {
        for (let k = i; k < j; k += 1) target[out + k - i] = line[k];
      }
      out += j - i;
      i = j;
      if (i === stop) break;
    }
    let c = line[i];
    // The line's own string literal.
    if (raw) {
      i += 1;
    } else if (c === 0x5c) {
      if (i + 1 >= end) return false;
      const e = line[i + 1];
      i += 2;
      if (e === 0x22 || e === 0x5c || e === 0x2f) c = e;
      else if (e === 0x6e) c = 0x0a;
      else if (e === 0x72) c = 0x0d;
      else if (e === 0x74) c = 0x09;
      else if (e === 0x62) c = 0x08;
      else if (e === 0x66) c = 0x0c;
      else if (e === 0x75) {
        if (i + 4 > end) return false;
        const h0 = hexValue(line[i]);
        const h1 = hexValue(line[i + 1]);
        const h2 = hexValue(line[i + 2]);
        const h3 = hexValue(line[i + 3]);
        if ((h0 | h1 | h2 | h3) < 0) return false;
        i += 4;
        const code = (h0 << 12) | (h1 << 8) | (h2 << 4) | h3;
        if (code >= 0xd800 && code <= 0xdfff) return false;
        // Lead bytes written here; the last byte goes through the scan below,
        // which treats every byte of a character past ASCII alike.
        if (code >= 0x800) {
          target[out++] = 0xe0 | (code >> 12);
          target[out++] = 0x80 | ((code >> 6) & 0x3f);
          c = 0x80 | (code & 0x3f);
        } else if (code >= 0x80) {
          target[out++] = 0xc0 | (code >> 6);
          c = 0x80 | (code & 0x3f);
        } else {
          c = code;
        }
      } else return false;
    } else if (c < 0x20 || c === 0x22) {
      return false;
    } else {
      i += 1;
    }
    if (raw) out += 1;
    else target[out++] = c;

    // The state as JSON.
    if (state === IN_STRING) {
      if (c === 0x22) {
        if (isKey) {
          if (depth === 1) {
            if (keyEscaped) return false;
            key = keyKind(target, keyStart, out - 1);
          }
          state = EXPECT_COLON;
        } else {
          state = AFTER_VALUE;
        }
      } else if (c === 0x5c) {
        state = IN_ESCAPE;
        keyEscaped = true;
      } else if (c < 0x20) {
        return false;
      }
      continue;
    }
    if (state === IN_NUMBER) {
      if (c >= 0x30 && c <= 0x39) {
        if (number === NUMBER_ZERO) return false;
        if (number === NUMBER_SIGN) number = c === 0x30 ? NUMBER_ZERO : NUMBER_DIGITS;
        else if (number === NUMBER_POINT) number = NUMBER_FRACTION;
        numberLength += 1;
        if (numberLength > MAX_PLAIN_NUMBER) return false;
        continue;
      }
      if (c === 0x2e && (number === NUMBER_ZERO || number === NUMBER_DIGITS)) {
        number = NUMBER_POINT;
        numberLength += 1;
        continue;
      }
      if (number === NUMBER_SIGN || number === NUMBER_POINT) return false;
      // Exponents and anything else after the digits go the general way
      // or end the number.
      if (c === 0x65 || c === 0x45 || c === 0x2b || c === 0x2d) return false;
      state = AFTER_VALUE;
    }
    if (state === IN_ESCAPE) {
      if (c === 0x75) {
        state = IN_HEX;
        hexLeft = 4;
        hexCode = 0;
      } else if (c === 0x22 || c === 0x5c || c === 0x2f || c === 0x62 || c === 0x66 || c === 0x6e || c === 0x72 || c === 0x74) {
        state = IN_STRING;
      } else {
        return false;
      }
      continue;
    }
    if (state === IN_HEX) {
      const h = hexValue(c);
      if (h < 0) return false;
      hexCode = (hexCode << 4) | h;
      hexLeft -= 1;
      if (hexLeft === 0) {
        if (hexCode >= 0xd800 && hexCode <= 0xdfff) return false;
        state = IN_STRING;
      }
      continue;
    }
    if (state === IN_LITERAL) {
      if (c !== literal[literalAt]) return false;
      literalAt += 1;
      if (literalAt === literal.length) state = AFTER_VALUE;
      continue;
    }
    if (state === IN_BODY_PREFIX) {
      // The body's prefix {"data": before the state.
      if (c !== FAST_BODY_PREFIX[out - 1]) return false;
      if (out === FAST_BODY_PREFIX.length) state = EXPECT_VALUE;
      continue;
    }
    if (state === AFTER_STATE) continue;
    if (isBlank(c)) continue;
    if ((c === 0x7d || c === 0x5d) && (state === AFTER_VALUE || state === EXPECT_KEY_OR_CLOSE || state === EXPECT_VALUE_OR_CLOSE)) {
      // '}' closes '{' and ']' closes '['.
      if (c !== stack[depth] + 2) return false;
      depth -= 1;
      if (depth === 0) {
        stateEnd = out;
        state = AFTER_STATE;
      } else {
        state = AFTER_VALUE;
      }
      continue;
    }
    if (state === AFTER_VALUE) {
      if (c !== 0x2c) return false;
      state = stack[depth] === 0x7b ? EXPECT_KEY : EXPECT_VALUE;
      continue;
    }
    if (state === EXPECT_KEY || state === EXPECT_KEY_OR_CLOSE) {
      if (c !== 0x22) return false;
      state = IN_STRING;
      isKey = true;
      keyStart = out;
      keyEscaped = false;
      continue;
    }
    if (state === EXPECT_COLON) {
      if (c !== 0x3a) return false;
      state = EXPECT_VALUE;
      continue;
    }
    // A value.
    if (depth === 0 && c !== 0x7b) return false;
    if (depth === 1) {
      if (key === KEY_PRODUCTS) products = c === 0x5b;
      else if (key === KEY_USERS) users = c === 0x5b;
      else if (key === KEY_CLEAR) clear = true;
      key = KEY_OTHER;
    }
    if (c === 0x7b || c === 0x5b) {
      if (depth === MAX_STATE_DEPTH) return false;
      depth += 1;
      stack[depth] = c;
      state = c === 0x7b ? EXPECT_KEY_OR_CLOSE : EXPECT_VALUE_OR_CLOSE;
    } else if (c === 0x22) {
      state = IN_STRING;
      isKey = false;
    } else if (c === 0x2d || (c >= 0x30 && c <= 0x39)) {
      state = IN_NUMBER;
      number = c === 0x2d ? NUMBER_SIGN : c === 0x30 ? NUMBER_ZERO : NUMBER_DIGITS;
      numberLength = 1;
    } else if (LITERALS[c]) {
      literal = LITERALS[c];
      literalAt = 1;
      state = IN_LITERAL;
    } else {
      return false;
    }
  }
  Object.assign(scan, { at: i, out, depth, state, number, numberLength, literal, literalAt, hexLeft, hexCode, isKey,
    keyStart, keyEscaped, key, products, users, clear, stateEnd });
  return true;
}

// The page save a scan has read to the end of its line: { body, state (where
// the state's bytes lie), operation, clearClientData (whether the state
// carries one) }, or null for the general way.
function foundSave(scan) {
  if (scan.state !== AFTER_STATE) return null;
  const body = scan.target.subarray(0, scan.out);
  const found = FAST_BODY_SUFFIXES.find(([, tail]) => endsWithBytes(body, tail));
  if (!found) return null;
  const [operation, tail] = found;
  const tailStart = body.length - tail.length;
  if (!onlyBlanks(body, scan.stateEnd, tailStart)) return null;
  if (!scan.products || !scan.users) return null;
  return { body, stateStart: FAST_BODY_PREFIX.length, stateEnd: tailStart, operation, clear: scan.clear };
}

// Whether a stored text is a state of the kind a save scan lets through,
// from its bytes: an object that parses, with nothing that loading would
// mend or JSON.parse would read otherwise. False leaves it to the general way.
function isPlainStoredState(bytes) {
  const scan = newSaveScan(bytes, true);
  return scanSaveBytes(scan, bytes, bytes.length, bytes.length) && scan.state === AFTER_STATE &&
    onlyBlanks(bytes, scan.stateEnd, bytes.length);
}

// A page save read from the whole `line`, on from where `scan` stands (its
// target at least as long as the line), or null for the general way.
function scanSaveLine(line, scan) {
  const end = line.length - FAST_LINE_SUFFIX.length;
  if (end < FAST_LINE_PREFIX.length || !startsWithBytes(line, FAST_LINE_PREFIX) || !endsWithBytes(line, FAST_LINE_SUFFIX)) return null;
  return scanSaveBytes(scan, line, end, end) ? foundSave(scan) : null;
}

// Reused from save to save: a fresh buffer of tens of megabytes costs more
// in page faults than the scan that fills it. Two, as the store keeps the
// last saved bytes, which lie in one of them.
const saveScratch = [null, null];
// Stored bytes handed to standard output and not written yet, by their memory.
const answersInFlight = new Map();

function sendBytes(bytes) {
  const memory = bytes.buffer;
  answersInFlight.set(memory, (answersInFlight.get(memory) ?? 0) + 1);
  process.stdout.write(bytes, () => {
    const left = answersInFlight.get(memory) - 1;
    if (left > 0) answersInFlight.set(memory, left);
    else answersInFlight.delete(memory);
  });
}

// A buffer the scan may fill: neither the store's held bytes nor an answer on its way out.
function scratchFor(length, held) {
  const busy = (scratch) => scratch !== null && (scratch.buffer === held?.buffer || answersInFlight.has(scratch.buffer));
  const k = busy(saveScratch[0]) ? 1 : 0;
  if (saveScratch[k] === null || saveScratch[k].length < length || busy(saveScratch[k])) {
    saveScratch[k] = Buffer.allocUnsafeSlow(length + (length >> 3));
  }
  return saveScratch[k];
}

// A scan's target made at least `length` long, what it holds kept.
function growTarget(scan, length, held) {
  if (scan.target.length >= length) return;
  const grown = scratchFor(Math.max(length, scan.target.length * 2), held);
  scan.target.copy(grown, 0, 0, scan.out);
  scan.target = grown;
}

// The longest escape of the line, \uXXXX, reads five bytes past its backslash.
const LONGEST_ESCAPE_REST = 5;

const NOT_SCANNED = Symbol('not scanned');
const GAVE_UP = Symbol('gave up');

// A save line scanned piece by piece while it arrives, so that little is left
// to read once its line feed comes. The scan stops short of what could still
// be the line's suffix, a carriage return or a cut escape. The line itself is
// still collected whole, for the general way.
class ArrivingSave {
  // null until the line's prefix has come; NOT_SCANNED for a line left to be
  // read whole at its end; GAVE_UP for one that goes the general way.
  #scan = null;

  // `line`: the line so far, without its line feed.
  advance(line, held) {
    if (this.#scan === NOT_SCANNED || this.#scan === GAVE_UP) return;
    if (this.#scan === null) {
      if (line.length < FAST_LINE_PREFIX.length) return;
      if (!startsWithBytes(line, FAST_LINE_PREFIX)) {
        this.#scan = NOT_SCANNED;
        return;
      }
    }
    const end = line.length - FAST_LINE_SUFFIX.length - 1;
    const stop = end - LONGEST_ESCAPE_REST;
    try {
      // Chosen at the first piece: nothing is answered before this line's
      // end, so what the store holds and what is on its way out stay as now.
      this.#scan ??= newSaveScan(scratchFor(line.length, held));
      if (stop <= this.#scan.at) return;
      growTarget(this.#scan, line.length, held);
    } catch {
      // Left for the end of the line, which meets the same failure the way any line does.
      this.#scan = NOT_SCANNED;
      return;
    }
    if (!scanSaveBytes(this.#scan, line, stop, end)) this.#scan = GAVE_UP;
  }

  // Forgets the line so far, and the scratch memory the store does not hold.
  release(held) {
    this.#scan = null;
    for (let k = 0; k < saveScratch.length; k += 1) {
      if (saveScratch[k] !== null && saveScratch[k].buffer !== held?.buffer && !answersInFlight.has(saveScratch[k].buffer)) {
        saveScratch[k] = null;
      }
    }
  }

  // The page save read from the whole `line` (without its line feed and
  // carriage return), or null for the general way; ready for the next line.
  finish(line, held) {
    const scan = this.#scan;
    this.#scan = null;
    if (scan === GAVE_UP || !startsWithBytes(line, FAST_LINE_PREFIX)) return null;
    if (scan === null || scan === NOT_SCANNED) return scanSaveLine(line, newSaveScan(scratchFor(line.length, held)));
    growTarget(scan, line.length, held);
    return scanSaveLine(line, scan);
  }
}

// The answer to a page save line read from its bytes, or null for the general way.
function answerPageSaveLine(store, line, arriving) {
  const save = arriving.finish(line, store.heldBytes());
  if (save === null || !isUtf8(save.body)) return null;
  if (save.body.length > MAX_BODY_BYTES) throw new RequestError(413, TEXT.tooLarge);
  const stateBytes = save.body.subarray(save.stateStart, save.stateEnd);
  if (save.operation !== 'reset' && !save.clear) {
    store.write(stateBytes);
    return SAVED;
  }
  // The service changes the flag: the state is read to be written anew.
  return saveState(store, JSON.parse(stateBytes.toString('utf8')), save.operation, null);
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

function answerLine(store, lineBytes, arriving) {
  let end = lineBytes.length;
  if (end > 0 && lineBytes[end - 1] === 0x0d) end -= 1;
  const bytes = lineBytes.subarray(0, end);
  try {
    const saved = answerPageSaveLine(store, bytes, arriving);
    if (saved) return saved;
  } catch (error) {
    return failureAnswer(error, { method: 'PUT', path: DATABASE_PATH });
  }
  if (!isUtf8(bytes)) {
    log('refused a request line that is not valid UTF-8');
    return { status: 400, body: { error: TEXT.badEncoding } };
  }
  let request;
  try {
    request = JSON.parse(bytes.toString('utf8'));
  } catch (error) {
    // Only a line about twice the ceiling is past the longest string.
    if (error?.code === 'ERR_STRING_TOO_LONG') return refusedTooLarge();
    log('refused a request line that is not JSON');
    return { status: 400, body: { error: TEXT.badLine } };
  }
  try {
    return handleRequest(store, request);
  } catch (error) {
    return failureAnswer(error, request);
  }
}

function refusedTooLarge() {
  log(`refused a request line whose body is over ${MAX_BODY_MEBIBYTES} MiB`);
  return { status: 413, body: { error: TEXT.tooLarge } };
}

function failureAnswer(error, request) {
  if (error instanceof RequestError) {
    log(`refused ${describe(request)}: ${error.status}`);
    return { status: error.status, body: { error: error.message } };
  }
  // Never log the request itself: the state holds users' PINs.
  log(`request failed: ${error?.code ?? ''} ${error?.message ?? error}`);
  return { status: 500, body: { error: internalFailureText(error, request?.method) } };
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
  // The versions stay in the log: the page shows Arabic words only.
  if (error instanceof NewerSchemaError) return `${TEXT.openFailed}${TEXT.newerSchema}`;
  let cause = TEXT.cannotOpen;
  if (code.startsWith('SQLITE_READONLY') || !isWritable(file) || !isWritable(path.dirname(file))) cause = TEXT.readOnly;
  else if (code.startsWith('SQLITE_FULL') || error?.code === 'ENOSPC') cause = TEXT.diskFull.replace(/\.$/, '');
  else if (code.startsWith('SQLITE_CORRUPT') || code.startsWith('SQLITE_NOTADB')) cause = TEXT.damaged;
  return `${TEXT.openFailed}${cause} (${error?.message ?? error})`;
}

// A full collection on demand. The buffers a line over the ceiling took are
// gigabytes held outside the heap, and nothing else would collect them soon
// once dropped: the service would stay that large. The program is launched
// without flags, so the collector's function is made available here.
let fullCollection = null;
function collectGarbage() {
  if (fullCollection === null) {
    v8.setFlagsFromString('--expose-gc');
    fullCollection = vm.runInNewContext('gc');
  }
  fullCollection();
}

// Chunks of a line copied into one buffer reused from line to line, so a
// long line costs its length and no fresh memory; a split UTF-8 character is
// rejoined intact. A line that arrives in one chunk is not copied at all.
class LineBuffer {
  #bytes = Buffer.alloc(0);
  #length = 0;

  get length() {
    return this.#length;
  }

  // `chunk` must leave the line within MAX_LINE_BYTES.
  add(chunk) {
    const needed = this.#length + chunk.length;
    if (needed > this.#bytes.length) {
      const grown = Buffer.allocUnsafeSlow(Math.min(Math.max(needed, this.#bytes.length * 2, 64 * 1024), MAX_LINE_BYTES));
      this.#bytes.copy(grown, 0, 0, this.#length);
      this.#bytes = grown;
    }
    chunk.copy(this.#bytes, this.#length);
    this.#length = needed;
  }

  // The line so far; valid until the next call.
  get bytes() {
    return this.#bytes.subarray(0, this.#length);
  }

  // The whole line ending with `last`; valid until the next call.
  take(last) {
    if (this.#length === 0) return last;
    this.add(last);
    const line = this.#bytes.subarray(0, this.#length);
    this.#length = 0;
    return line;
  }

  // Drops the line so far and gives its memory back.
  release() {
    this.#bytes = Buffer.alloc(0);
    this.#length = 0;
  }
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
  // Reads what has come of a line still arriving.
  let arrived = () => {};
  // Gives back what a line dropped for its size took.
  let releaseLine = () => {};
  let foldLog = () => {};
  let closeDatabase = () => {};
  const file = process.env.SORVEL_SQLITE_PATH;
  try {
    if (!file) {
      const error = new Error('SORVEL_SQLITE_PATH is not set; it must hold the path of the SQLite database file');
      error.text = `${TEXT.openFailed}${TEXT.noDatabasePath}`;
      throw error;
    }
    const db = openDatabase(file);
    const guard = guardFile(db, file);
    const store = createStore(db, guard);
    const arriving = new ArrivingSave();
    answer = (lineBytes) => answerLine(store, lineBytes, arriving);
    arrived = (lineSoFar) => arriving.advance(lineSoFar, store.heldBytes());
    releaseLine = () => arriving.release(store.heldBytes());
    foldLog = store.foldLog;
    closeDatabase = () => {
      // Closing folds the log into the file: not into one changed underneath.
      try {
        guard.check();
      } catch {}
      if (!guard.lost) {
        db.close();
        return;
      }
      // Closing would write the log into the opened file and delete the log
      // at the path, whoever's it is now.
      log('the database files were given up and are left as they are');
      exitCode = 1;
    };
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

  const pending = new LineBuffer();
  let foldWaiting = false;
  const handleLine = (lineBytes) => respond(() => answer(lineBytes));
  const respond = (answerNow) => {
    if (closed) return;
    // Requests queued behind each other fold in turn: the log holds one save at most.
    foldLog();
    const response = answerNow();
    if (response.dataBytes) {
      // The stored bytes go out as they are, between the answer's own pieces.
      process.stdout.write(`{"status":${response.status},"body":{"data":`);
      sendBytes(response.dataBytes);
      process.stdout.write('}}\n');
    } else {
      process.stdout.write(`${answerText(response)}\n`);
    }
    // A body over the ceiling leaves nothing of its size behind.
    if (response.status === 413) {
      pending.release();
      releaseLine();
      setImmediate(collectGarbage);
    }
    // Answers to a pipe are written before write returns, so the fold comes after the page has its answer.
    if (!foldWaiting) {
      foldWaiting = true;
      setImmediate(() => {
        foldWaiting = false;
        if (!closed) foldLog();
      });
    }
  };
  // Set while the rest of a line too long to hold a body within the ceiling
  // is dropped as it arrives; the line is refused at its line feed.
  let dropping = false;
  const startDropping = () => {
    dropping = true;
    pending.release();
    releaseLine();
  };
  const endLine = (rest) => {
    if (!dropping && pending.length + rest.length > MAX_LINE_BYTES) startDropping();
    if (!dropping) {
      handleLine(pending.take(rest));
      return;
    }
    dropping = false;
    respond(refusedTooLarge);
  };
  process.stdin.on('data', (chunk) => {
    let start = 0;
    let newline = chunk.indexOf(0x0a, start);
    while (newline !== -1) {
      endLine(chunk.subarray(start, newline));
      start = newline + 1;
      newline = chunk.indexOf(0x0a, start);
    }
    if (start === chunk.length || dropping) return;
    if (pending.length + chunk.length - start > MAX_LINE_BYTES) {
      startDropping();
      return;
    }
    pending.add(chunk.subarray(start));
    if (!closed) arrived(pending.bytes);
  });
  process.stdin.on('end', () => {
    // A last request without its line feed still gets its answer.
    if (dropping || pending.length > 0) endLine(Buffer.alloc(0));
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
