// A save line in the host's own form is read from its bytes; the same
// request written any other way goes the general way. Both must store the
// same bytes and give the same answers.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { Database, ServiceProcess, makeTempDir, requestLine, sampleState, saveBody, sleep } from './service-process.mjs';

function storedRow(file) {
  const db = new Database(file, { readonly: true });
  try {
    return db.prepare('SELECT typeof(data) AS type, CAST(data AS BLOB) AS bytes FROM app_state').get() ?? null;
  } finally {
    db.close();
  }
}

const state = sampleState(1, { orders: [{ id: 'ORD-1', total: 450, items: [{ name: 'شاورما دجاج 🍕', qty: 2 }] }] });
const stateText = JSON.stringify(state);
// The state with `x` set to a raw JSON text.
const withX = (text, operation = 'save') => saveBody({ ...state, x: '@' }, operation).replace('"@"', text);
const nested = (depth) => '['.repeat(depth) + ']'.repeat(depth);
// A line in the host's form, `replace` applied to its bytes as written.
const lineWith = (body, from, to) => requestLine('PUT', body).replace(from, to);
// The line with `mark` replaced by a cut two-byte character, or by `cut`.
function notUtf8(line, mark, cut = [0xc3, 0x28]) {
  const bytes = Buffer.from(line);
  const at = bytes.indexOf(mark);
  return Buffer.concat([bytes.subarray(0, at), Buffer.from(cut), bytes.subarray(at + mark.length)]);
}

