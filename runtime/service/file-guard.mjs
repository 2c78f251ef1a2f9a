import { createHash } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { RequestError, log } from './failures.mjs';
import { keepFoldRecord, readFoldRecord } from './fold-record.mjs';
import { TEXT } from './texts.mjs';

// What the guard takes from SQLite, as its documentation and file format give it:
// - `PRAGMA data_version` moves when another connection commits (a VACUUM
//   included) or starts the log afresh (a RESTART or TRUNCATE checkpoint),
//   never for this connection's own commits.
// - The log index (-shm) is shared memory, live while the database is open:
//   its header holds the log's salts and frame count, its checkpoint record
//   the frames folded into the file and those a fold has begun on. A log
//   starts afresh (new salts, nothing folded) only once all of it is in the file.
// - The log's own header (its first 32 bytes) holds its salts; SQLite writes
//   and syncs it with the log's first frames and replays only frames that
//   carry them.
// - A fold syncs the file only when it copied the whole log into it.
// - The first connection to open the database rebuilds the index from the
//   log, so an index left on the disk says nothing at the next start.

// The open connection writes to the file it opened, wherever that file is now.
// A database replaced, deleted or written over at its path while the service
// runs (a restore by hand, a sync tool, an rm, a cp over it), or its
// write-ahead log deleted, would take every later answered save with it, and
// folding the log into a file written over would destroy what was put there.
//
// What moves a file's times (touch, chmod, a hard link, a backup tool putting
// its access time back) is only a prompt to look: the file's bytes decide,
// against a digest taken after the last fold. Another connection's commits
// are told by data_version: one that leaves the stored state as this service
// last knew it (VACUUM, a checkpoint) refuses nothing, one that changed it (a
// restore, an UPDATE) is refused like a replaced file. Another connection's
// folds are told by the log index, read on both sides of the file's bytes.
// Once the service gives the files up it answers every request with the
// refusal until it restarts, and it deletes nothing: a log that must not be
// paired with the file now at the path is moved aside.
//
// `file` is the path the program opens (its identity is checked there);
// `real` is where SQLite keeps the log, its index and the record, beside the
// file a link points to.
export function guardFile(db, file, real, writeRecord) {
  // Without a write-ahead log, this service's commits write the file itself.
  const walMode = db.pragma('journal_mode', { simple: true }) === 'wal';
  const dataVersion = db.prepare('PRAGMA data_version').pluck();
  // Its journals as opened; none when the journal is not a write-ahead log.
  const journals = ['-wal', '-shm'].map((suffix) => ({ file: real + suffix, opened: statOf(real + suffix) }));
  const [wal, index] = journals;
  // Opened once and never closed while the database is open: closing any
  // descriptor of a file drops every lock this process holds on it, SQLite's included.
  const walFd = wal.opened ? fs.openSync(wal.file, 'r') : null;
  const indexFd = index.opened ? fs.openSync(index.file, 'r') : null;
  const opened = statOf(file);
  const fileFd = fs.openSync(real, 'r');
  if (!sameFile(fs.fstatSync(fileFd, { bigint: true }), opened)) throw new Error(`${file} changed while it was opened`);
  // Reads the stored state through SQLite; throws when it cannot be read.
  let readStoredState = () => {};
  let lost = false;
  // SQLite's own log and file stay a pair when another connection changed the data.
  let closable = true;

  const versionNow = () => {
    try {
      return dataVersion.get();
    } catch {
      return null;
    }
  };
  // The record names the log now at the path; `folding`: pages of it may be
  // in the file unsynced. The file is described only with nothing unsynced.
  let described = null;
  const record = (folding) => {
    if (walMode)
      writeRecord({ log: logSalts(walFd), folding: folding || described === null, file: described?.file ?? null, digest: described?.digest ?? null });
  };

  // What the file was after the last fold.
  let seen;
  const takeBaseline = () => {
    // All before the bytes: another connection's commit or fold while they
    // are read shows at the next check as one since, and they are taken again.
    const version = versionNow();
    const marks = logIndexMarks(indexFd);
    const stat = statOf(file);
    const digest = digestOf(fileFd);
    // A write over the file while its bytes were read is not adopted: the
    // next check compares the file with no digest, and refuses it.
    const steady = timesOf(statOf(file)) === timesOf(stat);
    seen = { marks, times: timesOf(stat), digest: steady ? digest : null, version };
    if (!steady) return;
    // The whole log is in the file, which SQLite then synced. Otherwise the
    // description stands while nothing of the log went into the file since.
    if (!walMode) return;
    if (marks !== null && marks.backfilled >= marks.frames) {
      described = { marks, file: stampOf(stat), digest };
      record(false);
    } else {
      record(described === null || marks === null || foldedSince(described.marks, marks));
    }
  };
  takeBaseline();

  // Another connection committed since the baseline. So long as SQLite reads
  // the data, its fold may have moved the file, and the store decides
  // whether the page may write over what it stored.
  const committedByAnother = () => {
    const version = versionNow();
    if (version === null || version === seen.version) return false;
    try {
      readStoredState();
      return true;
    } catch {
      return false;
    }
  };
  // What became of the files at the path, or null. `fold`: the log still goes
  // into the file this connection opened; `sqlite`: another connection changed
  // the data through SQLite, so its log and file stay as they are.
  const change = () => {
    const marksBefore = logIndexMarks(indexFd);
    const now = statOf(file);
    if (now === undefined) return { what: 'deleted', fold: true };
    if (!sameFile(now, opened)) return { what: 'replaced by another file', fold: true };
    if (wal.opened && !sameFile(statOf(wal.file), wal.opened)) return { what: 'left without its write-ahead log', fold: true, inPlace: true };
    // Another connection committed or folded the log into the file. This
    // service's own commits never touch the file in a write-ahead log.
    if (committedByAnother() || foldedSince(seen.marks, marksBefore)) {
      takeBaseline();
      return null;
    }
    const times = timesOf(now);
    if (times === seen.times) return null;
    if (digestOf(fileFd) === seen.digest) {
      seen = { ...seen, times };
      return null;
    }
    // One that came while the bytes were read.
    if (foldedSince(seen.marks, logIndexMarks(indexFd)) || committedByAnother()) {
      takeBaseline();
      return null;
    }
    return { what: 'written over in place' };
  };

  // Gives the files up; true when the log went into the file at the path whole.
  const giveUp = ({ what, fold, sqlite, inPlace }) => {
    lost = true;
    log(`${file} was ${what} while open; every request is refused until the service restarts`);
    if (sqlite) return false;
    closable = false;
    try {
      if (fold) {
        // The log's frames go into the file this connection opened: into the
        // database when only the log went (they are answered saves), else
        // into a file no longer at the path. The log, emptied, pairs with nothing.
        const [result] = db.pragma('wal_checkpoint(TRUNCATE)');
        if (result?.busy === 0 && result?.log <= 0) return inPlace === true;
      }
    } catch (error) {
      log(`folding the log before giving the files up failed: ${error?.message ?? error}`);
    }
    // A log left at the path would be replayed into whatever file is there
    // next; moved aside, it keeps the saves it holds.
    setAside(journals.filter((journal) => journal.opened && sameFile(statOf(journal.file), journal.opened)).map((journal) => journal.file));
    return false;
  };

  const guarded = () => {
    if (!lost) {
      const changed = change();
      if (changed) giveUp(changed);
    }
    if (lost) throw new RequestError(503, TEXT.fileLost);
  };
  return {
    // Throws the refusal when the file at the path is no longer the one
    // opened, or its data is no longer this service's.
    check: () => guarded(),
    // Right after this service's own commit, before it is answered: the
    // record names the log that now holds it. A save whose log went under it
    // is stored when that log went into the file whole, and answered so.
    committed() {
      if (!walMode && !lost) return takeBaseline();
      if (lost) return guarded();
      const changed = change();
      if (changed === null) return record(true);
      if (!giveUp(changed)) throw new RequestError(503, TEXT.fileLost);
    },
    // Another connection changed the stored state since the page had it:
    // the page's state is never written over it.
    refuseChangedByAnother() {
      if (!lost) giveUp({ what: 'changed by another program', sqlite: true });
      throw new RequestError(503, TEXT.fileLost);
    },
    // Right before this service folds its log into the file (or closes, which
    // folds it): a start after a stop in the middle lets the log finish it.
    folding: () => record(true),
    // Right after this service's own fold, which changes the file's bytes.
    folded() {
      if (!lost) takeBaseline();
    },
    // After a close: a log folded and removed leaves a record that names
    // none, so a copy of the folder never adopts a log it did not come with.
    closed() {
      if (walMode && !(statOf(wal.file)?.size > 0)) writeRecord({ log: null, folding: false, file: null, digest: null });
    },
    watchStoredState(read) {
      readStoredState = read;
    },
    get lost() {
      return lost;
    },
    // Whether closing the connection may fold its log into the file at the path.
    get closable() {
      return closable;
    },
  };
}

