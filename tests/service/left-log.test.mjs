// What a start makes of a log left by an unclean exit, and what the service
// does when the disk is full or its record beside the database cannot be kept.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { isDeepStrictEqual } from 'node:util';
import { Database, ServiceProcess, makeTempDir, requestLine, sampleState, saveBody } from './service-process.mjs';
import { databaseCopy, databaseIn, holdSnapshot, integrity, withPictures } from './database-files.mjs';

const SAVED = { status: 200, body: { success: true } };
const DISK_FULL = 'لا توجد مساحة كافية على القرص لحفظ البيانات.';

const setAsideLogs = (real) => fs.readdirSync(path.dirname(real)).filter((name) => name.includes('-wal.set-aside-'));

// A session stopped as the host stops it (kill -9) once `state` is saved and folded.
async function killedAfter(t, file, state) {
  const service = new ServiceProcess(t, file);
  assert.deepEqual(await service.request('PUT', saveBody(state)), SAVED);
  // A request behind a save waits for its fold.
  assert.equal((await service.request('GET')).status, 200);
  await service.kill();
}

// The data folder's files as a copy by hand takes them: the database and its record.
function copyFolder(file, into) {
  fs.mkdirSync(into, { recursive: true });
  for (const name of [file, `${file}-fold`]) if (fs.existsSync(name)) fs.copyFileSync(name, path.join(into, path.basename(name)));
  return into;
}

function copyBack(from, file) {
  for (const name of fs.readdirSync(from)) fs.copyFileSync(path.join(from, name), path.join(path.dirname(file), name));
}

// A kill -9 with answered saves in the log: `folded` went into the file,
// and `last`:
//   folded        too, and the kill comes between folds;
//   held          stays in the log behind another program's reader, its fold under way;
//   checkpointed  stays behind a second reader, which holds a larger save in between, and
//                 once the first reader is gone another program folds the log up to that
//                 save: the pages of it that `last` does not write again go into the file.
// Returns the log, and the log index and the record as they were after `folded`.
async function crash(t, file, real, folded, last, how) {
  const service = new ServiceProcess(t, file);
  const save = async (state) => {
    assert.deepEqual(await service.request('PUT', saveBody(state)), SAVED);
    assert.equal((await service.request('GET')).status, 200);
  };
  await save(folded);
  const olderIndex = fs.readFileSync(`${real}-shm`);
  const olderRecord = fs.readFileSync(`${real}-fold`);
  const readers = how === 'folded' ? [] : [holdSnapshot(t, file)];
  if (how === 'checkpointed') {
    await save(withPictures(5, 20));
    readers.push(holdSnapshot(t, file));
  }
  await save(last);
  if (how === 'checkpointed') {
    readers.shift()();
    const before = fs.readFileSync(real);
    const other = new Database(file);
    other.pragma('wal_checkpoint(PASSIVE)');
    other.close();
    assert.ok(!fs.readFileSync(real).equals(before), 'the other program folded part of the log');
  }
  await service.kill();
  for (const release of readers) release();
  return { olderIndex, olderRecord, log: fs.readFileSync(`${real}-wal`) };
}

