// Loaded into a service under test (node --import) to make the system fail
// where a test asks, and to note what a power cut would keep. A fault is on
// while a file of its name is in the folder $SORVEL_FAULTS:
//   record-sync-fails  syncing the record beside the database fails (EIO)
//   stat-fails         reading the database file's attributes fails (EACCES)
// Kept in the same folder for the test to read:
//   durable-record     the record's bytes as last synced
//   folder-synced      whether the record was in the folder when it was last synced
import fs from 'node:fs';
import path from 'node:path';
import process from 'node:process';

const dir = process.env.SORVEL_FAULTS;
const database = process.env.SORVEL_SQLITE_PATH;
const record = `${database}-fold`;
const on = (fault) => fs.existsSync(path.join(dir, fault));
const pathOf = (fd) => {
  try {
    return fs.readlinkSync(`/proc/self/fd/${fd}`);
  } catch {
    return '';
  }
};
const failure = (code, call) => Object.assign(new Error(`${code}: injected by the test, ${call}`), { code });

const { fdatasyncSync, fsyncSync, statSync } = fs;
fs.fdatasyncSync = (fd) => {
  if (pathOf(fd) !== record) return fdatasyncSync(fd);
  if (on('record-sync-fails')) throw failure('EIO', 'fdatasync');
  fdatasyncSync(fd);
  fs.writeFileSync(path.join(dir, 'durable-record'), fs.readFileSync(record));
};
fs.fsyncSync = (fd) => {
  fsyncSync(fd);
  if (pathOf(fd) === path.dirname(record)) fs.writeFileSync(path.join(dir, 'folder-synced'), fs.existsSync(record) ? 'with the record' : 'without the record');
};
fs.statSync = (name, options) => {
  if (name === database && on('stat-fails')) throw failure('EACCES', `stat '${name}'`);
  return statSync(name, options);
};
