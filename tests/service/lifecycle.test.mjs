import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { chmodSync, closeSync, copyFileSync, existsSync, mkdirSync, openSync, readFileSync, readdirSync, renameSync, statSync, symlinkSync, truncateSync, unlinkSync, writeFileSync, writeSync } from 'node:fs';
import path from 'node:path';
import { execFileSync, spawn } from 'node:child_process';
import { test } from 'node:test';
import {
  Database, RUNTIME_DIR, ServiceProcess, makeTempDir, requestLine, sampleState, saveBody, serviceEnv, sleep,
} from './service-process.mjs';
import {
  databaseCopy, databaseIn, grownTo, holdSnapshot, integrity, ownedByTheService, rollbackCopy, storedState, withPictures,
} from './database-files.mjs';

const FILE_LOST = /^تغيّر ملف قاعدة البيانات من خارج البرنامج أثناء عمله/;

// A state of a few hundred kilobytes, so a kill lands inside a write now and then.
function burstState(n) {
  const orders = Array.from({ length: 400 }, (_, i) => ({ id: `ORD-${n}-${i}`, total: n * 1000 + i, note: 'x'.repeat(500) }));
  return sampleState(n, { orders });
}

test('kill -9 during a burst of saves keeps the last confirmed save and a sound file', { timeout: 120000 }, async (t) => {
  const file = databaseIn(t);
  const service = new ServiceProcess(t, file);
  const total = 60;
  let lines = '';
  for (let n = 1; n <= total; n += 1) lines += requestLine('PUT', saveBody(burstState(n)));
  service.write(lines);

  let confirmed = 0;
  while (confirmed < 20) {
    assert.deepEqual(await service.next(), { status: 200, body: { success: true } });
    confirmed += 1;
  }
  service.child.kill('SIGKILL');
  await service.exited;
  // Answers already in the pipe were confirmed too.
  confirmed += service.unread;

  assert.equal(integrity(file), 'ok');
  const reopened = new ServiceProcess(t, file);
  const { status, body } = await reopened.request('GET');
  assert.equal(status, 200);
  const mark = body.data.settings.mark;
  assert.ok(mark >= confirmed && mark <= total, `stored save ${mark}, last confirmed ${confirmed}`);
  assert.deepEqual(body.data, burstState(mark), 'the stored save is whole');
  assert.deepEqual(await reopened.endInput(), { code: 0, signal: null });
  assert.equal(integrity(file), 'ok');
});

test('the files stop growing: a save costs the size of the state, not the number of saves before it', { timeout: 120000 }, async (t) => {
  const file = databaseIn(t);
  const service = new ServiceProcess(t, file);
  const stateBytes = JSON.stringify(burstState(0)).length;
  const saveMany = async (from, count) => {
    let lines = '';
    for (let n = from; n < from + count; n += 1) lines += requestLine('PUT', saveBody(burstState(n)));
    service.write(lines);
    for (let n = 0; n < count; n += 1) assert.equal((await service.next()).status, 200);
    return statSync(file).size + statSync(`${file}-wal`).size;
  };
  // The write-ahead log fills to its checkpoint size first; after that nothing should grow.
  const settled = await saveMany(0, 40);
  const later = await saveMany(40, 80);
  assert.ok(later <= settled + 2 * stateBytes, `${settled} bytes after 40 saves, ${later} after 120`);
});

test('once a save is answered its log is folded into the database file, which then holds it alone', { timeout: 60000 }, async (t) => {
  const file = databaseIn(t);
  const service = new ServiceProcess(t, file);
  const big = withPictures(2, 60);
  assert.deepEqual(await service.request('PUT', saveBody(big)), { status: 200, body: { success: true } });
  const stateBytes = JSON.stringify(big).length;
  for (const deadline = Date.now() + 20000; statSync(file).size < stateBytes && Date.now() < deadline;) await sleep(20);
  // The file without its log, as a copy of it alone would be.
  const copy = `${file}.alone`;
  copyFileSync(file, copy);
  assert.deepEqual(storedState(copy), big);
  assert.deepEqual(await service.request('GET'), { status: 200, body: { data: big } });
});

