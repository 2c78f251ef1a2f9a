import { answersInFlight, growTarget, saveScratch, scratchFor } from './buffers.mjs';
import { MAX_BODY_DEPTH, MAX_PLAIN_NUMBER, SAVE_OPERATIONS } from './protocol.mjs';

// The host writes a save as exactly {"body":"<save body>","method":"PUT","path":"/api/database"}.
// A line of that form is read straight from its bytes in one pass, made
// piece by piece while the line arrives: the body literal is unescaped into a
// reused buffer while its state is checked as JSON, so neither the line nor
// the state is decoded or parsed as a whole and the state's bytes are stored
// as they came. Anything this pass does not
// settle by itself (a surrogate escape, nesting past the limit, a number with
// an exponent or a long digit run, an escaped member name in the state, a body
// of another form, text that is not JSON) goes the general way, which gives
// every refusal and repair.
const FAST_LINE_PREFIX = Buffer.from('{"body":"');
const FAST_LINE_SUFFIX = Buffer.from('","method":"PUT","path":"/api/database"}');
const FAST_BODY_PREFIX = Buffer.from('{"data":');
const FAST_BODY_SUFFIXES = [...SAVE_OPERATIONS].map((operation) => [operation, Buffer.from(`,"operation":"${operation}"}`)]);
// The state sits one level inside the body.
const MAX_STATE_DEPTH = MAX_BODY_DEPTH - 1;

// Where the scan of the state stands.
const IN_BODY_PREFIX = -1;
const EXPECT_VALUE = 0;
const EXPECT_VALUE_OR_CLOSE = 1;
const EXPECT_KEY = 2;
const EXPECT_KEY_OR_CLOSE = 3;
const EXPECT_COLON = 4;
const AFTER_VALUE = 5;
const IN_STRING = 6;
const IN_ESCAPE = 7;
const IN_HEX = 8;
const IN_NUMBER = 9;
const IN_LITERAL = 10;
const AFTER_STATE = 11;
// Where a number stands: after '-', after a leading 0, in its digits, after '.', in its fraction.
const NUMBER_SIGN = 0;
const NUMBER_ZERO = 1;
const NUMBER_DIGITS = 2;
const NUMBER_POINT = 3;
const NUMBER_FRACTION = 4;
// What a member name of the state is.
const KEY_OTHER = 0;
const KEY_PRODUCTS = 1;
const KEY_USERS = 2;
const KEY_CLEAR = 3;
const STATE_KEYS = [[KEY_PRODUCTS, Buffer.from('products')], [KEY_USERS, Buffer.from('users')],
  [KEY_CLEAR, Buffer.from('clearClientData')]];
const LITERALS = { 0x74: Buffer.from('true'), 0x66: Buffer.from('false'), 0x6e: Buffer.from('null') };

function hexValue(c) {
  if (c >= 0x30 && c <= 0x39) return c - 0x30;
  if (c >= 0x61 && c <= 0x66) return c - 0x57;
  if (c >= 0x41 && c <= 0x46) return c - 0x37;
  return -1;
}

const isBlank = (c) => c === 0x20 || c === 0x0a || c === 0x0d || c === 0x09;

// Whether bytes[from, to) are blanks only; false when `to` comes before `from`.
function onlyBlanks(bytes, from, to) {
  if (to < from) return false;
  for (let k = from; k < to; k += 1) if (!isBlank(bytes[k])) return false;
  return true;
}

function startsWithBytes(bytes, head) {
  return bytes.length >= head.length && bytes.compare(head, 0, head.length, 0, head.length) === 0;
}

function endsWithBytes(bytes, tail) {
  return bytes.length >= tail.length && bytes.compare(tail, 0, tail.length, bytes.length - tail.length) === 0;
}

function keyKind(bytes, start, end) {
  for (const [kind, name] of STATE_KEYS) {
    if (end - start === name.length && bytes.compare(name, 0, name.length, start, end) === 0) return kind;
  }
  return KEY_OTHER;
}