const statOf = (name) => fs.statSync(name, { throwIfNoEntry: false, bigint: true });
// cp keeps the inode and may keep the size; nobody can set the change time.
const timesOf = (stat) => (stat === undefined ? 'gone' : `${stat.mtimeNs}/${stat.ctimeNs}/${stat.size}`);
// The file and its times, as the record keeps them.
const stampOf = (stat) => (stat === undefined ? 'gone' : `${stat.dev}:${stat.ino}/${timesOf(stat)}`);
const sameFile = (a, b) => a !== undefined && a.dev === b.dev && a.ino === b.ino;

// Where SQLite keeps the database's log: beside the file a link points to.
export function realPathOf(file, links = 0) {
  try {
    return fs.realpathSync(file);
  } catch {}
  // Not there yet: SQLite creates it where a link points, or in the folder named.
  try {
    if (links < 40 && fs.lstatSync(file).isSymbolicLink()) return realPathOf(path.resolve(path.dirname(file), fs.readlinkSync(file)), links + 1);
  } catch {}
  try {
    return path.join(fs.realpathSync(path.dirname(file)), path.basename(file));
  } catch {
    return file;
  }
}

// Moves each of `files` aside in its folder, never over another file.
function setAside(files) {
  const stamp = new Date().toISOString().replace(/[:.]/g, '-');
  for (const name of files) {
    try {
      let target = `${name}.set-aside-${stamp}`;
      for (let n = 2; fs.existsSync(target); n += 1) target = `${name}.set-aside-${stamp}-${n}`;
      fs.renameSync(name, target);
      log(`${name} was moved aside to ${target}`);
    } catch (error) {
      log(`moving ${name} aside failed: ${error?.message ?? error}`);
    }
  }
}