test('a reset leaves no byte of the data before it in any file of the data folder, loads and takes the next save', { timeout: 120000 }, async (t) => {
  // Order numbers and customers' phones, as a plain text search finds them.
  const MARKS = ['ORD-MARK-', '+213 555 7'];
  const marked = (n) => sampleState(n, {
    orders: Array.from({ length: 300 }, (_, i) => ({ id: `ORD-MARK-${n}-${i}`, phone: `+213 555 7${n}${i}`, note: 'x'.repeat(300) })),
  });
  const marksIn = (dir) => readdirSync(dir).flatMap((name) => {
    const bytes = readFileSync(path.join(dir, name));
    return MARKS.filter((mark) => bytes.includes(mark)).map((mark) => `${mark} in ${name}`);
  });
  const factory = sampleState(3, { setupPending: true, users: [], products: [] });
  // What else is there when the reset comes.
  const cases = [
    ['nothing else', () => {}],
    ['another program reading from before the reset until shortly after it is sent', (file) => setTimeout(holdSnapshot(t, file), 500)],
    // As the service moves a log and its index aside when the file is replaced under it.
    ['logs and indexes set aside in an earlier session', (file) => {
      for (const journal of ['wal', 'shm']) {
        for (const stamp of ['2025-03-01T10-20-30-400Z', '2025-03-01T10-20-30-400Z-2']) {
          writeFileSync(`${file}-${journal}.set-aside-${stamp}`, JSON.stringify(marked(0)));
        }
      }
    }],
  ];
  for (const [what, besides] of cases) {
    const file = databaseIn(t);
    // Another database's log and index set aside in the same folder are not this reset's to delete.
    const others = ['wal', 'shm'].map((journal) => path.join(path.dirname(file), `another.sqlite-${journal}.set-aside-2025-03-01T10-20-30-400Z`));
    for (const other of others) writeFileSync(other, 'kept');
    const service = new ServiceProcess(t, file);
    for (const n of [1, 2]) assert.equal((await service.request('PUT', saveBody(marked(n)))).status, 200);
    besides(file);
    assert.deepEqual(await service.request('PUT', saveBody(factory, 'reset')), { status: 200, body: { success: true } });
    await sleep(2000);
    assert.deepEqual(marksIn(path.dirname(file)), [], `${what}, after the answer`);
    assert.deepEqual(await service.request('GET'), { status: 200, body: { data: { ...factory, clearClientData: true } } });
    assert.deepEqual(await service.request('PUT', saveBody(sampleState(4))), { status: 200, body: { success: true } });
    assert.deepEqual(await service.endInput(), { code: 0, signal: null });
    assert.deepEqual(marksIn(path.dirname(file)), [], `${what}, after a close`);
    for (const other of others) assert.equal(readFileSync(other, 'utf8'), 'kept', what);
    assert.deepEqual(storedState(file), sampleState(4));
    assert.equal(integrity(file), 'ok');
  }
});

test('end of input: the requests already sent are answered, the database closed, exit 0', { timeout: 60000 }, async (t) => {
  const file = databaseIn(t);
  const service = new ServiceProcess(t, file);
  const state = sampleState(1);
  service.write(requestLine('PUT', saveBody(burstState(7))) + requestLine('PUT', saveBody(state)));
  assert.deepEqual(await service.endInput(), { code: 0, signal: null });
  for (let i = 0; i < 2; i += 1) assert.deepEqual(await service.next(), { status: 200, body: { success: true } });
  assert.equal(existsSync(`${file}-wal`), false, 'database closed, its log folded back');
  assert.deepEqual(storedState(file), state);
});

// Resolves once the service has logged `count` signals taken; fails if it ends first.
async function signalsTaken(service, count, what) {
  while ((service.stderr.match(/ sidecar: SIG[A-Z]+: /g) ?? []).length < count) {
    assert.equal(service.child.exitCode ?? service.child.signalCode, null, `${what}: the service ended\n${service.stderr}`);
    await sleep(10);
  }
}

