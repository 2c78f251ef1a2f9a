// What a start makes of the files an earlier session left beside the
// database: exactly what SQLite alone makes of them. And what the service
// does when the disk is full or the files change under a large save.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { isDeepStrictEqual } from 'node:util';
import { Database, ServiceProcess, makeTempDir, requestLine, sampleState, saveBody } from './service-process.mjs';
import {
  anotherProgram, asRoot, databaseCopy, databaseIn, grownTo, holdSnapshot, integrity, journalOf, ownedByTheService, readBySqliteAlone, rollbackCopy, storedState,
  withPictures,
} from './database-files.mjs';

const SAVED = { status: 200, body: { success: true } };
const DISK_FULL = 'لا توجد مساحة كافية على القرص لحفظ البيانات.';

const setAsideLogs = (real) => fs.readdirSync(path.dirname(real)).filter((name) => name.includes('.set-aside-'));

function saver(service) {
  return async (state) => {
    assert.deepEqual(await service.request('PUT', saveBody(state)), SAVED);
    // A request behind a save waits for its fold.
    assert.equal((await service.request('GET')).status, 200);
  };
}

// A kill -9 with answered saves in the log: `folded` went into the file, and
// `last` stays in the log behind another program's reader; with `checkpointed`
// behind a second reader too, which holds a larger save in between, and once
// the first reader is gone another program folds the log up to that save.
// Returns the log index as it was after `folded`.
async function crash(t, file, real, folded, last, { checkpointed = false } = {}) {
  const service = new ServiceProcess(t, file);
  const save = saver(service);
  await save(folded);
  const olderIndex = fs.readFileSync(`${real}-shm`);
  const readers = [holdSnapshot(t, file)];
  if (checkpointed) {
    await save(withPictures(6, 20));
    readers.push(holdSnapshot(t, file));
  }
  await save(last);
  if (checkpointed) {
    readers.shift()();
    const before = fs.readFileSync(real);
    const other = new Database(file);
    other.pragma('wal_checkpoint(PASSIVE)');
    other.close();
    assert.ok(!fs.readFileSync(real).equals(before), 'the other program folded part of the log');
  }
  await service.kill();
  for (const release of readers) release();
  return olderIndex;
}

// Saves 1 and 2 each behind a viewer's read in a process of its own, save 3
// answered, then the program closed cleanly: its close cannot fold the log.
async function closedBesideViewers(t, file, [first, second, last], { readonly }) {
  const service = new ServiceProcess(t, file);
  const save = saver(service);
  const viewers = [];
  for (const state of [first, second]) {
    await save(state);
    const viewer = anotherProgram(t, file, { readonly });
    await viewer.run('read');
    viewers.push(viewer);
  }
  await save(last);
  assert.deepEqual(await service.endInput(), { code: 0, signal: null });
  assert.ok(fs.statSync(`${file}-wal`).size > 0, 'the close left the last saves in the log');
  return viewers;
}