// Before the database is opened. SQLite replays a log left by an unclean
// exit into whatever file is at the path; it is replayed only when it is this
// file's log: the record names it, and the file is as the record describes
// or a fold of the log into it may have begun. Otherwise the file was put
// there while the service was stopped (a restore by hand, a folder copied
// back): the log and its index are moved aside, and the file opens as it was
// put there. Without a record that can be trusted, the log is replayed, as
// SQLite always does. `real`: the database's real path. Returns what writes
// the record from then on.
export function admitLeftLog(real) {
  const wal = `${real}-wal`;
  const record = readFoldRecord(real);
  const writeRecord = keepFoldRecord(real, record);
  const salts = readThrough(wal, logSalts);
  if (salts === null) return writeRecord;
  let replayed;
  if (record === null) replayed = 'there is no record to check it against';
  else if (record.log !== salts) replayed = null;
  else if (record.folding) replayed = 'a fold of it into the file may have begun';
  // The file's times only spare reading it: its bytes decide.
  else if (record.file === stampOf(statOf(real))) replayed = 'the file is as the service left it';
  else if (readThrough(real, digestOf) === record.digest) replayed = 'the file holds what the service left in it';
  else replayed = null;
  if (replayed === null) {
    log(`${real} is not the file its log was left with (it was put there while the service was stopped): the log and its index are moved aside, not replayed, and the file opens as it was put there`);
    setAside([wal, `${real}-shm`].filter((name) => statOf(name) !== undefined));
    return writeRecord;
  }
  log(`a log left by an unclean exit is replayed into ${real}: ${replayed}`);
  // The open folds it: a fold of this service's own.
  writeRecord({ log: salts, folding: true, file: record?.file ?? null, digest: record?.digest ?? null });
  return writeRecord;
}