// A logout or Ctrl+C signals the host and the service together: the service
// answers what the host still relays until the host closes its input. A
// session's stop sends SIGTERM and SIGHUP, in either order; a closed terminal SIGHUP alone.
test('signals during a save: it and later requests are answered until the input ends or a second SIGTERM or SIGINT, then exit 0 with a closed database', { timeout: 60000 }, async (t) => {
  const big = withPictures(2, 60);
  // [signals sent while the save is on its way, each taken before the next; what ends the service]
  const cases = [
    [['SIGTERM'], 'end of input'],
    [['SIGTERM'], 'SIGTERM'],
    [['SIGINT'], 'end of input'],
    [['SIGINT'], 'SIGINT'],
    [['SIGTERM', 'SIGHUP'], 'end of input'],
    [['SIGTERM', 'SIGHUP'], 'SIGTERM'],
    [['SIGHUP'], 'end of input'],
    // A SIGTERM after a SIGHUP is the first: the GET after it is still answered.
    [['SIGHUP', 'SIGTERM'], 'SIGTERM'],
  ];
  for (const [signals, end] of cases) {
    const what = `${signals.join(' then ')}, then ${end}`;
    const file = databaseIn(t);
    const service = new ServiceProcess(t, file);
    assert.equal((await service.request('PUT', saveBody(sampleState(1)))).status, 200);
    service.write(requestLine('PUT', saveBody(big)));
    await sleep(5);
    for (const [n, signal] of signals.entries()) {
      service.child.kill(signal);
      await signalsTaken(service, n + 1, what);
    }
    assert.deepEqual(await service.next(), { status: 200, body: { success: true } }, what);
    assert.deepEqual(await service.request('GET'), { status: 200, body: { data: big } }, what);
    if (end === 'end of input') service.child.stdin.end();
    else service.child.kill(end);
    assert.deepEqual(await service.exited, { code: 0, signal: null }, what);
    assert.equal(existsSync(`${file}-wal`), false, `${what}: database closed, its log folded back`);
    assert.deepEqual(storedState(file), big, what);
  }
});

test('a service that cannot open its database answers every request with the cause, logs it, and exits non-zero', { timeout: 60000 }, async (t) => {
  const dir = makeTempDir(t);
  const newer = path.join(dir, 'newer.sqlite');
  const db = new Database(newer);
  db.pragma('user_version = 99');
  db.close();
  const notAFile = path.join(dir, 'a-folder.sqlite');
  mkdirSync(notAFile);

  const OPEN_FAILED = 'تعذر فتح قاعدة البيانات المحلية: ';
  // [what, environment, cause in the answer, reason on stderr]
  const cases = [
    ['no SORVEL_SQLITE_PATH', serviceEnv(undefined), 'لم يُحدَّد مسار ملف قاعدة البيانات', /SORVEL_SQLITE_PATH/],
    ['an empty SORVEL_SQLITE_PATH', serviceEnv(''), 'لم يُحدَّد مسار ملف قاعدة البيانات', /SORVEL_SQLITE_PATH/],
    ['a folder that does not exist', serviceEnv(path.join(dir, 'missing', 'db.sqlite')),
      'تعذر الوصول إلى ملف قاعدة البيانات أو مجلده (', /cannot open database/],
    ['a folder in place of the file', serviceEnv(notAFile), 'تعذر الوصول إلى ملف قاعدة البيانات أو مجلده (',
      /cannot open database/],
    ['a schema newer than the service', serviceEnv(newer), 'أنشأ هذا الملفَ إصدارٌ أحدث من البرنامج',
      /newer than this service/],
  ];
  for (const [what, env, cause, reason] of cases) {
    const service = new ServiceProcess(t, undefined, { env });
    for (const method of ['GET', 'PUT']) {
      const response = await service.request(method, method === 'PUT' ? saveBody(sampleState(1)) : null);
      assert.equal(response.status, 503, what);
      assert.ok(response.body.error.startsWith(OPEN_FAILED + cause), `${what}: ${response.body.error}`);
      // Only the system's own text follows in brackets; our own causes are the whole answer.
      if (!cause.endsWith('(')) assert.equal(response.body.error, OPEN_FAILED + cause, what);
    }
    const { code } = await service.endInput();
    assert.notEqual(code, 0, what);
    assert.match(service.stderr, reason, what);
  }
  const check = new Database(newer, { readonly: true });
  assert.equal(check.pragma('user_version', { simple: true }), 99, 'a newer file is left as it was');
  check.close();
});