test('a start replays a left log only into the file it was left with; any other file opens as it was put there', { timeout: 300000 }, async (t) => {
  const [earlier, folded, last, another] = [sampleState(1), sampleState(2), withPictures(3, 10), sampleState(9)];
  const elsewhere = async () => {
    const file = databaseIn(t);
    await databaseCopy(t, file, another);
    return copyFolder(file, path.join(makeTempDir(t), 'copy'));
  };
  const lookReadOnly = (file) => {
    const db = new Database(file, { readonly: true });
    try {
      db.prepare('SELECT count(*) FROM app_state').get();
    } catch {}
    db.close();
  };
  // [what, how the session before the crash ended, what is done after the crash (to the
  // real file, its copy, the crash's log and index, the path the program opens), what the start serves]
  const cases = [
    ['nothing restored, the log index as left', databaseCopy, () => {}, last],
    ['nothing restored, the log index older', databaseCopy, (file, kept, crashed) => fs.writeFileSync(`${file}-shm`, crashed.olderIndex), last],
    ['nothing restored, the log index gone', databaseCopy, (file) => fs.unlinkSync(`${file}-shm`), last],
    ['nothing restored, a linked file', databaseCopy, () => {}, last, { linked: true }],
    ['nothing restored, another program folded part of the log', databaseCopy, () => {}, last, { how: 'checkpointed' }],
    ['the folder closed earlier copied back', databaseCopy, (file, kept) => copyBack(kept, file), earlier],
    ['the folder stopped earlier as the host stops it copied back', killedAfter, (file, kept) => copyBack(kept, file), earlier],
    ['another restaurant\'s folder copied in', databaseCopy, async (file) => copyBack(await elsewhere(), file), another],
    ['the file alone copied back, the log index as left', databaseCopy, (file, kept) => fs.copyFileSync(path.join(kept, path.basename(file)), file), earlier],
    ['the file alone copied back, the log index older', databaseCopy, (file, kept, crashed) => {
      fs.copyFileSync(path.join(kept, path.basename(file)), file);
      fs.writeFileSync(`${file}-shm`, crashed.olderIndex);
    }, earlier],
    ['the file alone copied back, the log index gone', databaseCopy, (file, kept) => {
      fs.copyFileSync(path.join(kept, path.basename(file)), file);
      fs.unlinkSync(`${file}-shm`);
    }, earlier],
    ['the file alone copied back, then looked at by another program', databaseCopy, (file, kept) => {
      fs.copyFileSync(path.join(kept, path.basename(file)), file);
      lookReadOnly(file);
    }, earlier],
    ['a linked file: the file alone copied back through the link', databaseCopy, (file, kept, crashed, link) => fs.copyFileSync(path.join(kept, path.basename(file)), link), earlier, { linked: true }],
  ];
  for (const [what, endEarlier, afterCrash, served, { linked = false, how = served === last ? 'held' : 'folded' } = {}] of cases) {
    let file = databaseIn(t);
    if (linked) {
      const link = path.join(makeTempDir(t), 'sorvel-dorovavi.sqlite');
      fs.symlinkSync(file, link);
      file = link;
    }
    await endEarlier(t, file, earlier);
    // SQLite keeps the log beside the file a link points to.
    const real = fs.realpathSync(file);
    const kept = copyFolder(real, path.join(makeTempDir(t), 'copy'));
    // Restores follow a kill between folds; a start after a kill in the
    // middle of one replays the log into whatever file is there.
    const crashed = await crash(t, file, real, folded, last, how);
    await afterCrash(real, kept, crashed, file);
    const putThere = fs.readFileSync(real);

    const service = new ServiceProcess(t, file);
    const loaded = await service.request('GET');
    assert.ok(isDeepStrictEqual(loaded, { status: 200, body: { data: served } }), `${what}: ${JSON.stringify(loaded).slice(0, 200)}\n${service.stderr}`);
    assert.deepEqual(await service.endInput(), { code: 0, signal: null }, what);
    assert.equal(integrity(file), 'ok', what);
    const setAside = setAsideLogs(real);
    if (served === last) {
      assert.deepEqual(setAside, [], what);
      continue;
    }
    assert.ok(fs.readFileSync(real).equals(putThere), `${what}: the file as it was put there`);
    assert.equal(setAside.length, 1, what);
    assert.ok(fs.readFileSync(path.join(path.dirname(real), setAside[0])).equals(crashed.log), `${what}: the log set aside whole`);
  }
});

test('a record torn by a power cut is no record: the start replays the log, also in a folder copied elsewhere', { timeout: 120000 }, async (t) => {
  const [before, last] = [sampleState(1), withPictures(2, 10)];
  const file = databaseIn(t);
  const { olderRecord: earlier } = await crash(t, file, file, before, last, 'held');
  const later = fs.readFileSync(`${file}-fold`);
  assert.ok(!earlier.equals(later));
  // A write torn below a sector: the start of one record, the rest of the other.
  for (const cut of [12, 20, 28, 40, 80, 120, 200]) {
    for (const [head, tail] of [[later, earlier], [earlier, later]]) {
      const torn = Buffer.concat([head.subarray(0, cut), tail.subarray(cut)]);
      if (torn.equals(head) || torn.equals(tail)) continue;
      const copy = path.join(makeTempDir(t), 'copy');
      fs.mkdirSync(copy);
      for (const suffix of ['', '-wal']) fs.copyFileSync(`${file}${suffix}`, path.join(copy, `sorvel-dorovavi.sqlite${suffix}`));
      fs.writeFileSync(path.join(copy, 'sorvel-dorovavi.sqlite-fold'), torn);
      const service = new ServiceProcess(t, path.join(copy, 'sorvel-dorovavi.sqlite'));
      const loaded = await service.request('GET');
      assert.ok(isDeepStrictEqual(loaded, { status: 200, body: { data: last } }), `torn at ${cut}: ${service.stderr}`);
      assert.deepEqual(await service.endInput(), { code: 0, signal: null });
      assert.equal(integrity(path.join(copy, 'sorvel-dorovavi.sqlite')), 'ok');
    }
  }
});

