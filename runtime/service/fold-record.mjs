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
const { O_RDWR, O_RDONLY, O_CREAT, O_NOFOLLOW, O_NONBLOCK, O_DIRECTORY } = fs.constants;
const sha256 = (text) => createHash('sha256').update(text).digest('hex');

// Never through a link; a FIFO at the path must not hang the service.
function openRecord(name, flags) {
  const fd = fs.openSync(name, flags | O_NOFOLLOW | O_NONBLOCK, 0o600);
  if (fs.fstatSync(fd).isFile()) return fd;
  fs.closeSync(fd);
  throw new Error(`${name} is not a regular file`);
}

// The record, or null when there is none to go by: absent, not a regular
// file, not whole, or one the service cannot write (it could not have been
// kept) where the filesystem is not read-only.
function readRecord(name) {
  let fd = null;
  try {
    try {
      fd = openRecord(name, O_RDWR);
    } catch (error) {
      if (error?.code !== 'EROFS') throw error;
      fd = openRecord(name, O_RDONLY);
    }
    const bytes = Buffer.alloc(RECORD_BYTES);
    const [text, check] = bytes.toString('utf8', 0, fs.readSync(fd, bytes, 0, RECORD_BYTES, 0)).split('\n');
    const record = check === sha256(text) ? JSON.parse(text) : null;
    return typeof record?.folding === 'boolean' && (record.log === null || typeof record.log === 'string') ? record : null;
  } catch (error) {
    if (error?.code !== 'ENOENT') log(`the record beside the database is not used: ${error?.message ?? error}`);
    return null;
  } finally {
    if (fd !== null) fs.closeSync(fd);
  }
}

// The record on the disk (`onDisk`) and what writes one that differs from
// it. One that cannot be written is removed, and the folder synced, before
// the write returns: no older record may speak for the file after a power
// cut. That is said once in the log; a start without a record replays the log.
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
      fd = openRecord(name, O_RDWR | O_CREAT);
      fs.writeSync(fd, bytes, 0, bytes.length, 0);
      if (fs.fstatSync(fd).size !== bytes.length) fs.ftruncateSync(fd, bytes.length);
      fs.fdatasyncSync(fd);
      kept = record;
      failing = false;
    } catch (error) {
      kept = null;
      if (!failing) log(`the record beside the database cannot be kept: ${error?.message ?? error}`);
      try {
        fs.rmSync(name, { force: true });
        const folder = fs.openSync(path.dirname(name), O_RDONLY | O_DIRECTORY);
        try {
          fs.fsyncSync(folder);
        } finally {
          fs.closeSync(folder);
        }
      } catch (removal) {
        if (!failing) log(`nor removed: ${removal?.message ?? removal}`);
      }
      failing = true;
    } finally {
      if (fd !== null) fs.closeSync(fd);
    }
  };
  return { onDisk, write };
}