test('a damaged file: every answer says so with what to do, the file is left byte for byte, and the log quotes none of it', { timeout: 60000 }, async (t) => {
  const DAMAGED = 'تعذر فتح قاعدة البيانات المحلية: ملف قاعدة البيانات تالف؛ أغلق البرنامج وأعد مكانه نسخة سليمة منه كما يشرح ملف README (';
  // Written over the file from byte `from` to `to`.
  const over = (from, to) => () => ({ at: from, bytes: Buffer.alloc(to - from, 0x5a) });
  // Written over the stored state's text where it holds `sound`: every page
  // stays sound, and JSON.parse's own words would quote the text around it.
  const inState = (sound, damaged) => (file) => ({ at: readFileSync(file).indexOf(sound), bytes: Buffer.from(damaged), pagesSound: true });
  // [what, the copy's journal, what is written over it, whether the file is read-only]
  // Pages past the first hold the state: only a look at every page finds them damaged before a write.
  const cases = [
    ['pages past the first written over', databaseCopy, over(4096, 20000)],
    ['the schema page past the header written over', databaseCopy, over(100, 4096)],
    ['the header written over', databaseCopy, over(0, 100)],
    // The switch to a write-ahead log would write the header.
    ['a rollback-journal file, pages past the first written over', rollbackCopy, over(4096, 20000)],
    // Damage wins over what else stands in the way.
    ['a read-only file, pages past the first written over', databaseCopy, over(4096, 20000), true],
    ['the stored state cut short', databaseCopy, inState('"orders":[]}', '"orders":   ')],
    ['a quote in the middle of the stored state written over', databaseCopy, inState('"role":"admin"', '"role": admin"')],
    ['a rollback-journal file, the stored state cut short', rollbackCopy, inState('"orders":[]}', '"orders":   ')],
  ];
  const digest = (file) => createHash('sha256').update(readFileSync(file)).digest('hex');
  for (const [what, copy, damage, readOnly = false] of cases) {
    const file = await copy(t, databaseIn(t), withPictures(1, 4));
    const { at, bytes, pagesSound = false } = damage(file);
    assert.ok(at >= 0, what);
    const fd = openSync(file, 'r+');
    writeSync(fd, bytes, 0, bytes.length, at);
    closeSync(fd);
    if (pagesSound) assert.equal(integrity(file), 'ok', `${what}: the pages are sound`);
    const before = digest(file);
    const user = readOnly ? ownedByTheService(path.dirname(file), file) : {};
    if (readOnly) chmodSync(file, 0o444);
    const service = new ServiceProcess(t, file, user);
    const requests = [['GET', null], ['PUT', saveBody(sampleState(2))], ['PUT', saveBody(sampleState(3), 'import')], ['GET', null]];
    for (const [method, body] of requests) {
      const response = await service.request(method, body);
      assert.equal(response.status, 503, `${what}: ${method}`);
      assert.ok(response.body.error.startsWith(DAMAGED), `${what}: ${method} ${response.body.error}`);
    }
    await service.endInput();
    assert.equal(digest(file), before, `${what}: nothing mended, written or deleted`);
    // The users' names, roles and PINs.
    for (const stored of ['المدير', 'admin', '1234']) assert.ok(!service.stderr.includes(stored), `${what}: the log quotes ${stored}\n${service.stderr}`);
  }
});

test('answers larger than the pipe leave whole before the service exits', { timeout: 60000 }, async (t) => {
  const state = withPictures(3, 8);
  assert.ok(JSON.stringify(state).length > 4 * 65536);
  for (const stop of ['end of input', 'SIGTERM']) {
    const service = new ServiceProcess(t, databaseIn(t));
    assert.equal((await service.request('PUT', saveBody(state))).status, 200, stop);
    // Nobody reads for a while: the answers wait in the service for the pipe.
    service.child.stdout.pause();
    service.write(requestLine('GET') + requestLine('GET'));
    await sleep(300);
    // A second signal does not wait for the end of input.
    if (stop === 'SIGTERM') service.child.kill('SIGTERM'), await sleep(50), service.child.kill('SIGTERM');
    else service.child.stdin.end();
    await sleep(300);
    service.child.stdout.resume();
    assert.deepEqual(await service.exited, { code: 0, signal: null }, stop);
    for (let i = 0; i < 2; i += 1) assert.deepEqual(await service.next(), { status: 200, body: { data: state } }, stop);
  }
});

test('the database and its journals are created for the user alone', { timeout: 60000 }, async (t) => {
  const file = databaseIn(t);
  const service = new ServiceProcess(t, file);
  assert.equal((await service.request('PUT', saveBody(sampleState(1)))).status, 200);
  for (const name of [file, `${file}-wal`, `${file}-shm`]) {
    assert.equal(statSync(name).mode & 0o777, 0o600, name);
  }
});

