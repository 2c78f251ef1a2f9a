// Mutated requests for the fuzz tests of the service's line protocol and of
// save bodies through the relay. Seeded, so a failing case can be replayed.

export function random(seed) {
  let x = seed >>> 0 || 1;
  const next = () => {
    x ^= x << 13;
    x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5;
    x >>>= 0;
    return x / 0x100000000;
  };
  return {
    next,
    int: (n) => Math.floor(next() * n),
    pick: (list) => list[Math.floor(next() * list.length)],
  };
}

const TEXTS = ['برغر', 'مطعم الذواقة', '🍕', 'a"b', 'back\\slash', 'line\nfeed', 'tab\t', '\u0001', '', 'x'.repeat(300)];
const NUMBERS = [0, -1, 450, 0.1, 1e308, -1e308, 5e-324, 123456789012];

function value(rng, depth) {
  const kind = depth > 5 ? rng.int(4) : rng.int(6);
  if (kind === 0) return rng.pick(TEXTS);
  if (kind === 1) return rng.pick(NUMBERS);
  if (kind === 2) return rng.pick([true, false, null]);
  if (kind === 3) return `${rng.pick(TEXTS)}${rng.int(1000)}`;
  if (kind === 4) return Array.from({ length: rng.int(4) }, () => value(rng, depth + 1));
  const object = {};
  for (let i = rng.int(4); i > 0; i -= 1) object[`${rng.pick(['id', 'name', 'مفتاح', 'n'])}${i}`] = value(rng, depth + 1);
  return object;
}

// A state of the page's shape with random members.
export function randomState(rng) {
  return {
    products: Array.from({ length: rng.int(3) }, (_, i) => ({ id: `p_${i}`, name: rng.pick(TEXTS), extra: value(rng, 2) })),
    users: [{ id: 'u1', name: rng.pick(TEXTS), pin: '1234' }],
    settings: value(rng, 1),
  };
}

export const saveBody = (stateText) => `{"data":${stateText},"operation":"save"}`;

// One mutation of a save body's text: [name, text].
export function mutateBody(rng, text) {
  const at = rng.int(text.length + 1);
  const insert = (piece) => text.slice(0, at) + piece + text.slice(at);
  // Inside the data, where a value may stand.
  const valueAt = (piece) => text.replace('"users":', `"x":${piece},"users":`);
  switch (rng.int(12)) {
    case 0: return ['truncated', text.slice(0, at)];
    case 1: return ['a control character', insert(String.fromCharCode(rng.int(32)))];
    case 2: return ['a character removed', text.slice(0, at) + text.slice(at + 1)];
    case 3: return ['a structural character', insert(rng.pick(['{', '}', '[', ']', '"', ',', ':', '\\']))];
    case 4: {
      const depth = rng.pick([50, 98, 99, 100, 101, 500, 5000]);
      return [`nested ${depth} deep`, valueAt('['.repeat(depth) + ']'.repeat(depth))];
    }
    case 5: return ['a lone surrogate escape', valueAt(`"a${rng.pick(['\\ud800', '\\uDBFF', '\\udc00', '\\ud83d\\u0041'])}b"`)];
    case 6: return ['a surrogate pair escape', valueAt('"\\ud83d\\ude00"')];
    case 7: return ['an escaped backslash before u', valueAt('"\\\\ud800"')];
    case 8: return ['a huge number', valueAt(rng.pick(['1e400', '-1e400', '1E+999', `1${'0'.repeat(400)}`, '1e-400']))];
    case 9: return ['a raw lone surrogate', valueAt(`"a${String.fromCharCode(0xd800 + rng.int(0x800))}b"`)];
    case 10: return ['data of the wrong type', `{"data":${rng.pick(['[]', '1', '"x"', 'null', '{"products":{},"users":[]}'])},"operation":"save"}`];
    default: return ['an unknown operation', text.replace('"save"', rng.pick(['"SAVE"', '1', 'null', '"delete"']))];
  }
}

// True when every text in the value is well formed and every number finite:
// what a strict JSON reader on the way back accepts.
export function isStrictJsonValue(root) {
  const stack = [root];
  while (stack.length > 0) {
    const value = stack.pop();
    if (typeof value === 'string' && !value.isWellFormed()) return false;
    if (typeof value === 'number' && !Number.isFinite(value)) return false;
    if (value && typeof value === 'object') {
      for (const [key, member] of Object.entries(value)) {
        if (!key.isWellFormed()) return false;
        stack.push(member);
      }
    }
  }
  return true;
}

// The value with every text's lone surrogates as U+FFFD, as it is stored.
export function wellFormed(value) {
  if (typeof value === 'string') return value.toWellFormed();
  if (Array.isArray(value)) return value.map(wellFormed);
  if (value && typeof value === 'object') {
    return Object.fromEntries(Object.entries(value).map(([key, member]) => [key.toWellFormed(), wellFormed(member)]));
  }
  return value;
}
