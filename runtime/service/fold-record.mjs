import { createHash } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { log } from './failures.mjs';

// Kept beside the database (`<db>-fold`) for the next start (admitLeftLog):
//   log      the salts of the log that may hold answered saves, or null
//   folding  a fold of that log may have written pages of it into the file
//   file     the file's identity and times (a shortcut) and `digest`, the
//            SHA-256 of its bytes, as the last whole fold left it
// One write of a fixed size in place, then a sync. The text carries the
// SHA-256 of its own bytes: a write torn anywhere reads as no record.
const RECORD_BYTES = 512;
const FIELDS = ['log', 'folding', 'file', 'digest'];
// Never through a link; a FIFO at the path must not hang the service.
const FLAGS = fs.constants.O_NOFOLLOW | fs.constants.O_NONBLOCK;

const sha256 = (text) => createHash('sha256').update(text).digest('hex');

function openRecord(name, flags) {
  const fd = fs.openSync(name, flags | FLAGS, 0o600);
  if (fs.fstatSync(fd).isFile()) return fd;
  fs.closeSync(fd);
  throw new Error(`${name} is not a regular file`);
}

// The record on the disk, or null when there is none to go by: absent, not
// a regular file, not whole, or one the service cannot write (it could not
// have been kept) on a filesystem that is not read-only.
function readRecord(name) {
  let fd = null;
  try {
    try {
      fd = openRecord(name, fs.constants.O_RDWR);
    } catch (error) {
      if (error?.code !== 'EROFS') throw error;
      fd = openRecord(name, fs.constants.O_RDONLY);
    }
    const bytes = Buffer.alloc(RECORD_BYTES);
    const [text, check] = bytes.toString('utf8', 0, fs.readSync(fd, bytes, 0, RECORD_BYTES, 0)).split('\n');
    if (check !== sha256(text)) return null;
    const record = JSON.parse(text);
    return (record.log === null || typeof record.log === 'string') && typeof record.folding === 'boolean' ? record : null;
  } catch (error) {
    if (error?.code !== 'ENOENT') log(`the record beside the database is not used: ${error?.message ?? error}`);
    return null;
  } finally {
    if (fd !== null) fs.closeSync(fd);
  }
}

// A removal is on the disk once the folder is synced.
function syncFolder(name) {
  const fd = fs.openSync(path.dirname(name), fs.constants.O_RDONLY | fs.constants.O_DIRECTORY);
  try {
    fs.fsyncSync(fd);
  } finally {
    fs.closeSync(fd);
  }
}

// The record on the disk (`onDisk`) and what writes one that differs from
// it. One that cannot be written is removed, and the removal synced, before
// the write returns: no older record may speak for the file after a power
// cut. It is said once in the log; a start without a record replays the log.
export function keepFoldRecord(file) {
  const name = `${file}-fold`;
  const onDisk = readRecord(name);
  let kept = onDisk;
  let failing = false;
  const write = (record) => {
    if (kept !== null && FIELDS.every((key) => kept[key] === record[key])) return;
    let fd = null;
    try {
      const text = JSON.stringify(Object.fromEntries(FIELDS.map((key) => [key, record[key]])));
      const bytes = Buffer.from(`${text}\n${sha256(text)}\n`.padEnd(RECORD_BYTES, ' '));
      fd = openRecord(name, fs.constants.O_RDWR | fs.constants.O_CREAT);
      fs.writeSync(fd, bytes, 0, bytes.length, 0);
      if (fs.fstatSync(fd).size !== bytes.length) fs.ftruncateSync(fd, bytes.length);
      fs.fdatasyncSync(fd);
      kept = record;
      failing = false;
    } catch (error) {
      kept = null;
      const first = !failing;
      failing = true;
      if (first) log(`the record beside the database cannot be kept: ${error?.message ?? error}`);
      try {
        fs.rmSync(name, { force: true });
        syncFolder(name);
      } catch (removal) {
        if (first) log(`nor removed: ${removal?.message ?? removal}`);
      }
    } finally {
      if (fd !== null) fs.closeSync(fd);
    }
  };
  return { onDisk, write };
}
