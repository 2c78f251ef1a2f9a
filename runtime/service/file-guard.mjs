import fs from 'node:fs';
import os from 'node:os';
import { RequestError, log } from './failures.mjs';
import { TEXT } from './texts.mjs';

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
export function guardFile(db, file) {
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