test('an SQLite failure is answered with 500 and the service goes on', { timeout: 60000 }, async (t) => {
  const file = databaseIn(t);
  const service = new ServiceProcess(t, file);
  const state = sampleState(1);
  assert.equal((await service.request('PUT', saveBody(state))).status, 200);

  const other = new Database(file);
  t.after(() => other.close());
  other.exec('ALTER TABLE app_state RENAME TO app_state_away');
  for (const [method, body] of [['GET', null], ['PUT', saveBody(sampleState(2))], ['POST', { initialize: true, data: state }]]) {
    const response = await service.request(method, body);
    assert.equal(response.status, 500, method);
    assert.match(response.body.error, /[\u0600-\u06ff]/, method);
  }
  other.exec('ALTER TABLE app_state_away RENAME TO app_state');
  assert.deepEqual(await service.request('GET'), { status: 200, body: { data: state } });
});

test('a second process on the same file waits for the lock instead of failing or corrupting', { timeout: 120000 }, async (t) => {
  const file = databaseIn(t);
  const first = new ServiceProcess(t, file);
  assert.equal((await first.request('PUT', saveBody(sampleState(1)))).status, 200);

  // Another writer holds the lock: the save waits, then goes through.
  const holder = new Database(file);
  t.after(() => holder.close());
  holder.exec('BEGIN IMMEDIATE');
  first.write(requestLine('PUT', saveBody(sampleState(2))));
  await sleep(500);
  assert.equal(first.unread, 0, 'no answer while the lock is held');
  holder.exec('COMMIT');
  assert.deepEqual(await first.next(), { status: 200, body: { success: true } });

  // Two services saving at once: neither writes over a state the other
  // stored since it last had it. Each save is stored and confirmed, or
  // refused with the replaced-file text; the file stays sound and holds the
  // last confirmed save.
  const second = new ServiceProcess(t, file);
  assert.equal((await second.request('GET')).status, 200);
  const rounds = 30;
  const writeBurst = (service, base) => {
    let lines = '';
    for (let i = 0; i < rounds; i += 1) lines += requestLine('PUT', saveBody(burstState(base + i)));
    service.write(lines);
  };
  writeBurst(first, 100);
  writeBurst(second, 200);
  const lastConfirmed = [];
  for (const [service, base] of [[first, 100], [second, 200]]) {
    let last = null;
    for (let i = 0; i < rounds; i += 1) {
      const response = await service.next();
      if (response.status === 200) last = base + i;
      else assert.match(response.body.error, FILE_LOST);
    }
    lastConfirmed.push(last);
  }
  const { body } = await new ServiceProcess(t, file).request('GET');
  assert.ok(lastConfirmed.includes(body.data.settings.mark), `stored ${body.data.settings.mark}, confirmed last ${lastConfirmed}`);
  await Promise.all([first.endInput(), second.endInput()]);
  assert.equal(integrity(file), 'ok');
});

test('database files replaced, cut short or deleted under the service: nothing more is confirmed, and a restart reads what is on disk', { timeout: 120000 }, async (t) => {
  const small = sampleState(1);
  // Past the log's checkpoint size, so the database file itself is written and grows.
  const large = withPictures(2, 120);
  const restored = sampleState(7);
  // Copies the database saved with `state` over the file at the path, keeping its inode as cp does; its bytes.
  const copyOver = async (file, state, sameSize) => {
    const copy = await databaseCopy(t, `${file}.copy`, state);
    if (sameSize) assert.equal(statSync(copy).size, statSync(file).size, 'a copy of the same size');
    copyFileSync(copy, file);
    return readFileSync(copy);
  };
  // [what, state confirmed before, change to the files (the bytes it put at the path, if any), what a restart loads]
  const cases = [
    ['replaced by another database', small, async (file) => {
      const copy = await databaseCopy(t, `${file}.copy`, restored);
      const bytes = readFileSync(copy);
      renameSync(copy, file);
      return bytes;
    }, restored],
    ['written over in place by a shorter database', large, (file) => copyOver(file, restored), restored],
    ['written over in place by an older copy of the same size', small, (file) => copyOver(file, restored, true), restored],
    ['written over in place by a larger database', small, (file) => copyOver(file, large), large],
    ['cut to nothing', small, (file) => truncateSync(file, 0), null],
    ['deleted', small, (file) => unlinkSync(file), null],
    // The log holds the confirmed save; it goes into the database, not away.
    ['left without its write-ahead log', small, (file) => unlinkSync(`${file}-wal`), small],
  ];
  for (const [what, confirmed, changeFiles, onDisk] of cases) {
    const file = databaseIn(t);
    const service = new ServiceProcess(t, file);
    assert.deepEqual(await service.request('PUT', saveBody(confirmed)), { status: 200, body: { success: true } }, what);
    assert.deepEqual(await service.request('GET'), { status: 200, body: { data: confirmed } }, what);
    const putThere = await changeFiles(file);
    for (const [method, body] of [['GET', null], ['PUT', saveBody(sampleState(3))], ['GET', null]]) {
      const response = await service.request(method, body);
      assert.equal(response.status, 503, `${what}: ${method}`);
      assert.match(response.body.error, FILE_LOST, `${what}: ${method}`);
    }
    assert.equal((await service.endInput()).code, 1, what);
    assert.match(service.stderr, /while open/, what);
    // Not a byte of what was put at the path was written over, folded into or cut.
    if (putThere) assert.ok(readFileSync(file).equals(putThere), `${what}: the file at the path is as it was put there`);

    const restarted = new ServiceProcess(t, file);
    assert.deepEqual(await restarted.request('GET'), { status: 200, body: { data: onDisk } }, what);
    assert.deepEqual(await restarted.endInput(), { code: 0, signal: null }, what);
  }
});

