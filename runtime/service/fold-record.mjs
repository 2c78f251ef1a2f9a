import fs from 'node:fs';
import { log } from './failures.mjs';

// Kept beside the database (`<db>-fold`) for the next start (admitLeftLog):
//   log      the salts of the log that may hold answered saves, or null
//   folding  pages of that log may be in the file but not on the disk
//   file     the file's identity and times (a shortcut) and `digest`, the
//            SHA-256 of its bytes, when nothing of the log is unsynced in it
// Each write is one write of a fixed size in place, then a sync: a kill
// between a cut and a write would leave nothing where the record was.
const RECORD_BYTES = 512;
// A FIFO at the path must not hang the service.
const OPEN_FLAGS = fs.constants.O_RDWR | fs.constants.O_NONBLOCK;

function openRecord(file, flags) {
  const fd = fs.openSync(`${file}-fold`, flags, 0o600);
  if (fs.fstatSync(fd).isFile()) return fd;
  fs.closeSync(fd);
  throw new Error(`${file}-fold is not a regular file`);
}

// The record, or null when there is none to go by: absent, not a regular
// file, not whole, or one this service cannot write (it was not kept).
export function readFoldRecord(file) {
  let fd = null;
  try {
    fd = openRecord(file, OPEN_FLAGS);
    const bytes = Buffer.alloc(RECORD_BYTES);
    const record = JSON.parse(bytes.toString('utf8', 0, fs.readSync(fd, bytes, 0, RECORD_BYTES, 0)));
    return (record?.log === null || typeof record?.log === 'string') && typeof record.folding === 'boolean' ? record : null;
  } catch (error) {
    if (error?.code !== 'ENOENT' && !(error instanceof SyntaxError)) log(`the record beside ${file} is not used: ${error?.message ?? error}`);
    return null;
  } finally {
    if (fd !== null) fs.closeSync(fd);
  }
}

// Returns what writes a record that differs from the one on the disk. One
// that cannot be written is removed where it can be, so that no older one
// speaks for the file, and said once in the log; the log is folded all the
// same, since a start that finds no record it can trust replays the log.
export function keepFoldRecord(file, onDisk) {
  let kept = onDisk;
  let failing = false;
  return (record) => {
    if (kept !== null && ['log', 'folding', 'file', 'digest'].every((key) => kept[key] === record[key])) return;
    let fd = null;
    try {
      const text = Buffer.from(JSON.stringify(record).padEnd(RECORD_BYTES, ' '));
      fd = openRecord(file, OPEN_FLAGS | fs.constants.O_CREAT);
      fs.writeSync(fd, text, 0, text.length, 0);
      if (fs.fstatSync(fd).size !== text.length) fs.ftruncateSync(fd, text.length);
      fs.fdatasyncSync(fd);
      kept = record;
      failing = false;
    } catch (error) {
      kept = null;
      if (!failing) log(`the record beside ${file} cannot be kept: ${error?.message ?? error}`);
      failing = true;
      try {
        fs.rmSync(`${file}-fold`, { force: true });
      } catch {}
    } finally {
      if (fd !== null) fs.closeSync(fd);
    }
  };
}
