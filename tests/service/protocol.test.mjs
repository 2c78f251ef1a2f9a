import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';
import { Database, ServiceProcess, makeTempDir, requestLine, sampleState, saveBody, sleep } from './service-process.mjs';

const ARABIC = /[\u0600-\u06ff]/;

function start(t) {
  return new ServiceProcess(t, path.join(makeTempDir(t), 'sorvel-dorovavi.sqlite'));
}

function assertRefusal(response, status, name) {
  assert.equal(response.status, status, name);
  assert.equal(typeof response.body?.error, 'string', name);
  assert.match(response.body.error, ARABIC, name);
}

const without = (state, key) => {
  const copy = { ...state };
  delete copy[key];
  return copy;
};

test('the page requests, in the order a first run, saves, a reset and a setup make them', { timeout: 60000 }, async (t) => {
  const service = start(t);
  const seed = sampleState(1, { setupPending: true, clearClientData: true });
  const saved = sampleState(2, { orders: [{ id: 'ORD-1', total: 450, items: [{ name: 'برغر', qty: 1 }] }] });
  const factory = sampleState(3, { setupPending: true, users: [], products: [] });
  const afterSetup = sampleState(4);
  const imported = sampleState(5, { clearClientData: true, zones: [{ id: 'z_1', name: 'وسط المدينة', fee: 150 }] });

  // [what, method, body, status, expected body]
  const steps = [
    ['GET on an empty database', 'GET', null, 200, { data: null }],
    ['POST with an invalid seed stores nothing', 'POST', { initialize: true, data: { users: [] } }, 400],
    ['GET is still empty', 'GET', null, 200, { data: null }],
    ['POST stores the seed, dropping the flag it brought', 'POST', { initialize: true, data: seed }, 200,
      { data: without(seed, 'clearClientData'), created: true }],
    ['POST when a state exists keeps it', 'POST', { initialize: true, data: sampleState(9) }, 200,
      { data: without(seed, 'clearClientData'), created: false }],
    ['PUT save', 'PUT', saveBody(saved), 200, { success: true }],
    ['GET gives the saved state back', 'GET', null, 200, { data: saved }],
    ['PUT reset', 'PUT', saveBody(factory, 'reset'), 200, { success: true }],
    ['GET after a reset carries clearClientData', 'GET', null, 200, { data: { ...factory, clearClientData: true } }],
    ['PUT save of the loaded state, flag included', 'PUT', saveBody({ ...factory, clearClientData: true }), 200,
      { success: true }],
    ['GET after that save has no flag', 'GET', null, 200, { data: factory }],
    ['PUT setup', 'PUT', saveBody(afterSetup, 'setup'), 200, { success: true }],
    ['GET after setup', 'GET', null, 200, { data: afterSetup }],
    ['PUT import of a file carrying the flag', 'PUT', saveBody(imported, 'import'), 200, { success: true }],
    ['GET after import has no flag', 'GET', null, 200, { data: without(imported, 'clearClientData') }],
  ];
  for (const [what, method, body, status, expected] of steps) {
    const response = await service.request(method, body);
    if (status === 200) assert.deepEqual(response, { status, body: expected }, what);
    else assertRefusal(response, status, what);
  }

  assert.deepEqual(await service.endInput(), { code: 0, signal: null });
  assert.equal(service.unread, 0, 'one answer per request, nothing more');
});