test('a database file cut short while another connection has writes in the log: the log and its index are moved aside, not deleted', { timeout: 60000 }, async (t) => {
  const file = databaseIn(t);
  const service = new ServiceProcess(t, file);
  assert.equal((await service.request('PUT', saveBody(sampleState(1)))).status, 200);
  // A request behind a save waits for its fold, so that the cut file holds none of it.
  assert.equal((await service.request('GET')).status, 200);
  const other = new Database(file);
  t.after(() => other.close());
  other.pragma('wal_autocheckpoint = 0');
  other.exec("CREATE TABLE another_program (note TEXT); INSERT INTO another_program VALUES ('kept')");
  const log = readFileSync(`${file}-wal`);
  truncateSync(file, 0);
  assert.equal((await service.request('GET')).status, 503);
  // Left at the path, the log would be replayed into the cut file.
  assert.ok(!existsSync(`${file}-wal`) && !existsSync(`${file}-shm`), 'nothing at the path to pair with the cut file');
  const setAside = readdirSync(path.dirname(file)).filter((name) => /-(wal|shm)\.set-aside-/.test(name));
  assert.equal(setAside.length, 2, setAside.join());
  assert.ok(readFileSync(path.join(path.dirname(file), setAside.find((name) => name.includes('-wal.')))).equals(log), 'the log whole');
  await service.endInput();
  assert.match(service.stderr, /moved aside to /);
});

const run = (command, ...args) => execFileSync(command, args, { stdio: 'pipe' });

test('what changes only a file\'s times, mode or links refuses nothing, and an answered save outlives a restart', { timeout: 120000 }, async (t) => {
  const cases = [
    ['touch', (file) => run('touch', file)],
    ['touch -a', (file) => run('touch', '-a', file)],
    ['chmod to the mode it has', (file) => run('chmod', (statSync(file).mode & 0o7777).toString(8), file)],
    ['a hard link', (file) => run('ln', '-f', file, `${file}.link`)],
    ['tar putting the access time back', (file) => run('tar', '--atime-preserve=replace', '-cf', '/dev/null', file)],
  ];
  for (const [what, change] of cases) {
    const file = databaseIn(t);
    const service = new ServiceProcess(t, file);
    assert.equal((await service.request('PUT', saveBody(sampleState(1)))).status, 200, what);
    const release = holdSnapshot(t, file);
    assert.equal((await service.request('PUT', saveBody(sampleState(2)))).status, 200, what);
    // Past the tick of the file clock of the save's own fold.
    await sleep(20);
    change(file);
    assert.deepEqual(await service.request('GET'), { status: 200, body: { data: sampleState(2) } }, what);
    assert.deepEqual(await service.request('PUT', saveBody(sampleState(3))), { status: 200, body: { success: true } }, what);
    change(file);
    assert.deepEqual(await service.request('PUT', saveBody(sampleState(4))), { status: 200, body: { success: true } }, what);
    release();
    assert.deepEqual(await service.endInput(), { code: 0, signal: null }, what);
    const restarted = new ServiceProcess(t, file);
    assert.deepEqual(await restarted.request('GET'), { status: 200, body: { data: sampleState(4) } }, what);
    await restarted.endInput();
    assert.equal(integrity(file), 'ok', what);
  }
});