// [what, request line in the host's form]
const LINES = [
  ['the page\'s own save', requestLine('PUT', saveBody(state))],
  ['setup and import', requestLine('PUT', saveBody(sampleState(2), 'setup'))],
  ['import', requestLine('PUT', saveBody(sampleState(3), 'import'))],
  ['escapes in texts', requestLine('PUT', withX(JSON.stringify('q"b\\s/\b\f\n\r\t\u0001\u001f\u007f')))],
  ['escaped letters in texts', requestLine('PUT', withX('"\\u0041\\u00e9\\u0645\\u20ac\\/"'))],
  ['the line escaping letters and symbols itself', lineWith(withX('"ab"'), '"ab\\"', '"\\u0061\\u00e9\\u0645\\u20ac\\/\\"')],
  ['a surrogate pair escape', requestLine('PUT', withX('"\\ud83d\\ude00"'))],
  ['the line escaping a surrogate pair', lineWith(withX('"ab"'), 'ab', '\\ud83d\\ude00')],
  ['a lone surrogate escape', requestLine('PUT', withX('"a\\udc00b"'))],
  ['a lone surrogate character', requestLine('PUT', withX('"a\ud800b"'))],
  ['an escaped backslash before the letters', requestLine('PUT', withX('"\\\\ud800"'))],
  ['line breaks between values', requestLine('PUT', `{"data":${JSON.stringify(state, null, 2)},"operation":"save"}`)],
  ['blanks around the state', requestLine('PUT', `{"data": \t${stateText}\r\n ,"operation":"save"}`)],
  ['nested to the limit', requestLine('PUT', withX(nested(98)))],
  ['nested past the limit', requestLine('PUT', withX(nested(99)))],
  ['plain numbers', requestLine('PUT', withX('[0,-0,0.5,-12.25,9007199254740993,1234567890123]'))],
  ['300 digits', requestLine('PUT', withX(`1${'0'.repeat(299)}`))],
  ['400 digits', requestLine('PUT', withX(`1${'0'.repeat(400)}`))],
  ['an exponent', requestLine('PUT', withX('[1.5e3,2E-7]'))],
  ['a number past the range of a double', requestLine('PUT', withX('-1e400'))],
  ['literals', requestLine('PUT', withX('[true,false,null,{},[],""]'))],
  ['a save carrying clearClientData', requestLine('PUT', saveBody({ ...state, clearClientData: true }))],
  ['a reset', requestLine('PUT', saveBody(sampleState(4), 'reset'))],
  ['a save after a reset', requestLine('PUT', saveBody(state))],
  ['an escaped member name', requestLine('PUT', `{"data":${stateText.replace('"users"', '"us\\u0065rs"')},"operation":"save"}`)],
  ['an escaped member name repeating users', requestLine('PUT', '{"data":{"products":[],"users":[],"us\\u0065rs":{}},"operation":"save"}')],
  ['products repeated, the last a list', requestLine('PUT', `{"data":{"products":{},"users":[],"products":[]},"operation":"save"}`)],
  ['products repeated, the last not a list', requestLine('PUT', `{"data":{"products":[],"users":[],"products":{}},"operation":"save"}`)],
  ['no users', requestLine('PUT', '{"data":{"products":[]},"operation":"save"}')],
  ['a state that is a list', requestLine('PUT', '{"data":[],"operation":"save"}')],
  ['members in the other order', requestLine('PUT', `{"operation":"save","data":${stateText}}`)],
  ['a repeated operation', requestLine('PUT', `{"data":${stateText},"operation":"reset","operation":"save"}`)],
  ['an unknown operation', requestLine('PUT', saveBody(state, 'delete'))],
  ['a seed', requestLine('POST', `{"initialize":true,"data":${stateText}}`)],
  ['a load', requestLine('GET')],
  ['a trailing comma', requestLine('PUT', withX('[1,]'))],
  ['a list closed as an object', requestLine('PUT', withX('[1}'))],
  ['a member without a value', requestLine('PUT', withX('{"a":}'))],
  ['a leading zero', requestLine('PUT', withX('01'))],
  ['a bare point', requestLine('PUT', withX('1.'))],
  ['a bare minus', requestLine('PUT', withX('-'))],
  ['a cut literal', requestLine('PUT', withX('tru'))],
  ['a bad escape in a text', requestLine('PUT', withX('"\\x"'))],
  ['a control character in a text', requestLine('PUT', withX('"a\tb"'))],
  ['text after the state', requestLine('PUT', `{"data":${stateText} 1,"operation":"save"}`)],
  ['a cut body', requestLine('PUT', saveBody(state).slice(0, -2))],
  ['a raw tab in the line', lineWith(saveBody(state), ',\\"operation', '\t,\\"operation')],
  ['a bad escape in the line', lineWith(saveBody(state), ',\\"operation', '\\x,\\"operation')],
  ['a byte that is not UTF-8', notUtf8(requestLine('PUT', withX('"ab"')), 'ab')],
  ['a carriage return before the feed', requestLine('PUT', saveBody(sampleState(5))).replace(/\n$/, '\r\n')],
];

test('a save line in the host\'s form and the same request written otherwise store and answer alike', { timeout: 120000 }, async (t) => {
  const dir = makeTempDir(t);
  const hostFile = path.join(dir, 'host-form.sqlite');
  const otherFile = path.join(dir, 'other-form.sqlite');
  const hostForm = new ServiceProcess(t, hostFile);
  const otherForm = new ServiceProcess(t, otherFile);
  for (const [what, line] of LINES) {
    const bytes = Buffer.from(line);
    // A blank after the first member: the same request, not the host's form.
    const other = Buffer.concat([bytes.subarray(0, 8), Buffer.from(' '), bytes.subarray(8)]);
    hostForm.write(bytes);
    otherForm.write(other);
    const [answer, expected] = [await hostForm.next(), await otherForm.next()];
    assert.deepEqual(answer, expected, what);
    const [stored, expectedStored] = [storedRow(hostFile), storedRow(otherFile)];
    assert.deepEqual(stored, expectedStored, what);
    if (stored) assert.equal(stored.type, 'text', what);
    assert.deepEqual(await hostForm.request('GET'), await otherForm.request('GET'), `${what}, loaded`);
  }
});