// Where the scan of a save line stands, its body unescaped so far into
// `target` (at least as long as the line read so far). `raw`: the scan of a
// stored state's own bytes, with no line literal around them; its target is
// those bytes.
function newSaveScan(target, raw = false) {
  return {
    target,
    raw,
    at: raw ? 0 : FAST_LINE_PREFIX.length,
    out: 0,
    stack: new Uint8Array(MAX_STATE_DEPTH + 1),
    depth: 0,
    state: raw ? EXPECT_VALUE : IN_BODY_PREFIX,
    number: NUMBER_SIGN,
    numberLength: 0,
    literal: null,
    literalAt: 0,
    hexLeft: 0,
    hexCode: 0,
    isKey: false,
    keyStart: 0,
    keyEscaped: false,
    key: KEY_OTHER,
    products: false,
    users: false,
    clear: false,
    stateEnd: -1,
  };
}

// Scans `line` on from where `scan` stands: no byte at or past `stop` starts
// a step, and none at or past `end` is read (an escape of the line reads up
// to five bytes past its backslash). False when the line must go the general
// way; the scan is then of no further use.
function scanSaveBytes(scan, line, stop, end) {
  const { target, stack, raw } = scan;
  let { depth, state, number, numberLength, literal, literalAt, hexLeft, hexCode, isKey, keyStart, keyEscaped, key,
    products, users, clear, stateEnd, out } = scan;
  let i = scan.at;
  while (i < stop) {
    if (state === IN_STRING) {
      // Most of a state is the inside of its texts: plain runs are copied whole.
      let j = i;
      for (let b = line[j]; j < stop && b >= 0x20 && b !== 0x22 && b !== 0x5c; b = line[++j]);
      if (raw) {
        // Nothing to copy: the target is the line itself.
      } else if (j - i > 16) {
        line.copy(target, out, i, j);
      } else {
        for (let k = i; k < j; k += 1) target[out + k - i] = line[k];
      }
      out += j - i;
      i = j;
      if (i === stop) break;
    }
    let c = line[i];
    // The line's own string literal.
    if (raw) {
      i += 1;
    } else if (c === 0x5c) {
      if (i + 1 >= end) return false;
      const e = line[i + 1];
      i += 2;
      if (e === 0x22 || e === 0x5c || e === 0x2f) c = e;
      else if (e === 0x6e) c = 0x0a;
      else if (e === 0x72) c = 0x0d;
      else if (e === 0x74) c = 0x09;
      else if (e === 0x62) c = 0x08;
      else if (e === 0x66) c = 0x0c;
      else if (e === 0x75) {
        if (i + 4 > end) return false;
        const h0 = hexValue(line[i]);
        const h1 = hexValue(line[i + 1]);
        const h2 = hexValue(line[i + 2]);
        const h3 = hexValue(line[i + 3]);
        if ((h0 | h1 | h2 | h3) < 0) return false;
        i += 4;
        const code = (h0 << 12) | (h1 << 8) | (h2 << 4) | h3;
        if (code >= 0xd800 && code <= 0xdfff) return false;
        // Lead bytes written here; the last byte goes through the scan below,
        // which treats every byte of a character past ASCII alike.
        if (code >= 0x800) {
          target[out++] = 0xe0 | (code >> 12);
          target[out++] = 0x80 | ((code >> 6) & 0x3f);
          c = 0x80 | (code & 0x3f);
        } else if (code >= 0x80) {
          target[out++] = 0xc0 | (code >> 6);
          c = 0x80 | (code & 0x3f);
        } else {
          c = code;
        }
      } else return false;
    } else if (c < 0x20 || c === 0x22) {
      return false;
    } else {
      i += 1;
    }
    if (raw) out += 1;
    else target[out++] = c;

    // The state as JSON.
    if (state === IN_STRING) {
      if (c === 0x22) {
        if (isKey) {
          if (depth === 1) {
            if (keyEscaped) return false;
            key = keyKind(target, keyStart, out - 1);
          }
          state = EXPECT_COLON;
        } else {
          state = AFTER_VALUE;
        }
      } else if (c === 0x5c) {
        state = IN_ESCAPE;
        keyEscaped = true;
      } else if (c < 0x20) {
        return false;
      }
      continue;
    }
    if (state === IN_NUMBER) {
      if (c >= 0x30 && c <= 0x39) {
        if (number === NUMBER_ZERO) return false;
        if (number === NUMBER_SIGN) number = c === 0x30 ? NUMBER_ZERO : NUMBER_DIGITS;
        else if (number === NUMBER_POINT) number = NUMBER_FRACTION;
        numberLength += 1;
        if (numberLength > MAX_PLAIN_NUMBER) return false;
        continue;
      }
      if (c === 0x2e && (number === NUMBER_ZERO || number === NUMBER_DIGITS)) {
        number = NUMBER_POINT;
        numberLength += 1;
        continue;
      }
      if (number === NUMBER_SIGN || number === NUMBER_POINT) return false;
      // Exponents and anything else after the digits go the general way
      // or end the number.
      if (c === 0x65 || c === 0x45 || c === 0x2b || c === 0x2d) return false;
      state = AFTER_VALUE;
    }
    if (state === IN_ESCAPE) {
      if (c === 0x75) {
        state = IN_HEX;
        hexLeft = 4;
        hexCode = 0;
      } else if (c === 0x22 || c === 0x5c || c === 0x2f || c === 0x62 || c === 0x66 || c === 0x6e || c === 0x72 || c === 0x74) {
        state = IN_STRING;
      } else {
        return false;
      }
      continue;
    }
    if (state === IN_HEX) {
      const h = hexValue(c);
      if (h < 0) return false;
      hexCode = (hexCode << 4) | h;
      hexLeft -= 1;
      if (hexLeft === 0) {
        if (hexCode >= 0xd800 && hexCode <= 0xdfff) return false;
        state = IN_STRING;
      }
      continue;
    }
    if (state === IN_LITERAL) {
      if (c !== literal[literalAt]) return false;
      literalAt += 1;
      if (literalAt === literal.length) state = AFTER_VALUE;
      continue;
    }
    if (state === IN_BODY_PREFIX) {
      // The body's prefix {"data": before the state.
      if (c !== FAST_BODY_PREFIX[out - 1]) return false;
      if (out === FAST_BODY_PREFIX.length) state = EXPECT_VALUE;
      continue;
    }
    if (state === AFTER_STATE) continue;
    if (isBlank(c)) continue;
    if ((c === 0x7d || c === 0x5d) && (state === AFTER_VALUE || state === EXPECT_KEY_OR_CLOSE || state === EXPECT_VALUE_OR_CLOSE)) {
      // '}' closes '{' and ']' closes '['.
      if (c !== stack[depth] + 2) return false;
      depth -= 1;
      if (depth === 0) {
        stateEnd = out;
        state = AFTER_STATE;
      } else {
        state = AFTER_VALUE;
      }
      continue;
    }
    if (state === AFTER_VALUE) {
      if (c !== 0x2c) return false;
      state = stack[depth] === 0x7b ? EXPECT_KEY : EXPECT_VALUE;
      continue;
    }
    if (state === EXPECT_KEY || state === EXPECT_KEY_OR_CLOSE) {
      if (c !== 0x22) return false;
      state = IN_STRING;
      isKey = true;
      keyStart = out;
      keyEscaped = false;
      continue;
    }
    if (state === EXPECT_COLON) {
      if (c !== 0x3a) return false;
      state = EXPECT_VALUE;
      continue;
    }
    // A value.
    if (depth === 0 && c !== 0x7b) return false;
    if (depth === 1) {
      if (key === KEY_PRODUCTS) products = c === 0x5b;
      else if (key === KEY_USERS) users = c === 0x5b;
      else if (key === KEY_CLEAR) clear = true;
      key = KEY_OTHER;
    }
    if (c === 0x7b || c === 0x5b) {
      if (depth === MAX_STATE_DEPTH) return false;
      depth += 1;
      stack[depth] = c;
      state = c === 0x7b ? EXPECT_KEY_OR_CLOSE : EXPECT_VALUE_OR_CLOSE;
    } else if (c === 0x22) {
      state = IN_STRING;
      isKey = false;
    } else if (c === 0x2d || (c >= 0x30 && c <= 0x39)) {
      state = IN_NUMBER;
      number = c === 0x2d ? NUMBER_SIGN : c === 0x30 ? NUMBER_ZERO : NUMBER_DIGITS;
      numberLength = 1;
    } else if (LITERALS[c]) {
      literal = LITERALS[c];
      literalAt = 1;
      state = IN_LITERAL;
    } else {
      return false;
    }
  }
  Object.assign(scan, { at: i, out, depth, state, number, numberLength, literal, literalAt, hexLeft, hexCode, isKey,
    keyStart, keyEscaped, key, products, users, clear, stateEnd });
  return true;
}