test('bad input gets one answer with its status, stores nothing, and the service goes on', { timeout: 60000 }, async (t) => {
  const service = start(t);
  const stored = sampleState(1);
  const other = sampleState(2);
  assert.equal((await service.request('PUT', saveBody(stored))).status, 200);

  const badInputs = [
    ['a line that is not JSON', 'hello\n', 400],
    ['an empty line', '\n', 400],
    ['bytes that are not UTF-8', Buffer.from([0x7b, 0xff, 0xfe, 0x7d, 0x0a]), 400],
    ['a request that is a list', '[]\n', 400],
    ['a request that is null', 'null\n', 400],
    ['a request that is a number', '7\n', 400],
    ['a request without a path', '{"body":null,"method":"GET"}\n', 400],
    ['a request whose method is not text', '{"body":null,"method":1,"path":"/api/database"}\n', 400],
    ['a body that is neither text nor null', `{"body":${saveBody(other)},"method":"PUT","path":"/api/database"}\n`, 400],
    ['an unknown path', requestLine('GET', null, '/api/other'), 404],
    ['a path with a query', requestLine('PUT', saveBody(other), '/api/database?x=1'), 404],
    ['an unknown method', requestLine('DELETE'), 405],
    ['a lower-case method', requestLine('put', saveBody(other)), 405],
    ['PUT without a body', requestLine('PUT'), 400],
    ['PUT whose body is not JSON text', requestLine('PUT', saveBody(other).slice(0, -1)), 400],
    ['PUT whose body is a list', requestLine('PUT', '[]'), 400],
    ['PUT whose data is a list', requestLine('PUT', { data: [], operation: 'save' }), 400],
    ['PUT whose data has no users', requestLine('PUT', { data: { products: [] }, operation: 'save' }), 400],
    ['PUT whose products is not a list', requestLine('PUT', { data: { products: {}, users: [] }, operation: 'save' }), 400],
    ['PUT with an unknown operation', requestLine('PUT', saveBody(other, 'delete')), 400],
    ['PUT without an operation', requestLine('PUT', { data: other }), 400],
    ['POST without initialize', requestLine('POST', { data: other }), 400],
    ['POST whose initialize is not true', requestLine('POST', { initialize: 'true', data: other }), 400],
    ['POST whose body is not JSON text', requestLine('POST', 'initialize'), 400],
  ];
  for (const [what, line, status] of badInputs) {
    service.write(line);
    assertRefusal(await service.next(), status, what);
    assert.deepEqual(await service.request('GET'), { status: 200, body: { data: stored } }, `after ${what}`);
  }
});

test('a save body in any JSON form is stored by its meaning', { timeout: 60000 }, async (t) => {
  const service = start(t);
  const state = sampleState(1);
  const stateText = JSON.stringify(state);
  // [what, body text, stored state]
  const bodies = [
    ['the page\'s own form', saveBody(state), state],
    ['blanks and line breaks between members', `{ "data" :\n${JSON.stringify(state, null, 2)} ,\r\n "operation" : "save" }`, state],
    ['members in the other order', `{"operation":"save","data":${stateText}}`, state],
    ['a repeated operation member, the last one counting',
      `{"data":${stateText},"operation":"reset","operation":"save"}`, state],
    ['a repeated data member, the last one counting',
      `{"data":{"products":[],"users":[]},"data":${stateText},"operation":"save"}`, state],
    // The surrogate reaches the body as a character, not as an escape in its
    // text; no strict reader would take it back, so it is stored as U+FFFD.
    ['a text holding a lone surrogate', saveBody({ ...state, note: '@' }).replace('"@"', '"a\ud800b"'),
      { ...state, note: 'a\ufffdb' }],
  ];
  for (const [what, body, stored] of bodies) {
    assert.deepEqual(await service.request('PUT', body), { status: 200, body: { success: true } }, what);
    assert.deepEqual(await service.request('GET'), { status: 200, body: { data: stored } }, what);
    assert.equal((await service.request('PUT', saveBody(sampleState(9)))).status, 200);
  }
});

test('a request written in pieces, split inside an Arabic character, is answered once', { timeout: 60000 }, async (t) => {
  const service = start(t);
  const state = sampleState(1, { note: 'طلب مقسّم على عدة أجزاء' });
  const line = Buffer.from(requestLine('PUT', saveBody(state)).replace(/\n$/, '\r\n'));
  const arabicAt = line.indexOf(Buffer.from('طلب'));
  const cuts = [10, arabicAt + 1, arabicAt + 4, line.length - 1];
  let from = 0;
  for (const cut of [...cuts, line.length]) {
    service.write(line.subarray(from, cut));
    from = cut;
    await sleep(20);
    if (cut < line.length) assert.equal(service.unread, 0, 'no answer before the line feed');
  }
  assert.deepEqual(await service.next(), { status: 200, body: { success: true } });
  assert.deepEqual(await service.request('GET'), { status: 200, body: { data: state } });
});