// Cut points of a line, in order: where each `mark` starts, plus `offset`; a
// number is a place counted from the end of the line when negative.
const cutsAt = (...places) => (bytes) => places.map((place) => {
  if (typeof place === 'number') return place < 0 ? bytes.length + place : place;
  const [mark, offset] = place;
  const at = bytes.indexOf(mark);
  assert.ok(at !== -1, `no ${mark} in the line`);
  return at + offset;
}).sort((a, b) => a - b);
const everyByte = (bytes) => Array.from({ length: bytes.length - 1 }, (_, i) => i + 1);
const richLine = lineWith(withX('["ab","q\\"\\\\n 🍕 مطعم"]'), 'ab', '\\u0645\\u00e9x');
const bigState = sampleState(6, { orders: Array.from({ length: 3000 }, (_, i) => ({ id: `ORD-${i}`, note: 'بدون بصل 🍕' })) });

// [what, line, where it is cut]
const CUT_LINES = [
  ['a save cut inside its prefix, its escapes, a character, "products" and its suffix', richLine, cutsAt(4, 8,
    ['\\u0645', 1], ['\\u0645', 3], ['\\u00e9', 5], ['\\"', 1], ['\\\\n', 1], ['\\\\n', 2], ['🍕', 2], ['مطعم', 1],
    ['"products', 5], ['products\\"', 9], -40, -20, -2)],
  ['a small save one byte at a time', requestLine('PUT', saveBody(sampleState(2))), everyByte],
  ['a carriage return cut from its feed', requestLine('PUT', saveBody(sampleState(5))).replace(/\n$/, '\r\n'), cutsAt(-1)],
  ['a save of a few hundred kilobytes cut early and late', requestLine('PUT', saveBody(bigState)), cutsAt(20, 100000, -30)],
  ['a save carrying clearClientData', requestLine('PUT', saveBody({ ...state, clearClientData: true })), cutsAt(30, -10)],
  ['escaped letters in a text', requestLine('PUT', withX('"\\u0645\\u00e9"')), cutsAt(['u0645', 2], ['u00e9', 0])],
  ['a list closed as an object', requestLine('PUT', withX('[1}')), cutsAt(['[1}', 2])],
  ['a cut literal', requestLine('PUT', withX('[tru]')), cutsAt(['tru]', 2])],
  ['an exponent', requestLine('PUT', withX('[1.5e3,2E-7]')), cutsAt(['e3', 1], -5)],
  ['a surrogate pair escape', requestLine('PUT', withX('"\\ud83d\\ude00"')), cutsAt(['ud83d', 2], -5)],
  ['the line escaping a surrogate pair', lineWith(withX('"ab"'), 'ab', '\\ud83d\\ude00'), cutsAt(['ude00', 0])],
  ['text after the state', requestLine('PUT', `{"data":${stateText} 1,"operation":"save"}`), cutsAt(['} 1', 1], -5)],
  ['another method', requestLine('POST', saveBody(state)), cutsAt(50, -20)],
  ['another path', requestLine('PUT', saveBody(state), '/api/databasf'), cutsAt(-3)],
  ['a byte that is not UTF-8', notUtf8(requestLine('PUT', withX('"ab"')), 'ab'), cutsAt([Buffer.from([0xc3, 0x28]), 1], -4)],
  ['an emoji missing its last byte', notUtf8(requestLine('PUT', withX('"ab"')), 'ab', [0xf0, 0x9f, 0x8d]),
    cutsAt([Buffer.from([0xf0, 0x9f]), 1])],
];