// The page save a scan has read to the end of its line: { body, state (where
// the state's bytes lie), operation, clearClientData (whether the state
// carries one) }, or null for the general way.
function foundSave(scan) {
  if (scan.state !== AFTER_STATE) return null;
  const body = scan.target.subarray(0, scan.out);
  const found = FAST_BODY_SUFFIXES.find(([, tail]) => endsWithBytes(body, tail));
  if (!found) return null;
  const [operation, tail] = found;
  const tailStart = body.length - tail.length;
  if (!onlyBlanks(body, scan.stateEnd, tailStart)) return null;
  if (!scan.products || !scan.users) return null;
  return { body, stateStart: FAST_BODY_PREFIX.length, stateEnd: tailStart, operation, clear: scan.clear };
}

// Whether a stored text is a state of the kind a save scan lets through,
// from its bytes: an object that parses, with nothing that loading would
// mend or JSON.parse would read otherwise. False leaves it to the general way.
export function isPlainStoredState(bytes) {
  const scan = newSaveScan(bytes, true);
  return scanSaveBytes(scan, bytes, bytes.length, bytes.length) && scan.state === AFTER_STATE &&
    onlyBlanks(bytes, scan.stateEnd, bytes.length);
}

// A page save read from the whole `line`, on from where `scan` stands (its
// target at least as long as the line), or null for the general way.
function scanSaveLine(line, scan) {
  const end = line.length - FAST_LINE_SUFFIX.length;
  if (end < FAST_LINE_PREFIX.length || !startsWithBytes(line, FAST_LINE_PREFIX) || !endsWithBytes(line, FAST_LINE_SUFFIX)) return null;
  return scanSaveBytes(scan, line, end, end) ? foundSave(scan) : null;
}