test('a start serves what SQLite alone reads from the files an earlier session left, and goes on saving', { timeout: 600000 }, async (t) => {
  const [earlier, folded, last, large, next] = [sampleState(1), sampleState(2), withPictures(3, 10), withPictures(4, 1000), sampleState(5)];
  // Larger than `last`: a fold up to it puts in the pages `last` does not write again.
  const between = withPictures(6, 20);
  // [what happened to the files, what is then served, { linked: the program opens a link to the file }]
  // Each leaves the files as the start finds them, and returns what is open on them then.
  const cases = [
    ['a kill -9, the log index as left', async (file) => { await crash(t, file, file, folded, last); }, last],
    ['a kill -9, the log index older', async (file) => {
      fs.writeFileSync(`${file}-shm`, await crash(t, file, file, folded, last));
    }, last],
    ['a kill -9, the log index gone', async (file) => {
      await crash(t, file, file, folded, last);
      fs.unlinkSync(`${file}-shm`);
    }, last],
    ['a kill -9 on a linked file', async (file, real) => { await crash(t, file, real, folded, last); }, last, { linked: true }],
    ['a kill -9, then another program folded part of the log', async (file) => { await crash(t, file, file, folded, last, { checkpointed: true }); }, last],
    ['a kill -9 beside a record an older version kept', async (file) => {
      await crash(t, file, file, folded, last);
      fs.writeFileSync(`${file}-fold`, '{"log":null,"folding":false}\n');
    }, last],
    ...[false, true].map((keptOpen) => [`a clean close beside two viewers, then another program folded up to the second one's read${keptOpen ? ' and kept the database open through the start' : ''}`, async (file) => {
      const viewers = await closedBesideViewers(t, file, [earlier, between, last], { readonly: true });
      await viewers[0].run('close');
      const other = anotherProgram(t, file);
      const before = fs.readFileSync(file);
      await other.run('checkpoint');
      assert.ok(!fs.readFileSync(file).equals(before), 'the other program folded part of the log');
      // Closed before the last viewer, it is not the last connection: its close folds nothing.
      if (!keptOpen) await other.run('close');
      await viewers[1].run('close');
      assert.ok(fs.statSync(`${file}-wal`).size > 0, 'the log is left');
      return keptOpen ? other : undefined;
    }, last]),
    ['a clean close beside two viewers, then the last viewer killed while its close folds the log', async (file) => {
      const viewers = await closedBesideViewers(t, file, [earlier, folded, large], { readonly: false });
      await viewers[0].run('close');
      await viewers[1].run('end');
      const before = fs.statSync(file).size;
      const closing = viewers[1].run('close').catch(() => {});
      await grownTo(file, before + 8e6, 'the viewer\'s fold began');
      await viewers[1].kill();
      await closing;
    }, large],
    ['another program\'s commit while the program ran, then a kill -9 before the next request', async (file) => {
      const service = new ServiceProcess(t, file);
      await saver(service)(folded);
      const other = anotherProgram(t, file);
      await other.run('update', next);
      await other.run('close');
      await service.kill();
    }, next],
    ...[false, true].map((indexLost) => [`a kill -9 in the middle of the service's own fold of a large save, the log index ${indexLost ? 'lost' : 'as left'}`, async (file) => {
      const service = new ServiceProcess(t, file);
      await saver(service)(earlier);
      const before = fs.statSync(file).size;
      assert.deepEqual(await service.request('PUT', saveBody(large)), SAVED);
      // The fold follows the answer; the file grows as its pages go in.
      await grownTo(file, before + 8e6, 'the fold began');
      await service.kill();
      // After a power cut the log index may hold nothing SQLite trusts.
      if (indexLost) fs.unlinkSync(`${file}-shm`);
    }, large]),
    ['a clean close with nothing else open', async (file) => {
      await databaseCopy(t, file, last);
      assert.ok(!fs.existsSync(`${file}-wal`), 'no log left behind');
    }, last],
    ['a kill -9, then a copy taken earlier restored as the README says', async (file) => {
      await databaseCopy(t, file, earlier);
      const kept = `${makeTempDir(t)}/kept.sqlite`;
      fs.copyFileSync(file, kept);
      await crash(t, file, file, folded, last);
      const out = makeTempDir(t);
      for (const suffix of ['', '-wal', '-shm']) fs.renameSync(file + suffix, path.join(out, path.basename(file) + suffix));
      fs.copyFileSync(kept, file);
    }, earlier],
  ];
  for (const [what, leave, served, { linked = false } = {}] of cases) {
    const real = databaseIn(t);
    let file = real;
    if (linked) {
      file = path.join(makeTempDir(t), 'sorvel-dorovavi.sqlite');
      fs.symlinkSync(real, file);
    }
    const other = await leave(file, real);
    const alone = readBySqliteAlone(t, real);
    assert.ok(isDeepStrictEqual(alone, { data: served, integrity: 'ok' }), `${what}: SQLite alone reads ${JSON.stringify(alone).slice(0, 200)}`);
    const putThere = fs.readFileSync(real);

    const service = new ServiceProcess(t, file);
    const loaded = await service.request('GET');
    assert.ok(isDeepStrictEqual(loaded, { status: 200, body: { data: served } }), `${what}: ${JSON.stringify(loaded).slice(0, 200)}\n${service.stderr}`);
    if (!fs.existsSync(`${real}-wal`) || fs.statSync(`${real}-wal`).size === 0) {
      assert.ok(fs.readFileSync(real).equals(putThere), `${what}: a file without a log opens as it was put there`);
    }
    assert.deepEqual(await service.request('PUT', saveBody(next)), SAVED, what);
    assert.deepEqual(await service.request('GET'), { status: 200, body: { data: next } }, what);
    await other?.run('close');
    assert.deepEqual(await service.endInput(), { code: 0, signal: null }, `${what}\n${service.stderr}`);
    assert.equal(integrity(real), 'ok', what);
    assert.deepEqual(setAsideLogs(real), [], what);
    assert.ok(!fs.existsSync(`${real}-fold`), `${what}: nothing kept beside the database but its log`);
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

test('a read-only folder with a log to replay: the start serves what SQLite reads through the log, refuses saves with the cause, and replays once the folder is writable', { timeout: 120000 }, async (t) => {
  const disk = smallDisk(t, 16);
  if (disk === null) return;
  const file = path.join(disk, 'sorvel-dorovavi.sqlite');
  const [folded, last, next] = [sampleState(2), withPictures(3, 10), sampleState(4)];
  await crash(t, file, file, folded, last);
  const left = fs.readFileSync(`${file}-wal`);
  execFileSync('mount', ['-o', 'remount,ro', disk]);
  // A read-only folder takes no log file.
  const service = startOn(t, file, { logFile: null });
  assert.deepEqual(await service.request('GET'), { status: 200, body: { data: last } });
  const refused = await service.request('PUT', saveBody(next));
  assert.equal(refused.status, 500);
  assert.ok(refused.body.error.startsWith(`تعذر حفظ البيانات في قاعدة البيانات المحلية: ملف قاعدة البيانات أو مجلده للقراءة فقط: ${file} (`), refused.body.error);
  execFileSync('mount', ['-o', 'remount,rw', disk]);
  assert.ok(fs.readFileSync(`${file}-wal`).equals(left), 'the log is left as it was until it can be replayed');
  assert.deepEqual(await service.request('GET'), { status: 200, body: { data: last } });
  assert.deepEqual(await service.request('PUT', saveBody(next)), SAVED);
  assert.deepEqual(setAsideLogs(file), []);
  assert.deepEqual(await service.endInput(), { code: 0, signal: null });
  assert.equal(integrity(file), 'ok');
});

// What SQLite can only read: the file, or the folder where a rollback journal is created to write.
const READ_ONLY_FILE = { lock: (file) => fs.chmodSync(file, 0o444), unlock: (file) => fs.chmodSync(file, 0o600), named: (file) => file };
const READ_ONLY_FOLDER = {
  lock: (file) => fs.chmodSync(path.dirname(file), 0o555), unlock: (file) => fs.chmodSync(path.dirname(file), 0o700), named: (file) => path.dirname(file),
};

test('a read-only database file or folder is served read-only at every start, and takes saves once it is writable, without a restart', { timeout: 120000 }, async (t) => {
  const [stored, next] = [sampleState(1), sampleState(2)];
  const READ_ONLY_SAVE = 'تعذر حفظ البيانات في قاعدة البيانات المحلية: ملف قاعدة البيانات أو مجلده للقراءة فقط: ';
  // [what, the copy's journal, what is read-only, done before the third start,
  //  what its first save is refused for (null: none), done after that refusal]
  // SQLite gives the log and index it creates the file's mode: read-only ones are left after each session.
  const FILE = READ_ONLY_FILE;
  const cases = [
    ['the file made writable during the third start', databaseCopy, FILE, () => {}, FILE.named, FILE.unlock],
    ['the file made writable after the second session', databaseCopy, FILE, FILE.unlock, null, () => {}],
    ...(asRoot ? [['the file made writable after the second session, its log and index left another user\'s', databaseCopy, FILE, (file) => {
      FILE.unlock(file);
      for (const suffix of ['-wal', '-shm']) fs.chownSync(file + suffix, 0, 0);
    }, (file) => `${file}-wal, ${file}-shm`, (file) => ownedByTheService(`${file}-wal`, `${file}-shm`)]] : []),
    // The switch to a write-ahead log writes the header: it waits until the file can be written.
    ['a rollback-journal file made writable during the third start', rollbackCopy, FILE, () => {}, FILE.named, FILE.unlock],
    ['a writable rollback-journal file, its folder made writable during the third start', rollbackCopy, READ_ONLY_FOLDER, () => {},
      READ_ONLY_FOLDER.named, READ_ONLY_FOLDER.unlock],
  ];
  for (const [what, copy, readOnly, beforeThird, refusedFor, afterRefusal] of cases) {
    const file = databaseIn(t);
    await copy(t, file, stored);
    const user = ownedByTheService(path.dirname(file), file);
    readOnly.lock(file);
    for (const start of [1, 2, 3]) {
      const at = `${what}, start ${start}`;
      if (start === 3) beforeThird(file);
      const service = new ServiceProcess(t, file, user);
      assert.deepEqual(await service.request('GET'), { status: 200, body: { data: stored } }, at);
      const named = start < 3 ? readOnly.named(file) : refusedFor?.(file);
      if (named) {
        const refused = await service.request('PUT', saveBody(next));
        assert.equal(refused.status, 500, at);
        assert.ok(refused.body.error.startsWith(`${READ_ONLY_SAVE}${named} (`), `${at}: ${refused.body.error}`);
        assert.deepEqual(await service.request('GET'), { status: 200, body: { data: stored } }, at);
      }
      if (start === 3) {
        afterRefusal(file);
        assert.deepEqual(await service.request('PUT', saveBody(next)), SAVED, `${at}\n${service.stderr}`);
        assert.deepEqual(await service.request('GET'), { status: 200, body: { data: next } }, at);
      }
      assert.deepEqual(await service.endInput(), { code: 0, signal: null }, `${at}\n${service.stderr}`);
    }
    assert.deepEqual(storedState(file), next, what);
    assert.equal(integrity(file), 'ok', what);
    assert.equal(journalOf(file), 'wal', what);
  }
});

test('another program\'s commit while the service could only read the file is not written over once it is writable', { timeout: 60000 }, async (t) => {
  if (!asRoot) {
    t.skip('the other program needs root to write a file the service can only read');
    return;
  }
  const file = databaseIn(t);
  await databaseCopy(t, file, sampleState(1));
  const user = ownedByTheService(path.dirname(file), file);
  fs.chmodSync(file, 0o444);
  const service = new ServiceProcess(t, file, user);
  assert.deepEqual(await service.request('GET'), { status: 200, body: { data: sampleState(1) } });
  const other = new Database(file);
  other.prepare('UPDATE app_state SET data = ?').run(JSON.stringify(sampleState(8)));
  other.close();
  fs.chmodSync(file, 0o600);
  const saved = await service.request('PUT', saveBody(sampleState(2)));
  assert.equal(saved.status, 503, JSON.stringify(saved));
  assert.match(saved.body.error, /^تغيّر ملف قاعدة البيانات من خارج البرنامج أثناء عمله/);
  await service.endInput();
  assert.deepEqual(storedState(file), sampleState(8));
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
    await grownTo(`${file}-wal`, logBytes, 'the save reached the log');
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