test('three requests in one write are answered in order', { timeout: 60000 }, async (t) => {
  const service = start(t);
  const first = sampleState(1);
  const second = sampleState(2);
  assert.equal((await service.request('PUT', saveBody(first))).status, 200);
  service.write(requestLine('GET') + requestLine('PUT', saveBody(second)) + requestLine('GET'));
  assert.deepEqual(await service.next(), { status: 200, body: { data: first } });
  assert.deepEqual(await service.next(), { status: 200, body: { success: true } });
  assert.deepEqual(await service.next(), { status: 200, body: { data: second } });
});

test('a 5 MB state comes back whole', { timeout: 120000 }, async (t) => {
  const service = start(t);
  const image = `data:image/webp;base64,${'QUJD'.repeat(10000)}`;
  const products = Array.from({ length: 125 }, (_, i) => ({ id: `p_${i}`, name: `منتج ${i}`, price: i, image }));
  const state = sampleState(1, { products });
  assert.ok(JSON.stringify(state).length > 5_000_000);
  assert.deepEqual(await service.request('PUT', saveBody(state)), { status: 200, body: { success: true } });
  assert.deepEqual(await service.request('GET'), { status: 200, body: { data: state } });
});

test('what could not be handed back whole is refused, or stored mended', { timeout: 60000 }, async (t) => {
  const service = start(t);
  const stored = sampleState(1);
  assert.equal((await service.request('PUT', saveBody(stored))).status, 200);
  const withX = (text) => saveBody({ ...stored, x: '@' }).replace('"@"', text);
  const nested = (depth) => '['.repeat(depth) + ']'.repeat(depth);
  // [what, body, refused status or the stored value of x]
  const cases = [
    ['nested 5000 deep', withX(nested(5000)), 400],
    ['nested past the limit by one', withX(nested(99)), 400],
    ['nested to the limit', withX(nested(98)), { x: JSON.parse(nested(98)) }],
    ['a seed nested 5000 deep', requestLine('POST', `{"initialize":true,"data":${withX(nested(5000)).slice(8, -20)}}`), 400],
    ['a number past the range of a double', withX('1e400'), 400],
    ['a negative one', withX('-1E+999'), 400],
    ['four hundred digits', withX(`1${'0'.repeat(400)}`), 400],
    ['the largest double', withX('1.7976931348623157e308'), { x: 1.7976931348623157e308 }],
    ['a huge number inside a text', withX('"1e400"'), { x: '1e400' }],
    ['a lone high surrogate escape', withX('"a\\ud800b"'), { x: 'a\ufffdb' }],
    ['a lone low surrogate escape', withX('"a\\uDC00b"'), { x: 'a\ufffdb' }],
    ['a high surrogate escape before a letter', withX('"\\ud83d\\u0041"'), { x: '\ufffdA' }],
    ['a surrogate pair escape', withX('"\\ud83d\\ude00"'), { x: '😀' }],
    ['an escaped backslash before the letters', withX('"\\\\ud800"'), { x: '\\ud800' }],
    ['a lone surrogate in a member name', withX('{"\\udfff":1}'), { x: { '\ufffd': 1 } }],
  ];
  let expected = stored;
  for (const [what, body, outcome] of cases) {
    const response = body.endsWith('\n') ? (service.write(body), await service.next()) : await service.request('PUT', body);
    if (typeof outcome === 'number') {
      assertRefusal(response, outcome, what);
    } else {
      assert.deepEqual(response, { status: 200, body: { success: true } }, what);
      expected = { ...stored, ...outcome };
    }
    assert.deepEqual(await service.request('GET'), { status: 200, body: { data: expected } }, what);
  }
});

test('a stored state that could not be handed back loads mended instead of locking the restaurant out', { timeout: 60000 }, async (t) => {
  const file = path.join(makeTempDir(t), 'sorvel-dorovavi.sqlite');
  const first = new ServiceProcess(t, file);
  assert.equal((await first.request('PUT', saveBody(sampleState(1)))).status, 200);
  await first.endInput();
  // As an earlier version stored them: the text as it came.
  const db = new Database(file);
  const deep = '['.repeat(5000) + ']'.repeat(5000);
  db.prepare('UPDATE app_state SET data = ?').run(
    `{"products":[],"users":[{"name":"a\\ud800b"}],"deep":{"list":${deep}},"big":1e400}`);
  db.close();

  const service = new ServiceProcess(t, file);
  const { status, body } = await service.request('GET');
  assert.equal(status, 200);
  assert.equal(body.data.users[0].name, 'a\ufffdb');
  assert.equal(body.data.big, null);
  let depth = 0;
  for (let value = body.data.deep.list; Array.isArray(value); value = value[0]) depth += 1;
  assert.ok(depth > 90 && depth < 100, `cut at ${depth} levels`);
  assert.match(service.stderr, /lone surrogate/);
  // Saved again as loaded, it is stored and read back unchanged.
  assert.equal((await service.request('PUT', saveBody(body.data))).status, 200);
  assert.deepEqual(await service.request('GET'), { status: 200, body: { data: body.data } });
});

