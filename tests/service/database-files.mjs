// Database files as the service tests make, copy and read them.
import assert from 'node:assert/strict';
import path from 'node:path';
import { Database, ServiceProcess, makeTempDir, sampleState, saveBody } from './service-process.mjs';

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