// What `read` makes of the file `name` through a descriptor of its own; null
// when it cannot be opened. Only before the database is opened: closing a
// descriptor drops SQLite's locks on the file.
function readThrough(name, read) {
  let fd;
  try {
    fd = fs.openSync(name, 'r');
  } catch {
    return null;
  }
  try {
    return read(fd);
  } finally {
    fs.closeSync(fd);
  }
}

const DIGEST_CHUNK_BYTES = 4 * 1024 * 1024;
let digestBuffer = null;

// The file's bytes, read through the descriptor opened on it.
function digestOf(fd) {
  digestBuffer ??= Buffer.allocUnsafe(DIGEST_CHUNK_BYTES);
  const hash = createHash('sha256');
  for (let position = 0; ;) {
    const read = fs.readSync(fd, digestBuffer, 0, DIGEST_CHUNK_BYTES, position);
    if (read === 0) break;
    hash.update(digestBuffer.subarray(0, read));
    position += read;
  }
  return hash.digest('hex');
}

// The log's salts from its own header, or null for a log with no frames or
// one SQLite would not read.
const LOG_HEADER_BYTES = 32;
const LOG_MAGIC = [0x377f0682, 0x377f0683];
const LOG_SALTS_AT = 16;

function logSalts(fd) {
  if (fd === null) return null;
  try {
    const header = Buffer.alloc(LOG_HEADER_BYTES);
    if (fs.readSync(fd, header, 0, LOG_HEADER_BYTES, 0) < LOG_HEADER_BYTES || fs.fstatSync(fd).size <= LOG_HEADER_BYTES) return null;
    if (!LOG_MAGIC.includes(header.readUInt32BE(0))) return null;
    return header.toString('hex', LOG_SALTS_AT, LOG_SALTS_AT + 8);
  } catch {
    return null;
  }
}

// The log index's header, twice (frames in the log, the log's salts), and its
// checkpoint record (frames folded, frames a fold has begun on), in the
// machine's byte order. Null without an index or without a whole header.
const LOG_INDEX_HEADER_BYTES = 48;
const LOG_INDEX_INIT_AT = 12;
const LOG_INDEX_FRAMES_AT = 16;
const LOG_INDEX_SALT_AT = 32;
const LOG_INDEX_BACKFILL_AT = 96;
const LOG_INDEX_BACKFILL_ATTEMPTED_AT = 128;
const LOG_INDEX_READ_BYTES = 136;
// A writer changes the second copy, then the first: equal copies are whole.
const LOG_INDEX_READ_TRIES = 100;
const readLogIndexU32 = os.endianness() === 'LE' ? 'readUInt32LE' : 'readUInt32BE';

function logIndexMarks(fd) {
  if (fd === null) return null;
  try {
    const bytes = Buffer.alloc(LOG_INDEX_READ_BYTES);
    for (let tries = 0; tries < LOG_INDEX_READ_TRIES; tries += 1) {
      if (fs.readSync(fd, bytes, 0, LOG_INDEX_READ_BYTES, 0) < LOG_INDEX_READ_BYTES) return null;
      const first = bytes.subarray(0, LOG_INDEX_HEADER_BYTES);
      if (!first.equals(bytes.subarray(LOG_INDEX_HEADER_BYTES, 2 * LOG_INDEX_HEADER_BYTES))) continue;
      if (first[LOG_INDEX_INIT_AT] === 0) return null;
      return {
        salt: first.toString('hex', LOG_INDEX_SALT_AT, LOG_INDEX_SALT_AT + 8),
        frames: first[readLogIndexU32](LOG_INDEX_FRAMES_AT),
        backfilled: bytes[readLogIndexU32](LOG_INDEX_BACKFILL_AT),
        attempted: bytes[readLogIndexU32](LOG_INDEX_BACKFILL_ATTEMPTED_AT),
      };
    }
    return null;
  } catch {
    return null;
  }
}

// Whether the log index shows a fold into the file since `before`, or one
// under way (it marks its attempt before writing pages, its record after).
// A log started afresh, which needs all of the old one in the file, shows a
// fold only when the old one still had frames to fold or the new one has
// been folded into. A commit folds nothing.
function foldedSince(before, now) {
  if (before === null || now === null) return false;
  if (now.attempted > now.backfilled) return true;
  if (now.salt === before.salt) return now.backfilled > before.backfilled;
  return before.backfilled < before.frames || now.backfilled > 0 || now.attempted > 0;
}
