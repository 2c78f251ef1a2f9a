import { createHash } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import { RequestError, log } from './failures.mjs';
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
export function guardFile(db, file) {
  const statOf = (name) => fs.statSync(name, { throwIfNoEntry: false, bigint: true });
  const sameFile = (a, b) => a !== undefined && a.dev === b.dev && a.ino === b.ino;
  // cp keeps the inode and may keep the size; nobody can set the change time.
  const timesOf = (stat) => (stat === undefined ? 'gone' : `${stat.mtimeNs}/${stat.ctimeNs}/${stat.size}`);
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
  const takeBaseline = (digest = digestOf(fileFd)) => {
    const marks = logIndexMarks(indexFd);
    seen = { marks, times: timesOf(statOf(file)), digest, version: versionNow() };
  };
  takeBaseline();

  // What became of the files at the path, or null. `fold`: the log still goes
  // into the file this connection opened; `sqlite`: another connection changed
  // the data through SQLite, so its log and file stay as they are.
  const change = ({ afterOwnCommit = false } = {}) => {
    // Read on both sides of the file's times: a fold's pages are written
    // after its marks move, and its record is written after its pages.
    const marksBefore = logIndexMarks(indexFd);
    const now = statOf(file);
    if (now === undefined) return { what: 'deleted', fold: true };
    if (!sameFile(now, opened)) return { what: 'replaced by another file', fold: true };
    if (wal.opened && !sameFile(statOf(wal.file), wal.opened)) return { what: 'left without its write-ahead log', fold: true };
    const marksAfter = logIndexMarks(indexFd);
    const version = versionNow();
    if (version !== null && version !== seen.version) {
      // Another connection committed, and its fold may have moved the
      // file: so long as SQLite reads the data, the store decides whether
      // the page may write over what it stored.
      let readable = true;
      try {
        readStoredState();
      } catch {
        readable = false;
      }
      if (readable) {
        takeBaseline();
        return null;
      }
    }
    const times = timesOf(now);
    if (afterOwnCommit) {
      // This service's commit moved the log's marks; in a write-ahead log it
      // leaves the file itself as it was.
      if (times === seen.times || digestOf(fileFd) === seen.digest) {
        seen = { ...seen, times, marks: marksAfter };
        return null;
      }
      return { what: 'written over in place' };
    }
    if (times === seen.times) return null;
    if (foldedByAnother(seen.marks, marksBefore) || foldedByAnother(marksBefore, marksAfter)) {
      // Another connection folded this service's log into the file.
      takeBaseline();
      return null;
    }
    const digest = digestOf(fileFd);
    if (digest === seen.digest) {
      seen = { ...seen, times };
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
    const stamp = new Date().toISOString().replace(/[:.]/g, '-');
    for (const journal of journals) {
      if (!journal.opened || !sameFile(statOf(journal.file), journal.opened)) continue;
      try {
        let target = `${journal.file}.set-aside-${stamp}`;
        for (let n = 2; fs.existsSync(target); n += 1) target = `${journal.file}.set-aside-${stamp}-${n}`;
        fs.renameSync(journal.file, target);
        log(`${journal.file} was moved aside to ${target}`);
      } catch (error) {
        log(`moving ${journal.file} aside failed: ${error?.message ?? error}`);
      }
    }
  };

  const guarded = (options) => {
    if (!lost) {
      const changed = change(options);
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
      if (walMode || lost) guarded({ afterOwnCommit: true });
      else takeBaseline();
    },
    // Another connection changed the stored state since the page had it:
    // the page's state is never written over it.
    refuseChangedByAnother() {
      if (!lost) giveUp({ what: 'changed by another program', sqlite: true });
      throw new RequestError(503, TEXT.fileLost);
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

// Whether the marks show a fold since `before`, or one under way now (its
// pages are written before its record is). A commit moves the header, and
// one that starts the log afresh sets the record back to nothing folded.
function foldedByAnother(before, now) {
  if (before === null || now === null) return false;
  return now.backfilled > before.backfilled || now.backfilled < now.attempted;
}