test('a record that cannot be synced is removed from the disk before the save is answered', { timeout: 120000 }, async (t) => {
  const [before, last] = [sampleState(1), withPictures(2, 10)];
  const file = databaseIn(t);
  const faults = makeTempDir(t);
  const service = new ServiceProcess(t, file, { faults });
  assert.deepEqual(await service.request('PUT', saveBody(before)), SAVED);
  assert.equal((await service.request('GET')).status, 200);
  fs.writeFileSync(path.join(faults, 'record-sync-fails'), '');
  const release = holdSnapshot(t, file);
  assert.deepEqual(await service.request('PUT', saveBody(last)), SAVED);
  await service.kill();
  release();
  // A power cut undoes what the folder was not synced after: a removal too.
  const synced = path.join(faults, 'folder-synced');
  if (!(fs.existsSync(synced) && fs.readFileSync(synced, 'utf8') === 'without the record')) {
    fs.copyFileSync(path.join(faults, 'durable-record'), `${file}-fold`);
  }
  const restarted = new ServiceProcess(t, file);
  assert.ok(isDeepStrictEqual(await restarted.request('GET'), { status: 200, body: { data: last } }), restarted.stderr);
  assert.deepEqual(await restarted.endInput(), { code: 0, signal: null });
  assert.equal(integrity(file), 'ok');
});

test('a clean close while another program holds the database leaves a record that lets a restore by hand open as put there', { timeout: 120000 }, async (t) => {
  const [earlier, before, last] = [sampleState(1), sampleState(2), withPictures(3, 10)];
  // [what is done once every program is closed, what the start serves]
  const cases = [
    ['nothing restored', () => {}, last],
    ['the folder closed earlier copied back', (file, kept) => copyBack(kept, file), earlier],
    ['the file alone copied back', (file, kept) => fs.copyFileSync(path.join(kept, path.basename(file)), file), earlier],
  ];
  for (const [what, restore, served] of cases) {
    const file = await databaseCopy(t, databaseIn(t), earlier);
    const kept = copyFolder(file, path.join(makeTempDir(t), 'copy'));
    const service = new ServiceProcess(t, file);
    assert.deepEqual(await service.request('PUT', saveBody(before)), SAVED);
    assert.equal((await service.request('GET')).status, 200);
    // A viewer reading the file: the close can fold nothing.
    const release = holdSnapshot(t, file);
    assert.deepEqual(await service.request('PUT', saveBody(last)), SAVED, what);
    assert.deepEqual(await service.endInput(), { code: 0, signal: null }, what);
    release();
    assert.ok(fs.statSync(`${file}-wal`).size > 0, `${what}: the close left the last save in the log`);
    restore(file, kept);
    const restarted = new ServiceProcess(t, file);
    const loaded = await restarted.request('GET');
    assert.ok(isDeepStrictEqual(loaded, { status: 200, body: { data: served } }), `${what}: ${restarted.stderr}`);
    assert.deepEqual(await restarted.endInput(), { code: 0, signal: null }, what);
    assert.equal(integrity(file), 'ok', what);
  }
});

// A filesystem of the test's own, a few megabytes large; null, the test
// skipped, where this machine does not let the test mount one.
function smallDisk(t, megabytes) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'sorvel-disk-'));
  try {
    execFileSync('mount', ['-t', 'tmpfs', '-o', `size=${megabytes}m`, 'tmpfs', dir], { stdio: 'pipe' });
  } catch (error) {
    fs.rmdirSync(dir);
    t.skip('this machine does not let the test mount a small filesystem (mount -t tmpfs needs root)');
    return null;
  }
  t.after(async () => {
    await Promise.all(services.splice(0).map((service) => service.kill()));
    execFileSync('umount', [dir]);
    fs.rmdirSync(dir);
  });
  return dir;
}
const services = [];
// Standard error goes to a log file in the data folder, as the host has it;
// `logFile` null: to a pipe.
const startOn = (t, file, { logFile = path.join(path.dirname(file), 'desktop-backend.log') } = {}) => {
  const service = new ServiceProcess(t, file, logFile === null ? {} : { logFile });
  services.push(service);
  return service;
};

