import { createHash } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import { RequestError, log } from './failures.mjs';
import { bootId, readFoldRecord, writeFoldRecord } from './fold-record.mjs';
import { TEXT } from './texts.mjs';

// The open connection writes to the file it opened, wherever that file is now.
// A database replaced, deleted or written over at its path while the service
// runs (a restore by hand, a sync tool, an rm, a cp over it), or its
// write-ahead log deleted, would take every later answered save with it, and
// folding the log into a file written over would destroy what was put there.
//
// What moves a file's times (touch, chmod, a hard link, a backup tool putting
// its access time back) is only a prompt to look: the file's bytes decide,
// against a digest taken after this service's own last fold. Another SQLite
// connection's commits are told by SQLite itself (data_version); one that
// leaves the stored state as this service last knew it (VACUUM, a checkpoint)
// refuses nothing, one that changed it (a restore, an UPDATE) is refused like
// a replaced file. Once the service gives the files up it answers every
// request with the refusal until it restarts, and it deletes nothing: a log
// that must not be paired with the file now at the path is moved aside.
//
// A fold by another connection (any checkpoint, the one after a VACUUM) is
// told from the log index's fold record and the log's generation, read on
// both sides of the file's bytes, so one that lands at any moment (right
// after this service's commit, while the bytes are read) refuses nothing.
// Each baseline is also written beside the file (fold-record.mjs), for the
// next start to tell whose a left log is.
export function guardFile(db, file) {
  // Without a write-ahead log, this service's commits write the file itself.
  const walMode = db.pragma('journal_mode', { simple: true }) === 'wal';
  const dataVersion = db.prepare('PRAGMA data_version').pluck();
  // Its journals as opened; none when the journal is not a write-ahead log.
  const journals = ['-wal', '-shm'].map((suffix) => ({ file: file + suffix, opened: statOf(file + suffix) }));
  const wal = journals[0];
  const index = journals[1];
  // Opened once and never closed while the database is open: closing any
  // descriptor of a file drops every lock this process holds on it, SQLite's included.
  const indexFd = index.opened ? fs.openSync(index.file, 'r') : null;
  const opened = statOf(file);
  const fileFd = fs.openSync(file, 'r');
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
  // What the file was after this service's last write or fold.
  let seen;
  const takeBaseline = () => {
    // All before the bytes: another connection's commit or fold while they
    // are read shows at the next check as one since, and they are taken again.
    const version = versionNow();
    const marks = logIndexMarks(indexFd);
    const stat = statOf(file);
    const times = timesOf(stat);
    const digest = digestOf(fileFd);
    seen = { marks, times, digest, version, record: { file: stampOf(stat), digest, log: marks } };
    if (walMode) writeFoldRecord(file, { folding: false, ...seen.record });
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
    if (wal.opened && !sameFile(statOf(wal.file), wal.opened)) return { what: 'left without its write-ahead log', fold: true };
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

  const giveUp = ({ what, fold, sqlite }) => {
    lost = true;
    log(`${file} was ${what} while open; every request is refused until the service restarts`);
    if (sqlite) return;
    closable = false;
    try {
      if (fold) {
        // The log's frames go into the file this connection opened: into the
        // database when only the log went (they are answered saves), else
        // into a file no longer at the path. The log, emptied, pairs with nothing.
        const [result] = db.pragma('wal_checkpoint(TRUNCATE)');
        if (result?.busy === 0 && result?.log <= 0) return;
      }
    } catch (error) {
      log(`folding the log before giving the files up failed: ${error?.message ?? error}`);
    }
    // A log left at the path would be replayed into whatever file is there
    // next; moved aside, it keeps the saves it holds.
    setAside(journals.filter((journal) => journal.opened && sameFile(statOf(journal.file), journal.opened)).map((journal) => journal.file));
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
    // Right after this service's own commit.
    committed() {
      if (walMode || lost) guarded();
      else takeBaseline();
    },
    // Another connection changed the stored state since the page had it:
    // the page's state is never written over it.
    refuseChangedByAnother() {
      if (!lost) giveUp({ what: 'changed by another program', sqlite: true });
      throw new RequestError(503, TEXT.fileLost);
    },
    // Right before this service folds its log into the file (or closes,
    // which folds it): a start after a crash in the middle of the fold must
    // let the log finish it. False when that could not be recorded.
    folding() {
      return !walMode || writeFoldRecord(file, { folding: true, ...seen.record });
    },
    // Right after this service's own fold, which changes the file's bytes.
    folded() {
      if (!lost) takeBaseline();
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

// The write-ahead log's own header; a log no longer holds frames.
const LOG_HEADER_BYTES = 32;

// Before the database is opened. SQLite replays a log left by an unclean exit
// into whatever file is at the path. The log belongs to that file when the
// file is as this service's record of its last fold left it, or when the log
// index shows a fold by anyone since that record (a fold of this service's
// own that a crash cut short, or another connection's, which change the file
// too). Otherwise the file was put there by something else, a restore by hand:
// the log and its index are moved aside, and the file opens as it was put
// there. Without a record, or in the middle of a fold of this service's own
// that the log index cannot tell of (the machine restarted since: the index
// is never synced to the disk), the log is folded, as it always was: only
// the log can finish a file half written.
export function admitLeftLog(file) {
  const wal = `${file}-wal`;
  const index = `${file}-shm`;
  const left = statOf(wal);
  const record = readFoldRecord(file);
  let kept = record;
  if (left !== undefined && left.size > LOG_HEADER_BYTES) {
    const marks = readThrough(index, logIndexMarks);
    let belongs = null;
    if (record === null) belongs = 'there is no record of the file it was left with';
    else if (record.folding && (record.digest === undefined || marks === null || record.boot !== bootId()))
      belongs = 'the service stopped while folding it into the file';
    // The file's times only spare reading it: its bytes decide.
    else if (stampOf(statOf(file)) === record.file) belongs = 'the file is as the service left it';
    else if (foldedSince(record.log, marks)) belongs = 'it was being folded or was folded into the file since the last record';
    else if (readThrough(file, digestOf) === record.digest) belongs = 'the file holds what the service left in it';
    if (belongs === null) {
      log(`${file} is not the file its log was left with (it was put there while the service was stopped): the log and its index are moved aside, not replayed, and the file opens as it was put there`);
      setAside([wal, index].filter((name) => statOf(name) !== undefined));
      kept = null;
    } else {
      log(`a log left by an unclean exit is folded into ${file}: ${belongs}`);
    }
  }
  // The open folds what the log holds: this service's own fold.
  if (!writeFoldRecord(file, { ...kept, folding: true })) log('the fold at the open could not be recorded');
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

// The write-ahead log index (the -shm file) begins with a header, twice, that
// every commit changes (frames in the log, the log's salts) and a checkpoint
// record (frames folded, frames being folded): SQLite's own layout, read so
// that a fold by another connection is told from a file written over. Null
// without an index or without a whole header.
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
        // The first salt counts the log's restarts (stored big-endian).
        salt: first.toString('hex', LOG_INDEX_SALT_AT, LOG_INDEX_SALT_AT + 8),
        restarts: first.readUInt32BE(LOG_INDEX_SALT_AT),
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
// under way now (its pages are written after it marks the attempt, its
// record after its pages). A log starts afresh (new salts, nothing folded)
// only once it is all in the file: so a fold also happened when the log
// `before` still had frames to fold, when more than one restart passed, or
// when the new log has been folded into since. A commit, this service's or
// another's, folds nothing.
function foldedSince(before, now) {
  if (before === null || now === null) return false;
  if (now.attempted > now.backfilled) return true;
  if (now.salt === before.salt) return now.backfilled > before.backfilled;
  return (
    before.backfilled < before.frames ||
    ((now.restarts - before.restarts) >>> 0) !== 1 ||
    now.backfilled > 0 ||
    now.attempted > 0
  );
}