test('another connection that leaves the stored state as it was refuses nothing; one that changed it keeps its data and the next save is refused', { timeout: 120000 }, async (t) => {
  // [what another program does through SQLite, whether the stored state is then what it was]
  const cases = [
    ['VACUUM', (other) => other.exec('VACUUM'), true],
    ['VACUUM and a checkpoint', (other) => {
      other.exec('VACUUM');
      other.pragma('wal_checkpoint(TRUNCATE)');
    }, true],
    ['a backup taken out', async (other, file) => {
      await other.backup(`${file}.backup`);
    }, true],
    ['an UPDATE', (other) => other.prepare('UPDATE app_state SET data = ?').run(JSON.stringify(sampleState(8))), false],
    ['a restore of an older copy', async (other, file) => {
      const older = new Database(`${file}.older`);
      older.exec('CREATE TABLE app_state (id INTEGER PRIMARY KEY CHECK (id = 1), data TEXT NOT NULL) STRICT; PRAGMA user_version = 1');
      older.prepare('INSERT INTO app_state VALUES (1, ?)').run(JSON.stringify(sampleState(8)));
      await older.backup(file);
      older.close();
    }, false],
  ];
  for (const [what, change, unchanged] of cases) {
    const file = databaseIn(t);
    const service = new ServiceProcess(t, file);
    // Pictures enough that VACUUM and a checkpoint change the file's bytes.
    const before = withPictures(1, 30);
    assert.equal((await service.request('PUT', saveBody(before))).status, 200, what);
    assert.equal((await service.request('PUT', saveBody(sampleState(2)))).status, 200, what);
    const other = new Database(file);
    await change(other, file);
    other.close();
    const saved = await service.request('PUT', saveBody(sampleState(3)));
    const kept = unchanged ? sampleState(3) : sampleState(8);
    if (unchanged) {
      assert.deepEqual(saved, { status: 200, body: { success: true } }, what);
    } else {
      assert.equal(saved.status, 503, what);
      assert.match(saved.body.error, FILE_LOST, what);
    }
    assert.equal((await service.endInput()).code, unchanged ? 0 : 1, what);
    const restarted = new ServiceProcess(t, file);
    assert.deepEqual(await restarted.request('GET'), { status: 200, body: { data: kept } }, what);
    await restarted.endInput();
    assert.equal(integrity(file), 'ok', what);
  }
});

test('after a kill -9, a copy put over the file before the first save is refused and kept byte for byte', { timeout: 120000 }, async (t) => {
  const file = databaseIn(t);
  const service = new ServiceProcess(t, file);
  assert.equal((await service.request('PUT', saveBody(sampleState(1)))).status, 200);
  const release = holdSnapshot(t, file);
  assert.equal((await service.request('PUT', saveBody(withPictures(2, 20)))).status, 200);
  service.child.kill('SIGKILL');
  await service.exited;
  release();
  assert.ok(statSync(`${file}-wal`).size > 0, 'the kill left the last save in the log');

  const copy = await databaseCopy(t, databaseIn(t), sampleState(7));
  const restarted = new ServiceProcess(t, file);
  assert.deepEqual(await restarted.request('GET'), { status: 200, body: { data: withPictures(2, 20) } });
  copyFileSync(copy, file);
  const saved = await restarted.request('PUT', saveBody(sampleState(3)));
  assert.equal(saved.status, 503);
  assert.match(saved.body.error, FILE_LOST);
  assert.equal((await restarted.endInput()).code, 1);
  assert.ok(readFileSync(file).equals(readFileSync(copy)), 'the copy as it was put there');
  const third = new ServiceProcess(t, file);
  assert.deepEqual(await third.request('GET'), { status: 200, body: { data: sampleState(7) } });
  await third.endInput();
});