// Fills the disk to its last byte; returns what frees it again.
function fill(dir) {
  const filler = path.join(dir, 'filler');
  const fd = fs.openSync(filler, 'w');
  const chunk = Buffer.alloc(64 * 1024, 1);
  for (const size of [chunk.length, 4096, 1]) {
    try {
      for (;;) fs.writeSync(fd, chunk, 0, size);
    } catch (error) {
      if (error.code !== 'ENOSPC') throw error;
    }
  }
  fs.closeSync(fd);
  return () => fs.unlinkSync(filler);
}

test('a full disk refuses only the saves it cannot hold, its log lines are dropped, and once space is freed the service goes on without a restart', { timeout: 120000 }, async (t) => {
  const disk = smallDisk(t, 8);
  if (disk === null) return;
  const file = path.join(disk, 'sorvel-dorovavi.sqlite');
  // A first start with no room for the database: refused with the cause, opened at a later request.
  let free = fill(disk);
  const first = startOn(t, file);
  const refused = await first.request('GET');
  assert.equal(refused.status, 503);
  assert.ok(refused.body.error.startsWith('تعذر فتح قاعدة البيانات المحلية: لا توجد مساحة كافية على القرص'), refused.body.error);
  free();
  assert.deepEqual(await first.request('GET'), { status: 200, body: { data: null } });
  await first.kill();

  // A kill -9 leaves an answered save in the log, larger than the file: the start cannot fold it.
  const [before, last, next] = [sampleState(1), withPictures(2, 20), withPictures(3, 20)];
  const crashed = startOn(t, file);
  assert.deepEqual(await crashed.request('PUT', saveBody(before)), SAVED);
  const release = holdSnapshot(t, file);
  assert.deepEqual(await crashed.request('PUT', saveBody(last)), SAVED);
  await crashed.kill();
  release();
  free = fill(disk);
  const service = startOn(t, file);
  assert.deepEqual(await service.request('GET'), { status: 200, body: { data: last } });
  assert.deepEqual(await service.request('PUT', saveBody(next)), { status: 500, body: { error: DISK_FULL } });
  assert.deepEqual(await service.request('GET'), { status: 200, body: { data: last } });
  free();
  assert.deepEqual(await service.request('PUT', saveBody(next)), SAVED);
  assert.deepEqual(await service.request('GET'), { status: 200, body: { data: next } });
  await service.kill();
  const restarted = startOn(t, file);
  assert.deepEqual(await restarted.request('GET'), { status: 200, body: { data: next } });
  assert.deepEqual(await restarted.endInput(), { code: 0, signal: null });
  assert.equal(integrity(file), 'ok');
});

test('a log that cannot be moved aside is never replayed: the start refuses with the cause, and the file opens as put there once it can', { timeout: 120000 }, async (t) => {
  const disk = smallDisk(t, 16);
  if (disk === null) return;
  const file = path.join(disk, 'sorvel-dorovavi.sqlite');
  const [earlier, folded, last, next] = [sampleState(1), sampleState(2), withPictures(3, 10), sampleState(4)];
  const readOnly = () => {
    execFileSync('mount', ['-o', 'remount,ro', disk]);
    return () => execFileSync('mount', ['-o', 'remount,rw', disk]);
  };
  // [what keeps the log where it is, what undoes it, what the first load answers]
  const cases = [
    ['a read-only folder', readOnly, { status: 503, body: { error: 'تعذر فتح قاعدة البيانات المحلية: ملف قاعدة البيانات أو مجلده للقراءة فقط' } }],
    ['a full disk', () => fill(disk), { status: 200, body: { data: earlier } }],
  ];
  for (const [what, block, first] of cases) {
    for (const name of fs.readdirSync(disk)) fs.rmSync(path.join(disk, name), { recursive: true });
    await databaseCopy(t, file, earlier);
    const restored = fs.readFileSync(file);
    await crash(t, file, file, folded, last, 'folded');
    // The earlier file restored by hand over the one the log was left with.
    fs.writeFileSync(file, restored);
    const unblock = block();
    // A read-only folder takes no log file.
    const service = startOn(t, file, what === 'a read-only folder' ? { logFile: null } : {});
    const loaded = await service.request('GET');
    assert.equal(loaded.status, first.status, `${what}: ${JSON.stringify(loaded).slice(0, 200)}`);
    if (first.status === 503) assert.ok(loaded.body.error.startsWith(first.body.error), `${what}: ${loaded.body.error}`);
    else assert.deepEqual(loaded, first, what);
    if (first.status === 200) assert.deepEqual(await service.request('PUT', saveBody(next)), { status: 500, body: { error: DISK_FULL } }, what);
    unblock();
    assert.deepEqual(await service.request('GET'), { status: 200, body: { data: earlier } }, what);
    assert.deepEqual(await service.request('PUT', saveBody(next)), SAVED, what);
    assert.equal(setAsideLogs(file).length, 1, what);
    assert.deepEqual(await service.endInput(), { code: 0, signal: null }, what);
    assert.equal(integrity(file), 'ok', what);
  }
});

