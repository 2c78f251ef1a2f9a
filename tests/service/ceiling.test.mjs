// The service's own defence of the body ceiling the hosts apply: lines are
// written in pieces as they are made, so the test never holds a whole line.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { ServiceProcess, makeTempDir, sampleState, saveBody, sleep } from './service-process.mjs';

const MAX_BODY_BYTES = 256 * 1024 * 1024;
const TOO_LARGE = 'البيانات أكبر من الحد الذي يمكن حفظه (256 ميغابايت)، ولم يُحفظ شيء.';
const PIECE = 4 * 1024 * 1024;

// Writes `head`, then `count` bytes made of `unit` repeated, then `tail`, waiting for the pipe as it goes.
async function writeLine(service, head, unit, count, tail) {
  const stdin = service.child.stdin;
  const write = (bytes) => (stdin.write(bytes) ? null : new Promise((resolve) => stdin.once('drain', resolve)));
  await write(head);
  const piece = Buffer.alloc(PIECE - (PIECE % unit.length), unit);
  for (let left = count; left > 0; left -= piece.length) {
    await write(left >= piece.length ? piece : piece.subarray(0, left));
  }
  await write(tail);
}

function residentBytes(service) {
  const status = readFileSync(`/proc/${service.child.pid}/status`, 'utf8');
  return Number(/VmRSS:\s+(\d+) kB/.exec(status)[1]) * 1024;
}

// The memory resident once it has settled below `bound`, or after a few seconds.
async function settledResidentBytes(service, bound) {
  let resident = residentBytes(service);
  for (let i = 0; i < 50 && resident >= bound; i += 1) {
    await sleep(100);
    resident = residentBytes(service);
  }
  return resident;
}

// A save line in the host's form whose state's text `q` is `count` bytes of
// `unit` as the line carries them, the body being `unitInBody` bytes for each unit.
const HOST_HEAD = '{"body":"{\\"data\\":{\\"products\\":[],\\"users\\":[],\\"q\\":\\"';
const HOST_TAIL = '\\"},\\"operation\\":\\"save\\"}","method":"PUT","path":"/api/database"}\n';
const BODY_AROUND = '{"data":{"products":[],"users":[],"q":""},"operation":"save"}'.length;
// The same request with its members in another order, which the service reads the general way.
const OTHER_HEAD = '{"method":"PUT","path":"/api/database","body":"{\\"data\\":{\\"products\\":[],\\"users\\":[],\\"q\\":\\"';
const OTHER_TAIL = '\\"},\\"operation\\":\\"save\\"}"}\n';

test('a body over the ceiling is refused with its text, the service goes on and gives the memory back', { timeout: 600000 }, async (t) => {
  const service = new ServiceProcess(t, path.join(makeTempDir(t), 'sorvel-dorovavi.sqlite'));
  const state = sampleState(1);
  assert.equal((await service.request('PUT', saveBody(state))).status, 200);
  const idle = residentBytes(service);
  // [what, line head, unit as the line carries it, its bytes in the line, line tail]
  const cases = [
    // Past any line that could hold a body within the ceiling: dropped as it comes.
    ['a line of three gigabytes', HOST_HEAD, 'A', 3 * 1024 * 1024 * 1024, HOST_TAIL],
    // U+0001 escaped in the body, that escape escaped again in the line: seven bytes each.
    ['control characters escaped twice', HOST_HEAD, '\\\\u0001', 7 * 120 * 1024 * 1024, HOST_TAIL],
    // Within the longest line, but its body one byte over: refused at its end.
    ['a body one byte over', HOST_HEAD, 'A', MAX_BODY_BYTES + 1 - BODY_AROUND, HOST_TAIL],
    ['a body one byte over, written otherwise', OTHER_HEAD, 'A', MAX_BODY_BYTES + 1 - BODY_AROUND, OTHER_TAIL],
  ];
  for (const [what, head, unit, count, tail] of cases) {
    await writeLine(service, head, unit, count, tail);
    assert.deepEqual(await service.next(), { status: 413, body: { error: TOO_LARGE } }, what);
    assert.deepEqual(await service.request('GET'), { status: 200, body: { data: state } }, what);
    const next = sampleState(2);
    assert.equal((await service.request('PUT', saveBody(next))).status, 200, what);
    assert.deepEqual(await service.request('GET'), { status: 200, body: { data: next } }, what);
    assert.equal((await service.request('PUT', saveBody(state))).status, 200, what);
    const resident = await settledResidentBytes(service, idle + 128 * 1024 * 1024);
    assert.ok(resident < idle + 128 * 1024 * 1024, `${what}: ${resident} bytes resident after it, ${idle} before`);
  }
  assert.match(service.stderr, /over 256 MiB/);
  assert.equal((await service.endInput()).code, 0);
});

test('a state of exactly the ceiling, its line twice as long for its escapes, is stored and read back', { timeout: 600000 }, async (t) => {
  const service = new ServiceProcess(t, path.join(makeTempDir(t), 'sorvel-dorovavi.sqlite'));
  // `q` is a letter, then quotes, each \" in the body and \\\" in the line.
  const quotes = (MAX_BODY_BYTES - BODY_AROUND - 1) / 2;
  assert.ok(Number.isInteger(quotes));
  await writeLine(service, `${HOST_HEAD}A`, '\\\\\\"', 4 * quotes, HOST_TAIL);
  assert.deepEqual(await service.next(), { status: 200, body: { success: true } });
  const { status, body } = await service.request('GET');
  assert.equal(status, 200);
  assert.equal(body.data.q.length, 1 + quotes);
  assert.match(body.data.q.slice(0, 1000), /^A"+$/);
  assert.equal((await service.endInput()).code, 0);
});