test('a database of another layout copied over the file while a large save is written: the next start opens a sound file', { timeout: 300000 }, async (t) => {
  const foreign = path.join(makeTempDir(t), 'foreign.sqlite');
  const other = new Database(foreign);
  other.exec("CREATE TABLE notes (id INTEGER PRIMARY KEY, note TEXT); INSERT INTO notes (note) VALUES ('another program')");
  other.close();
  const large = withPictures(3, 1000);
  const line = requestLine('PUT', saveBody(large));
  // Copied while the save's pages go into the log: once it has this many bytes.
  for (const logBytes of [8e6, 20e6, 32e6]) {
    const delay = `${logBytes / 1e6} MB`;
    const file = databaseIn(t);
    const service = new ServiceProcess(t, file);
    assert.equal((await service.request('PUT', saveBody(withPictures(1, 100)))).status, 200);
    service.write(line);
    await grownTo(`${file}-wal`, logBytes, 'the save reached the log');
    copyFileSync(foreign, file);
    const copied = readFileSync(foreign);
    const saved = await service.next();
    await service.endInput();
    assert.equal(integrity(file), 'ok', `copied at ${delay} of log`);
    if (saved.status === 200) {
      // Seen only after the answer: the save is in the log set aside.
      assert.ok(readdirSync(path.dirname(file)).some((name) => name.includes('-wal.set-aside-')), `copied at ${delay} of log`);
    }
    assert.ok(readFileSync(file).equals(copied), `copied at ${delay} of log: the copy stays as it was put there`);
    const opened = new Database(file, { readonly: true });
    assert.equal(opened.prepare('SELECT note FROM notes').pluck().get(), 'another program');
    opened.close();
  }
});

// Another program on the same file, in its own process, folding the log in
// every way SQLite can and vacuuming, without changing any data, until killed.
function startFolder(t, file) {
  const script = `
    const Database = require('better-sqlite3');
    const db = new Database(process.argv[1], { timeout: 15000 });
    const steps = ['PRAGMA wal_checkpoint(PASSIVE)', 'PRAGMA wal_checkpoint(FULL)', 'PRAGMA wal_checkpoint(RESTART)',
      'PRAGMA wal_checkpoint(TRUNCATE)', 'VACUUM'];
    for (let n = 0; ; n += 1) {
      try { db.exec(steps[n % steps.length]); } catch (error) { if (!/busy|locked/i.test(error.message)) throw error; }
      if (n % steps.length === 0) process.stdout.write('.');
    }`;
  const child = spawn(process.execPath, ['-e', script, file], { cwd: RUNTIME_DIR, stdio: ['ignore', 'pipe', 'pipe'] });
  const run = { rounds: 0, stderr: '' };
  child.stdout.on('data', (chunk) => { run.rounds += chunk.length; });
  child.stderr.on('data', (chunk) => { run.stderr += chunk; });
  const exited = new Promise((resolve) => child.on('close', resolve));
  run.stop = async () => {
    child.kill('SIGKILL');
    await exited;
  };
  t.after(run.stop);
  return run;
}

test('another program folding the log in every way and vacuuming, at any moment, refuses no save, and the last one is stored', { timeout: 300000 }, async (t) => {
  // SQLite keeps the log beside the file a link points to; so must the service.
  const cases = [['a database file', 200, (file) => file], ['a link to a database file elsewhere', 60, (file) => {
    const link = path.join(makeTempDir(t), 'sorvel-dorovavi.sqlite');
    symlinkSync(file, link);
    return link;
  }]];
  for (const [what, saves, linkTo] of cases) {
    const file = linkTo(databaseIn(t));
    const service = new ServiceProcess(t, file);
    assert.equal((await service.request('PUT', saveBody(sampleState(0)))).status, 200, what);
    const folder = startFolder(t, file);
    // States from 100 KB to 1 MB, so the log restarts, grows and is folded in turn.
    const state = (n) => sampleState(n, { orders: Array.from({ length: 100 + (n % 10) * 100 }, (_, i) => ({ id: `ORD-${n}-${i}`, note: 'x'.repeat(950) })) });
    for (let n = 1; n <= saves; n += 1) {
      const saved = await service.request('PUT', saveBody(state(n)));
      assert.deepEqual(saved, { status: 200, body: { success: true } }, `${what}, save ${n}: ${service.stderr}`);
      // Now and then a load, which checks the file before any write.
      if (n % 7 === 0) assert.equal((await service.request('GET')).status, 200, `${what}, load after save ${n}`);
    }
    await folder.stop();
    assert.equal(folder.stderr, '', what);
    assert.ok(folder.rounds > 0, `${what}: the other program ran`);
    assert.deepEqual(await service.endInput(), { code: 0, signal: null }, what);
    assert.doesNotMatch(service.stderr, /set-aside|while open/, what);
    const restarted = new ServiceProcess(t, file);
    assert.deepEqual(await restarted.request('GET'), { status: 200, body: { data: state(saves) } }, what);
    await restarted.endInput();
    assert.equal(integrity(file), 'ok', what);
  }
});
