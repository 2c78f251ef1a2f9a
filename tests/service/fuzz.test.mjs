// Mutated request lines and save bodies straight to the service: it answers
// every line once, never exits, hands back only what a strict JSON reader
// takes, and a refused save leaves the stored state as it was.
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';
import { isStrictJsonValue, mutateBody, random, randomState, saveBody, wellFormed } from '../fuzz-cases.mjs';
import { ServiceProcess, makeTempDir, requestLine } from './service-process.mjs';

const CASES = 2000;

// One mutation of a whole request line: [name, bytes].
function mutateLine(rng, fullLine) {
  const line = fullLine.replace(/\n$/, '');
  const bytes = Buffer.from(line);
  const at = rng.int(bytes.length + 1);
  const withBytes = (...inserted) => Buffer.concat([bytes.subarray(0, at), Buffer.from(inserted), bytes.subarray(at)]);
  switch (rng.int(6)) {
    case 0: return ['a line cut short', bytes.subarray(0, at)];
    case 1: return ['a byte that is not UTF-8', withBytes(rng.pick([0x80, 0xc0, 0xff, 0xed]))];
    case 2: {
      const control = rng.int(31);
      return ['a control byte', withBytes(control >= 10 ? control + 1 : control)];  // not the line feed
    }
    case 3: return ['a member of the wrong type', Buffer.from(line.replace('"method":"PUT"', `"method":${rng.pick(['1', 'null', '[]', '{}'])}`))];
    case 4: return ['a carriage return before the feed', Buffer.concat([bytes, Buffer.from('\r')])];
    default: return ['a request nested deep', Buffer.from(`{"x":${'['.repeat(10000)}${']'.repeat(10000)},${line.slice(1)}`)];
  }
}

test(`${CASES} mutated requests: one answer each, nothing lost, nothing unreadable`, { timeout: 300000 }, async (t) => {
  const service = new ServiceProcess(t, path.join(makeTempDir(t), 'sorvel-dorovavi.sqlite'));
  const rng = random(20261213);
  let stored = null;
  for (let n = 0; n < CASES; n += 1) {
    const stateText = JSON.stringify(randomState(rng));
    const [what, body] = n % 3 === 0 ? ['a sound save', saveBody(stateText)] : mutateBody(rng, saveBody(stateText));
    const label = `case ${n}: ${what}`;
    let response;
    if (n % 5 === 4) {
      const [lineWhat, bytes] = mutateLine(rng, requestLine('PUT', body));
      service.write(Buffer.concat([bytes, Buffer.from('\n')]));
      response = await service.next();
      assert.ok([200, 400, 405].includes(response.status), `${label}, ${lineWhat}: ${response.status}`);
    } else {
      response = await service.request('PUT', body);
    }
    if (response.status === 200) {
      // Accepted: stored as the value the text means, lone surrogates as U+FFFD.
      stored = wellFormed(JSON.parse(body).data);
    } else {
      assert.ok(response.status === 400 || response.status === 405, label);
      assert.match(response.body.error, /[\u0600-\u06ff]/, label);
    }
    const loaded = await service.request('GET');
    assert.equal(loaded.status, 200, label);
    assert.ok(isStrictJsonValue(loaded.body), `${label}: the answer holds what a strict reader refuses`);
    assert.deepEqual(loaded.body.data, stored, label);
  }
  assert.equal(service.child.exitCode, null, 'the service is still running');
  assert.equal(service.unread, 0, 'one answer per request');
});
