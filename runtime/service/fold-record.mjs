import fs from 'node:fs';
import { log } from './failures.mjs';

// What the database file was after this service's last fold of its log, kept
// beside it (`<db>-fold`), and whether a fold is under way. At the next start
// it tells a log left by an unclean exit that belongs to the file at the path
// (folded, so no answered save is lost) from one that would be replayed into a
// file put there by hand (moved aside instead).
//
// Every write reaches the disk before the service goes on: "folding" before a
// fold's first page goes into the file, the digest after the fold's own sync.
// A record cut short or missing reads as none, and none leaves the log to
// SQLite as before: the one thing never done is to set a log aside on a record
// the disk does not hold.
const RECORD_BYTES = 512;

// The machine's boot: the log index is memory the kernel writes back when it
// likes, so it tells of a fold in this boot only.
let boot;
export function bootId() {
  if (boot === undefined) {
    try {
      boot = fs.readFileSync('/proc/sys/kernel/random/boot_id', 'utf8').trim();
    } catch {
      boot = null;
    }
  }
  return boot;
}

const foldRecordPath = (file) => `${file}-fold`;

export function readFoldRecord(file) {
  let text;
  try {
    text = fs.readFileSync(foldRecordPath(file), 'utf8');
  } catch {
    return null;
  }
  try {
    const record = JSON.parse(text);
    if (typeof record?.folding !== 'boolean') return null;
    // A fold's record may lack what the file was before it; any other, never.
    const described = typeof record.digest === 'string' && typeof record.file === 'string' && typeof record.log === 'object';
    if (!record.folding && !described) return null;
    return described ? record : { folding: true };
  } catch {
    return null;
  }
}

// Writes `record` and waits for the disk. A record that could not be written
// is removed, so that no older one speaks for the file; false when even that
// failed.
export function writeFoldRecord(file, record) {
  const target = foldRecordPath(file);
  let fd = null;
  try {
    const text = Buffer.from(JSON.stringify({ ...record, boot: bootId() }).padEnd(RECORD_BYTES, ' '));
    // Written over in one write, never cut first: a kill between the two
    // would leave nothing where the record was.
    fd = fs.openSync(target, fs.constants.O_RDWR | fs.constants.O_CREAT, 0o600);
    fs.writeSync(fd, text, 0, text.length, 0);
    if (fs.fstatSync(fd).size !== text.length) fs.ftruncateSync(fd, text.length);
    fs.fdatasyncSync(fd);
    return true;
  } catch (error) {
    log(`writing ${target} failed: ${error?.message ?? error}`);
    try {
      fs.rmSync(target, { force: true });
      return true;
    } catch (removal) {
      log(`removing ${target} failed: ${removal?.message ?? removal}`);
      return false;
    }
  } finally {
    if (fd !== null) fs.closeSync(fd);
  }
}
