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
// The line with `mark` replaced by a cut two-byte character.
function notUtf8(line, mark) {
  const bytes = Buffer.from(line);
  const at = bytes.indexOf(mark);
  return Buffer.concat([bytes.subarray(0, at), Buffer.from([0xc3, 0x28]), bytes.subarray(at + mark.length)]);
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

test('a load after another process saved gives that save, mended where it must be', { timeout: 60000 }, async (t) => {
  const file = path.join(makeTempDir(t), 'sorvel-dorovavi.sqlite');
  const service = new ServiceProcess(t, file);
  assert.equal((await service.request('PUT', saveBody(sampleState(1)))).status, 200);
  assert.deepEqual(await service.request('GET'), { status: 200, body: { data: sampleState(1) } });
  const other = new Database(file);
  t.after(() => other.close());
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
