// The database file: its connection settings and its ordered schema changes.
import Database from 'better-sqlite3';
import { NewerSchemaError, log } from './failures.mjs';
import { TEXT } from './texts.mjs';

// The host waits without a time-out, so a second process on the same file
// may hold the lock for a while before we give up with a "busy" answer.
const BUSY_TIMEOUT_MS = 15000;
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

// The open connection, and whether its journal is a write-ahead log.
export function openDatabase(file) {
  const db = new Database(file, { timeout: BUSY_TIMEOUT_MS });
  try {
    const walMode = db.pragma('journal_mode = WAL', { simple: true }) === 'wal';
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
    // On a full disk the log stays and SQLite reads through it. A file SQLite
    // could open only for reading (a read-only folder) is not opened: the
    // next request tries again, and replays the log once it can write.
    if (walMode) {
      try {
        db.pragma('wal_checkpoint(PASSIVE)');
      } catch (error) {
        if (String(error?.code).startsWith('SQLITE_READONLY')) throw error;
        log(`folding the log at the open failed: ${error?.message ?? error}`);
      }
    }
    return { db, walMode };
  } catch (error) {
    try {
      db.close();
    } catch {}
    throw error;
  }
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