test('a record that cannot be kept beside the database stops no fold, and a start after a kill replays the log', { timeout: 120000 }, async (t) => {
  const backup = 'the owner\'s backup';
  const cases = [
    ['a folder in its place', (record) => fs.mkdirSync(record)],
    ['a FIFO in its place', (record) => execFileSync('mkfifo', [record])],
    ['a link to the owner\'s backup in its place', (record) => {
      fs.writeFileSync(`${record}.backup`, backup);
      fs.symlinkSync(`${record}.backup`, record);
    }],
  ];
  for (const [what, block] of cases) {
    const file = databaseIn(t);
    block(`${file}-fold`);
    const service = new ServiceProcess(t, file);
    const stateBytes = JSON.stringify(withPictures(0, 20)).length;
    for (let n = 1; n <= 8; n += 1) assert.deepEqual(await service.request('PUT', saveBody(withPictures(n, 20))), SAVED, what);
    assert.equal((await service.request('GET')).status, 200, what);
    assert.ok(fs.statSync(`${file}-wal`).size < 2 * stateBytes, `${what}: the log is folded, not grown by every save`);
    const release = holdSnapshot(t, file);
    assert.deepEqual(await service.request('PUT', saveBody(sampleState(9))), SAVED, what);
    await service.kill();
    release();
    assert.ok((service.stderr.match(/cannot be kept|is not used/g) ?? []).length <= 2, `${what}: said once\n${service.stderr}`);
    const restarted = new ServiceProcess(t, file);
    assert.deepEqual(await restarted.request('GET'), { status: 200, body: { data: sampleState(9) } }, what);
    assert.deepEqual(await restarted.endInput(), { code: 0, signal: null }, what);
    assert.equal(integrity(file), 'ok', what);
    if (fs.existsSync(`${file}-fold.backup`)) assert.equal(fs.readFileSync(`${file}-fold.backup`, 'utf8'), backup, `${what}: the link's target untouched`);
  }
});

test('the files changed while a large save is written: the save is stored exactly when it is answered as saved', { timeout: 300000 }, async (t) => {
  const large = withPictures(3, 1000);
  const line = requestLine('PUT', saveBody(large));
  const statFails = (faults) => fs.writeFileSync(path.join(faults, 'stat-fails'), '');
  // [what, once the log holds this many bytes, what is done, whether the save must be answered as saved]
  const cases = [
    ...[4e6, 12e6, 24e6].map((logBytes) => ['the log deleted', logBytes, (file) => fs.unlinkSync(`${file}-wal`), false]),
    // Its folder's permissions changed, say: the commit goes through all the same.
    ['the file\'s attributes unreadable', 12e6, (file, faults) => statFails(faults), true],
  ];
  for (const [what, logBytes, change, answeredSaved] of cases) {
    const at = `${what} at ${logBytes / 1e6} MB of log`;
    const file = databaseIn(t);
    const faults = makeTempDir(t);
    const service = new ServiceProcess(t, file, { faults });
    assert.deepEqual(await service.request('PUT', saveBody(sampleState(1))), SAVED);
    service.write(line);
    for (const deadline = Date.now() + 60000; fs.statSync(`${file}-wal`).size < logBytes;) {
      assert.ok(Date.now() < deadline, 'the save reached the log');
      await new Promise(setImmediate);
    }
    change(file, faults);
    const saved = await service.next();
    if (answeredSaved) assert.deepEqual(saved, SAVED, at);
    // Whatever the next request meets, it is answered.
    assert.ok([200, 500, 503].includes((await service.request('GET')).status), at);
    fs.rmSync(path.join(faults, 'stat-fails'), { force: true });
    await service.endInput();
    const restarted = new ServiceProcess(t, file);
    const stored = saved.status === 200 ? large : sampleState(1);
    assert.ok(isDeepStrictEqual(await restarted.request('GET'), { status: 200, body: { data: stored } }), `${at}, answered ${saved.status}`);
    await restarted.endInput();
    assert.equal(integrity(file), 'ok');
  }
});