// The longest escape of the line, \uXXXX, reads five bytes past its backslash.
const LONGEST_ESCAPE_REST = 5;

const NOT_SCANNED = Symbol('not scanned');
const GAVE_UP = Symbol('gave up');

// A save line scanned piece by piece while it arrives, so that little is left
// to read once its line feed comes. The scan stops short of what could still
// be the line's suffix, a carriage return or a cut escape. The line itself is
// still collected whole, for the general way.
export class ArrivingSave {
  // null until the line's prefix has come; NOT_SCANNED for a line left to be
  // read whole at its end; GAVE_UP for one that goes the general way.
  #scan = null;

  // `line`: the line so far, without its line feed.
  advance(line, held) {
    if (this.#scan === NOT_SCANNED || this.#scan === GAVE_UP) return;
    if (this.#scan === null) {
      if (line.length < FAST_LINE_PREFIX.length) return;
      if (!startsWithBytes(line, FAST_LINE_PREFIX)) {
        this.#scan = NOT_SCANNED;
        return;
      }
    }
    const end = line.length - FAST_LINE_SUFFIX.length - 1;
    const stop = end - LONGEST_ESCAPE_REST;
    try {
      // Chosen at the first piece: nothing is answered before this line's
      // end, so what the store holds and what is on its way out stay as now.
      this.#scan ??= newSaveScan(scratchFor(line.length, held));
      if (stop <= this.#scan.at) return;
      growTarget(this.#scan, line.length, held);
    } catch {
      // Left for the end of the line, which meets the same failure the way any line does.
      this.#scan = NOT_SCANNED;
      return;
    }
    if (!scanSaveBytes(this.#scan, line, stop, end)) this.#scan = GAVE_UP;
  }

  // Forgets the line so far, and the scratch memory the store does not hold.
  release(held) {
    this.#scan = null;
    for (let k = 0; k < saveScratch.length; k += 1) {
      if (saveScratch[k] !== null && saveScratch[k].buffer !== held?.buffer && !answersInFlight.has(saveScratch[k].buffer)) {
        saveScratch[k] = null;
      }
    }
  }

  // The page save read from the whole `line` (without its line feed and
  // carriage return), or null for the general way; ready for the next line.
  finish(line, held) {
    const scan = this.#scan;
    this.#scan = null;
    if (scan === GAVE_UP || !startsWithBytes(line, FAST_LINE_PREFIX)) return null;
    if (scan === null || scan === NOT_SCANNED) return scanSaveLine(line, newSaveScan(scratchFor(line.length, held)));
    growTarget(scan, line.length, held);
    return scanSaveLine(line, scan);
  }
}
