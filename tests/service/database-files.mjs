// Database files as the service tests make, copy and read them.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { Database, RUNTIME_DIR, ServiceProcess, makeTempDir, sampleState, saveBody } from './service-process.mjs';

export function databaseIn(t) {
  return path.join(makeTempDir(t), 'sorvel-dorovavi.sqlite');
}

export function integrity(file) {
  const db = new Database(file, { readonly: true });
  try {
    return db.pragma('integrity_check', { simple: true });
  } finally {
    db.close();
  }
}

// A sample state with `count` products of 40 KB pictures each.
export function withPictures(mark, count) {
  return sampleState(mark, { products: Array.from({ length: count }, (_, i) => ({ id: `p_${i}`, image: 'A'.repeat(40000) })) });
}

export function storedState(file) {
  const db = new Database(file, { readonly: true });
  try {
    return JSON.parse(db.prepare('SELECT data FROM app_state').pluck().get());
  } finally {
    db.close();
  }
}

// Another program reading the file holds its snapshot, so the fold after a
// save leaves that save in the log.
export function holdSnapshot(t, file) {
  const reader = new Database(file, { readonly: true });
  reader.exec('BEGIN');
  reader.prepare('SELECT count(*) FROM app_state').get();
  const release = () => {
    if (reader.open) {
      reader.exec('COMMIT');
      reader.close();
    }
  };
  t.after(release);
  return release;
}

// Another copy of the database, as a restore by hand or a sync tool brings it.
export async function databaseCopy(t, file, state) {
  const service = new ServiceProcess(t, file);
  assert.equal((await service.request('PUT', saveBody(state))).status, 200);
  assert.equal((await service.endInput()).code, 0);
  return file;
}

// The same in SQLite's rollback-journal format, as VACUUM INTO writes a copy.
export async function rollbackCopy(t, file, state) {
  const db = new Database(await databaseCopy(t, databaseIn(t), state), { readonly: true });
  db.prepare('VACUUM INTO ?').run(file);
  db.close();
  assert.equal(journalOf(file), 'rollback');
  return file;
}

// The journal the file's header names (bytes 18 and 19: 2 for a write-ahead log, 1 for a rollback journal).
export function journalOf(file) {
  const fd = fs.openSync(file, 'r');
  const header = Buffer.alloc(20);
  fs.readSync(fd, header, 0, 20, 0);
  fs.closeSync(fd);
  return { '2,2': 'wal', '1,1': 'rollback' }[`${header[18]},${header[19]}`] ?? `${header[18]},${header[19]}`;
}

// Permissions bite only below root: there the service runs as nobody, on files made its own.
const NOBODY = 65534;
export const asRoot = process.getuid() === 0;
export function ownedByTheService(...names) {
  if (!asRoot) return {};
  for (const name of names) fs.chownSync(name, NOBODY, NOBODY);
  return { uid: NOBODY };
}

// What another program opening the files as they are now would read: SQLite
// alone, on a copy of the database with its log and index, replaying the log.
export function readBySqliteAlone(t, real) {
  const copy = path.join(makeTempDir(t), path.basename(real));
  for (const suffix of ['', '-wal', '-shm']) if (fs.existsSync(real + suffix)) fs.copyFileSync(real + suffix, copy + suffix);
  const db = new Database(copy);
  try {
    const text = db.prepare('SELECT data FROM app_state WHERE id = 1').pluck().get();
    return { data: text === undefined ? null : JSON.parse(text), integrity: db.pragma('integrity_check', { simple: true }) };
  } finally {
    db.close();
  }
}

// Another program on the file in a process of its own, so that it can be
// killed at any moment; a `readonly` one never folds the log, not even at its
// close. `run(step)` answers once the step is done:
//   read        begins a read and holds its snapshot
//   end         ends the read
//   checkpoint  folds the log into the file as far as readers let it
//   update      writes `state` over the stored one
//   close       closes the connection, folding the log when it is the last
export function anotherProgram(t, file, { readonly = false } = {}) {
  const script = `
    const Database = require('better-sqlite3');
    const db = new Database(process.argv[1], { timeout: 15000, readonly: process.argv[2] === 'readonly' });
    db.pragma('wal_autocheckpoint = 0');
    const steps = {
      read: () => { db.exec('BEGIN'); db.prepare('SELECT count(*) FROM app_state').get(); },
      end: () => db.exec('COMMIT'),
      checkpoint: () => db.pragma('wal_checkpoint(PASSIVE)'),
      update: (state) => db.prepare('UPDATE app_state SET data = ?').run(state),
      close: () => db.close(),
    };
    require('node:readline').createInterface({ input: process.stdin }).on('line', (line) => {
      const { step, state } = JSON.parse(line);
      steps[step](state);
      process.stdout.write(step + '\\n');
    });`;
  const child = spawn(process.execPath, ['-e', script, file, readonly ? 'readonly' : 'readwrite'], { cwd: RUNTIME_DIR, stdio: ['pipe', 'pipe', 'inherit'] });
  const done = [];
  readline.createInterface({ input: child.stdout }).on('line', () => done.shift()?.());
  const exited = new Promise((resolve) => child.once('close', resolve));
  const kill = () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    return exited;
  };
  t.after(kill);
  return {
    run: (step, state) => new Promise((resolve, reject) => {
      done.push(resolve);
      exited.then(() => reject(new Error(`the other program ended before ${step}`)));
      child.stdin.write(`${JSON.stringify({ step, state: state && JSON.stringify(state) })}\n`);
    }),
    kill,
  };
}

// Resolves once the file `name` holds `size` bytes; fails after a minute.
export async function grownTo(name, size, what) {
  for (const deadline = Date.now() + 60000; fs.statSync(name).size < size;) {
    assert.ok(Date.now() < deadline, what);
    await new Promise(setImmediate);
  }
}
