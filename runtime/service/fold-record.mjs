import fs from 'node:fs';
import { log } from './failures.mjs';

// Kept beside the database (`<db>-fold`): which write-ahead log may hold
// answered saves of the file beside it, and what that file was when no page of
// the log had been folded into it unsynced. At the next start it decides
// whether a log left by an unclean exit is replayed (admitLeftLog).
//
//   log      the log's salts from its own header, or null: no log holds anything
//   folding  pages of that log may be in the file but not known to be on the disk
//   file     the file's identity and times, a shortcut for the digest
//   digest   the SHA-256 of the file's bytes
//
// Every write is one write of a fixed size in place, then a sync: a kill
// between a cut and a write would leave nothing where the record was.
const RECORD_BYTES = 512;
// A FIFO or a device at the path must not hang the service.
const OPEN_FLAGS = fs.constants.O_RDWR | fs.constants.O_NONBLOCK;

const recordPath = (file) => `${file}-fold`;

function openRecord(target, flags) {
  const fd = fs.openSync(target, flags, 0o600);
  if (fs.fstatSync(fd).isFile()) return fd;
  fs.closeSync(fd);
  throw new Error('it is not a regular file');
}

// The record, or null when there is none the start can go by: absent, not a
// regular file, not whole, or one this service could not write (it would not
// have been kept up to date).
export function readFoldRecord(file) {
  let fd;
  try {
    fd = openRecord(recordPath(file), OPEN_FLAGS);
  } catch (error) {
    if (error?.code !== 'ENOENT') log(`${recordPath(file)} is not used: ${error?.message ?? error}`);
    return null;
  }
  try {
    const bytes = Buffer.alloc(RECORD_BYTES);
    const record = JSON.parse(bytes.toString('utf8', 0, fs.readSync(fd, bytes, 0, RECORD_BYTES, 0)));
    const named = record?.log === null || typeof record?.log === 'string';
    return named && typeof record.folding === 'boolean' ? record : null;
  } catch {
    return null;
  } finally {
    fs.closeSync(fd);
  }
}

// Writes the record when it differs from what the disk holds. A record that
// cannot be written is removed, so that no older one speaks for the file, and
// said once in the log; the log is folded all the same, and a record the
// start cannot trust makes it replay the log.
export function keepFoldRecord(file, onDisk) {
  const target = recordPath(file);
  let kept = onDisk;
  let failing = false;
  return (record) => {
    if (kept !== null && ['log', 'folding', 'file', 'digest'].every((key) => kept[key] === record[key])) return;
    let fd = null;
    try {
      const text = Buffer.from(JSON.stringify(record).padEnd(RECORD_BYTES, ' '));
      fd = openRecord(target, OPEN_FLAGS | fs.constants.O_CREAT);
      fs.writeSync(fd, text, 0, text.length, 0);
      if (fs.fstatSync(fd).size !== text.length) fs.ftruncateSync(fd, text.length);
      fs.fdatasyncSync(fd);
      kept = record;
      failing = false;
    } catch (error) {
      kept = null;
      if (!failing) log(`${target} cannot be kept (${error?.message ?? error}); it is removed where it can be, and the next start replays the log`);
      failing = true;
      try {
        fs.rmSync(target, { force: true });
      } catch {}
    } finally {
      if (fd !== null) fs.closeSync(fd);
    }
  };
}
