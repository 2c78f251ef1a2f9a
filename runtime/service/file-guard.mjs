import { createHash } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { JOURNALS, RequestError, log } from './failures.mjs';
import { TEXT } from './texts.mjs';

// The open connection writes to the file it opened, wherever that file is now.
// A database replaced, deleted or written over at its path while the service
// runs, or its log deleted, would take every later answered save with it, and
// folding the log into a file written over would destroy what was put there.
// Changed times only prompt a look: the bytes decide, against a digest taken
// after the last fold. Once the service gives the files up it refuses every
// request until it restarts; a log that must not pair with the file at the
// path is moved aside, never deleted.
//
// What it takes from SQLite (its documentation and file format):
// - `PRAGMA data_version` moves when another connection commits (a VACUUM
//   too) or starts the log afresh, never on this connection's own commits.
// - The live log index (-shm) holds the log's salts and frames, those folded
//   into the file and those a fold has begun on: another connection's folds
//   are told from it, read on both sides of the file's bytes. A log starts
//   afresh (new salts) only once all of it is in the file. The first
//   connection of a start rebuilds the index from the log, so no start reads it.
//
// `file` is the path the program opens, whose identity is checked; `real`
// is where SQLite keeps the log and its index.
export function guardFile(db, { file, real, walMode }) {
  // Moves when another connection commits, never on this one's own commits.
  const dataVersion = db.prepare('PRAGMA data_version').pluck();
  // Its journals as opened; none when the journal is not a write-ahead log.
  const journals = ['-wal', '-shm'].map((suffix) => ({ file: real + suffix, opened: statOf(real + suffix) }));
  const [wal, index] = journals;
  // Never closed while the database is open: closing any descriptor of a
  // file drops every lock this process holds on it, SQLite's included.
  const indexFd = index.opened ? fs.openSync(index.file, 'r') : null;
  const opened = statOf(file);
  const fileFd = fs.openSync(real, 'r');
  if (!sameFile(fs.fstatSync(fileFd, { bigint: true }), opened)) throw new Error(`${file} changed while it was opened`);
  // Reads the stored state through SQLite; throws when it cannot be read.
  let readStoredState = () => {};
  // `held`; `changed` by another connection through SQLite, whose log and
  // file stay a pair; or `givenUp`: the files at the path are not this
  // service's any more, and closing must not fold into them.
  let state = 'held';

  const versionNow = () => {
    try {
      return dataVersion.get();
    } catch {
      return null;
    }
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
    // Bytes written over while they were read are not adopted: the next
    // check finds no digest to match them.
    const steady = timesOf(statOf(file)) === timesOf(stat);
    seen = { marks, times: timesOf(stat), digest: steady ? digest : null, version };
  };
  takeBaseline();

  // Another connection committed since the baseline. So long as SQLite reads
  // the data, the store decides whether the page may write over it.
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
  // Another connection committed or folded the log into the file since the
  // baseline; this service's own commits never touch the file.
  const movedByAnother = () => committedByAnother() || foldedSince(seen.marks, logIndexMarks(indexFd));
  // What became of the files at the path, or null. `fold`: the log still goes
  // into the file this connection opened. What another connection did is no
  // change: the baseline is taken again.
  const change = () => {
    const now = statOf(file);
    if (now === undefined) return { what: 'deleted', fold: true };
    if (!sameFile(now, opened)) return { what: 'replaced by another file', fold: true };
    if (wal.opened && !sameFile(statOf(wal.file), wal.opened)) return { what: 'left without its write-ahead log', fold: true, inPlace: true };
    const times = timesOf(now);
    if (!movedByAnother()) {
      if (times === seen.times) return null;
      if (digestOf(fileFd) === seen.digest) {
        seen = { ...seen, times };
        return null;
      }
      // Or one that came while the bytes were read.
      if (!movedByAnother()) return { what: 'written over in place' };
    }
    takeBaseline();
    return null;
  };

  // Gives the files up; true when the log went into the file at the path whole.
  const giveUp = ({ what, fold, sqlite, inPlace }) => {
    log(`${file} was ${what} while open; every request is refused until the service restarts`);
    state = sqlite ? 'changed' : 'givenUp';
    if (sqlite) return false;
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
    for (const journal of journals.filter(({ file: name, opened: stat }) => sameFile(statOf(name), stat))) {
      try {
        setAside(journal.file);
      } catch (error) {
        log(`moving ${journal.file} aside failed: ${error?.message ?? error}`);
      }
    }
    return false;
  };

  const guarded = () => {
    if (state === 'held') {
      const changed = change();
      if (changed) giveUp(changed);
    }
    if (state !== 'held') throw new RequestError(503, TEXT.fileLost);
  };
  return {
    dataVersion,
    // Throws the refusal when the file at the path is no longer the one
    // opened, or its data is no longer this service's.
    check: guarded,
    // Right after this service's own commit, before it is answered. A save
    // whose log went under it is stored when that log went into the file
    // whole, and answered so. The commit is stored: a check that fails for
    // another cause is the next request's to meet.
    committed() {
      if (state !== 'held') return guarded();
      let changed = null;
      try {
        if (!walMode) return takeBaseline();
        changed = change();
      } catch (error) {
        log(`checking the database after a save failed: ${error?.message ?? error}`);
      }
      if (changed !== null && !giveUp(changed)) throw new RequestError(503, TEXT.fileLost);
    },
    // Another connection changed the stored state since the page had it:
    // the page's state is never written over it.
    refuseChangedByAnother() {
      if (state === 'held') giveUp({ what: 'changed by another program', sqlite: true });
      throw new RequestError(503, TEXT.fileLost);
    },
    // After this service's own fold, which changed the file's bytes.
    folded() {
      if (state === 'held') takeBaseline();
    },
    watchStoredState(read) {
      readStoredState = read;
    },
    get lost() {
      return state !== 'held';
    },
    // Whether closing the connection may fold its log into the file at the path.
    get closable() {
      return state !== 'givenUp';
    },
    // A reset deletes the data for good, the logs and indexes set aside from this file included.
    deleteSetAsideLogs: () => deleteSetAsideLogs(real),
    // Once the connection is closed: the descriptors go with it.
    release() {
      for (const fd of [fileFd, indexFd]) if (fd !== null) fs.closeSync(fd);
    },
  };
}