test('a save line arriving in pieces cut anywhere answers, logs and stores as when it arrives whole', { timeout: 120000 }, async (t) => {
  const dir = makeTempDir(t);
  const files = [path.join(dir, 'pieces.sqlite'), path.join(dir, 'whole.sqlite')];
  const [inPieces, whole] = files.map((file) => new ServiceProcess(t, file));
  // Started and reading, so the first line's pieces do not wait in the pipe together.
  assert.deepEqual(await inPieces.request('GET'), await whole.request('GET'));
  for (const [what, line, cuts] of CUT_LINES) {
    const bytes = Buffer.from(line);
    const places = cuts(bytes);
    let from = 0;
    for (const at of [...places, bytes.length]) {
      inPieces.write(bytes.subarray(from, at));
      from = at;
      // Time for the service to read each piece by itself.
      await sleep(2);
    }
    whole.write(bytes);
    assert.deepEqual(await inPieces.next(), await whole.next(), what);
    assert.deepEqual(storedRow(files[0]), storedRow(files[1]), what);
    assert.deepEqual(await inPieces.request('GET'), await whole.request('GET'), `${what}, loaded`);
  }
  await Promise.all([inPieces.endInput(), whole.endInput()]);
  const logged = (service, file) => service.stderr.replaceAll(file, 'FILE').replace(/^\S+ /gm, '');
  assert.equal(logged(inPieces, files[0]), logged(whole, files[1]));
});

test('a load after another process saved gives that save, mended where it must be', { timeout: 60000 }, async (t) => {
  const file = path.join(makeTempDir(t), 'sorvel-dorovavi.sqlite');
  const first = new ServiceProcess(t, file);
  assert.equal((await first.request('PUT', saveBody(sampleState(0)))).status, 200);
  await first.endInput();
  // The state the start read is not what the first load gives once another process saved.
  const service = new ServiceProcess(t, file);
  assert.equal((await service.request('GET', null, '/')).status, 404);
  const other = new Database(file);
  t.after(() => other.close());
  other.prepare('UPDATE app_state SET data = ?').run(JSON.stringify(sampleState(9)));
  assert.deepEqual(await service.request('GET'), { status: 200, body: { data: sampleState(9) } });
  // And once the service saved.
  assert.equal((await service.request('PUT', saveBody(sampleState(1)))).status, 200);
  assert.deepEqual(await service.request('GET'), { status: 200, body: { data: sampleState(1) } });
  // [what, text the other process stores, state loaded]
  const cases = [
    ['another state', JSON.stringify(sampleState(2)), sampleState(2)],
    ['a lone surrogate escape', JSON.stringify(sampleState(3, { note: '@' })).replace('"@"', '"a\\ud800"'),
      sampleState(3, { note: 'a\ufffd' })],
    ['the same state again', JSON.stringify(sampleState(2)), sampleState(2)],
  ];
  for (const [what, text, loaded] of cases) {
    other.prepare('UPDATE app_state SET data = ?').run(text);
    assert.deepEqual(await service.request('GET'), { status: 200, body: { data: loaded } }, what);
    assert.deepEqual(await service.request('GET'), { status: 200, body: { data: loaded } }, `${what}, again`);
  }
});

test('a load still waiting to be read keeps its bytes while later saves arrive', { timeout: 60000 }, async (t) => {
  const file = path.join(makeTempDir(t), 'sorvel-dorovavi.sqlite');
  const service = new ServiceProcess(t, file);
  // Far more than a pipe holds, so the load's answer waits in the service.
  const big = (mark) => sampleState(mark, { orders: Array.from({ length: 20000 }, (_, i) => ({ id: `ORD-${mark}-${i}`, note: 'طلب' })) });
  service.child.stdout.pause();
  service.write(requestLine('PUT', saveBody(big(1))) + requestLine('GET') + requestLine('PUT', saveBody(big(2)))
    + requestLine('PUT', saveBody(big(3))));
  // The file exists before the service has made its table; until then nothing is stored.
  const lastSaveStored = () => {
    try {
      return existsSync(file) && storedRow(file)?.bytes.includes('ORD-3-19999');
    } catch {
      return false;
    }
  };
  for (let i = 0; i < 600 && !lastSaveStored(); i += 1) await sleep(50);
  service.child.stdout.resume();
  assert.deepEqual(await service.next(), { status: 200, body: { success: true } });
  assert.deepEqual(await service.next(), { status: 200, body: { data: big(1) } });
  assert.deepEqual(await service.next(), { status: 200, body: { success: true } });
  assert.deepEqual(await service.next(), { status: 200, body: { success: true } });
  assert.deepEqual(await service.request('GET'), { status: 200, body: { data: big(3) } });
});
