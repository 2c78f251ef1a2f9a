// The database file: its connection settings and its ordered schema changes.
import fs from 'node:fs';
import process from 'node:process';
import Database from 'better-sqlite3';
import { JOURNALS, NewerSchemaError, log, writable } from './failures.mjs';
import { lookAtStoredState } from './store.mjs';

// The host waits without a time-out, so a second process on the same file
// may hold the lock for a while before we give up with a "busy" answer.
const BUSY_TIMEOUT_MS = 15000;
// The look for damage reads the file through a read-only map of it: about
// 25 ms for a year of orders instead of 100 ms page by page.
const CHECK_MAP_BYTES = 1024 * 1024 * 1024;
// Caps the leftover WAL file after a checkpoint that could not reset it at once.
const JOURNAL_SIZE_LIMIT = 64 * 1024 * 1024;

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

// The open connection, whether its journal is a write-ahead log, and the
// stored state as the look for damage found it (lookAtStoredState).
export function openDatabase(file) {
  // A damaged file is never written: not by the switch to a write-ahead log,
  // a schema change, a fold or a save.
  const looked = refuseDamagedReadOnly(file);
  const db = new Database(file, { timeout: BUSY_TIMEOUT_MS });
  try {
    if (!looked) refuseDamaged(db);
    // On this connection, so that its first load need not read the state again.
    const stored = db.pragma('user_version', { simple: true }) === MIGRATIONS.length ? lookAtStoredState(db) : null;
    // The switch writes the file's header: one SQLite may only read (the
    // file or its folder) keeps its rollback journal, and is opened afresh
    // and switched once it can be written.
    let walMode = false;
    try {
      walMode = db.pragma('journal_mode = WAL', { simple: true }) === 'wal';
    } catch (error) {
      if (!String(error?.code).startsWith('SQLITE_READONLY')) throw error;
    }
    if (!walMode) log('the journal is not a write-ahead log');
    // The log is folded into the file after the answer instead (foldLog): a
    // save is durable once its log is synced, and folding it in first would
    // make the page wait for a second write of the whole state.
    else db.pragma('wal_autocheckpoint = 0');
    db.pragma('synchronous = FULL');
    db.pragma(`journal_size_limit = ${JOURNAL_SIZE_LIMIT}`);
    migrate(db);
    // A log left by an unclean exit is folded in now, after SQLite has
    // recovered it: the file guard's baseline is then the file as it stands.
    // On a full disk, or where SQLite can only read the files, the log stays
    // and SQLite reads through it; it is folded in once it can be written.
    if (walMode) {
      try {
        db.pragma('wal_checkpoint(PASSIVE)');
      } catch (error) {
        log(`folding the log at the open failed: ${error?.message ?? error}`);
      }
    }
    return { db, walMode, stored };
  } catch (error) {
    try {
      db.close();
    } catch {}
    throw error;
  }
}

// Throws an SQLITE_CORRUPT error with SQLite's words when it finds the file
// damaged: a look at every page. Whether the stored state parses is looked
// at after it (lookAtStoredState).
function refuseDamaged(db) {
  const found = db.pragma('quick_check(1)', { simple: true });
  if (found === 'ok') return;
  const where = String(found).replace(/^\*\*\* in database \w+ \*\*\*\s*/, '').replace(/\s*\n\s*/g, ' ');
  throw Object.assign(new Error(`database disk image is malformed: ${where}`), { code: 'SQLITE_CORRUPT' });
}

// Looks for damage on a connection that cannot write, so that not even its
// close folds a log into the file. False when such a connection cannot look
// (a rollback journal to play back needs a writer): the writer looks then,
// before it writes anything of its own.
function refuseDamagedReadOnly(file) {
  if (!fs.existsSync(file)) return true;
  let db;
  try {
    db = new Database(file, { readonly: true, fileMustExist: true, timeout: BUSY_TIMEOUT_MS });
    db.pragma(`mmap_size = ${CHECK_MAP_BYTES}`);
    refuseDamaged(db);
    return true;
  } catch (error) {
    const code = String(error?.code);
    if (code.startsWith('SQLITE_READONLY') || code.startsWith('SQLITE_CANTOPEN')) return false;
    throw error;
  } finally {
    db?.close();
  }
}

// SQLite creates the log and its index with the database file's mode. Ones
// of this user's left read-only beside a file that is writable again (after
// a session on a read-only file) take the file's mode, or every connection
// would stay read-only. Nothing is deleted: the log may hold saves.
export function matchJournalModes(real) {
  const file = fs.statSync(real, { throwIfNoEntry: false });
  if (file === undefined || writable(real) !== true) return;
  for (const name of JOURNALS.map((suffix) => real + suffix)) {
    const journal = fs.lstatSync(name, { throwIfNoEntry: false });
    if (!journal?.isFile() || journal.uid !== process.geteuid() || writable(name) === true) continue;
    try {
      fs.chmodSync(name, file.mode & 0o777);
      log(`${name} was given the database file's mode`);
    } catch (error) {
      log(`giving ${name} the database file's mode failed: ${error?.message ?? error}`);
    }
  }
}

function migrate(db) {
  const schemaVersion = () => {
    const found = db.pragma('user_version', { simple: true });
    if (found > MIGRATIONS.length) {
      throw new NewerSchemaError(`database schema version ${found} is newer than this service (${MIGRATIONS.length})`);
    }
    return found;
  };
  // A current schema takes no write: a file SQLite opens only for reading is served as it is.
  if (schemaVersion() === MIGRATIONS.length) return;
  // IMMEDIATE: two processes starting together must not both migrate.
  db.transaction(() => {
    const version = schemaVersion();
    for (let step = version; step < MIGRATIONS.length; step += 1) MIGRATIONS[step](db);
    if (version !== MIGRATIONS.length) {
      db.pragma(`user_version = ${MIGRATIONS.length}`);
      log(`schema migrated from version ${version} to ${MIGRATIONS.length}`);
    }
  }).immediate();
}