const statOf = (name) => fs.statSync(name, { throwIfNoEntry: false, bigint: true });
// cp keeps the inode and may keep the size; nobody can set the change time.
const timesOf = (stat) => (stat === undefined ? 'gone' : `${stat.mtimeNs}/${stat.ctimeNs}/${stat.size}`);
const sameFile = (a, b) => a !== undefined && b !== undefined && a.dev === b.dev && a.ino === b.ino;

// Where SQLite keeps the database's log: beside the file a link points to
// (which a first start creates), in the folder's real path.
export function realPathOf(file, links = 0) {
  try {
    return fs.realpathSync(file);
  } catch {}
  try {
    if (links < 40 && fs.lstatSync(file, { throwIfNoEntry: false })?.isSymbolicLink()) return realPathOf(path.resolve(path.dirname(file), fs.readlinkSync(file)), links + 1);
    return path.join(fs.realpathSync(path.dirname(file)), path.basename(file));
  } catch {
    return file;
  }
}

const SET_ASIDE = '.set-aside-';
// The stamp setAside puts after it, and the count it adds to a name taken.
const SET_ASIDE_STAMP = /^\d{4}-\d{2}-\d{2}T\d{2}-\d{2}-\d{2}-\d{3}Z(-\d+)?$/;

// Moves a journal aside in its folder, never over another file; throws
// when it cannot.
function setAside(name) {
  const stamp = new Date().toISOString().replace(/[:.]/g, '-');
  let target = `${name}${SET_ASIDE}${stamp}`;
  for (let n = 2; fs.existsSync(target); n += 1) target = `${name}${SET_ASIDE}${stamp}-${n}`;
  fs.renameSync(name, target);
  log(`${name} was moved aside to ${target}`);
}

// Deletes the logs and log indexes setAside moved aside from the database at
// `real`, and nothing else; what cannot be deleted is logged. An index set
// aside is of use only beside its log.
function deleteSetAsideLogs(real) {
  const prefixes = JOURNALS.map((suffix) => `${path.basename(real)}${suffix}${SET_ASIDE}`);
  let names;
  try {
    names = fs.readdirSync(path.dirname(real));
  } catch (error) {
    log(`looking for logs set aside failed: ${error?.message ?? error}`);
    return;
  }
  for (const name of names) {
    const prefix = prefixes.find((start) => name.startsWith(start));
    if (prefix === undefined || !SET_ASIDE_STAMP.test(name.slice(prefix.length))) continue;
    const found = path.join(path.dirname(real), name);
    try {
      if (!fs.lstatSync(found).isFile()) continue;
      fs.unlinkSync(found);
      log(`${found} was deleted with the data before the reset`);
    } catch (error) {
      log(`deleting ${found} failed: ${error?.message ?? error}`);
    }
  }
}

const DIGEST_CHUNK_BYTES = 4 * 1024 * 1024;
let digestBuffer = null;

// The file's bytes, read through the descriptor opened on it.
function digestOf(fd) {
  digestBuffer ??= Buffer.allocUnsafe(DIGEST_CHUNK_BYTES);
  const hash = createHash('sha256');
  for (let position = 0, read; (read = fs.readSync(fd, digestBuffer, 0, DIGEST_CHUNK_BYTES, position)) > 0; position += read) {
    hash.update(digestBuffer.subarray(0, read));
  }
  return hash.digest('hex');
}

// The log index's header, twice (a writer changes the second copy, then the
// first: equal copies are whole), then its checkpoint record; offsets in
// bytes, numbers in the machine's byte order. Null without a whole header.
const INDEX_HEADER_BYTES = 48;
const INDEX_AT = { init: 12, frames: 16, salt: 32, backfilled: 96, attempted: 128, end: 136 };
const readU32 = os.endianness() === 'LE' ? 'readUInt32LE' : 'readUInt32BE';

function logIndexMarks(fd) {
  const bytes = Buffer.alloc(INDEX_AT.end);
  try {
    for (let tries = 0; fd !== null && tries < 100; tries += 1) {
      if (fs.readSync(fd, bytes, 0, INDEX_AT.end, 0) < INDEX_AT.end) return null;
      const first = bytes.subarray(0, INDEX_HEADER_BYTES);
      if (!first.equals(bytes.subarray(INDEX_HEADER_BYTES, 2 * INDEX_HEADER_BYTES))) continue;
      if (first[INDEX_AT.init] === 0) return null;
      return {
        salt: first.toString('hex', INDEX_AT.salt, INDEX_AT.salt + 8),
        frames: first[readU32](INDEX_AT.frames),
        backfilled: bytes[readU32](INDEX_AT.backfilled),
        attempted: bytes[readU32](INDEX_AT.attempted),
      };
    }
  } catch {}
  return null;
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