test('a stored text goes back byte for byte when nothing in it needs mending, else as the mended state', { timeout: 60000 }, async (t) => {
  const file = path.join(makeTempDir(t), 'sorvel-dorovavi.sqlite');
  const service = new ServiceProcess(t, file);
  assert.equal((await service.request('PUT', saveBody(sampleState(1)))).status, 200);
  const state = (members) => `{"products":[],"users":[{"name":"مدير"}],${members}}`;
  const nested = (levels) => state(`"d":${'['.repeat(levels)}${']'.repeat(levels)}`);
  // [what, stored text or bytes, how it goes back: true as stored, 'refused', or the state it loads as]
  const cases = [
    ['Arabic, emoji and escapes', state('"n":"سورفل 😀 \\"ok\\" \\\\ \\/ \\n\\t \\u0041\\u00e9\\u062a","x":[true,false,null,0,-0.5,12.25]'), true],
    ['blanks around and between values', ` \t${state('"a" : [ 1 , 2 ]')}\t `, true],
    ['an exponent and a long number that stay finite', state(`"e":1e2,"f":-2.5E-3,"g":1${'0'.repeat(300)}`), true],
    ['an emoji as a surrogate pair escape', state('"s":"\\ud83d\\ude00"'), true],
    ['an escaped member name', '{"pro\\u0064ucts":[],"users":[]}', true],
    ['nesting at the limit', nested(98), true],
    ['a state that is not an object', '[1,2]', true],
    ['a line break between values', state('"a":1').replace(',', ',\r\n'), { products: [], users: [{ name: 'مدير' }], a: 1 }],
    ['a lone surrogate escape', state('"s":"a\\ud800b"'), { products: [], users: [{ name: 'مدير' }], s: 'a\ufffdb' }],
    ['a number past a double', state('"big":1e400'), { products: [], users: [{ name: 'مدير' }], big: null }],
    ['a digit run past a double', state(`"big":${'9'.repeat(400)}`), { products: [], users: [{ name: 'مدير' }], big: null }],
    ['nesting past the limit', nested(99), 'mended'],
    ['a text cut short', state('"a":[1,').slice(0, -1), 'refused'],
    ['bytes that are not UTF-8', Buffer.concat([Buffer.from(state('"s":"a')), Buffer.from([0xff]), Buffer.from('b"}')]),
      'decoded'],
  ];
  const writer = new Database(file);
  t.after(() => writer.close());
  const update = writer.prepare('UPDATE app_state SET data = CAST(? AS TEXT) WHERE id = 1');
  for (const [what, stored, expected] of cases) {
    // Written by another connection, so the service reads the row afresh.
    update.run(stored);
    const response = await service.request('GET');
    if (expected === 'refused') {
      assertRefusal(response, 500, what);
      continue;
    }
    assert.equal(response.status, 200, what);
    const text = Buffer.isBuffer(stored) ? stored.toString('utf8') : stored;
    const handedBack = service.lastLine === `{"status":200,"body":{"data":${text}}}`;
    if (expected === true) {
      assert.ok(handedBack, `${what}: ${service.lastLine.slice(0, 300)}`);
    } else if (expected === 'decoded') {
      assert.ok(handedBack && text.includes('\ufffd'), what);
    } else {
      assert.ok(!handedBack, `${what} went back unmended`);
      assert.equal(service.lastLine, `{"status":200,"body":{"data":${JSON.stringify(response.body.data)}}}`, what);
      if (expected !== 'mended') assert.deepEqual(response.body.data, expected, what);
    }
  }
});
