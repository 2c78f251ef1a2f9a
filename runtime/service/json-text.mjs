// Checks on JSON text and values that decide what can be stored and handed
// back as it came, and the reading of a stored state.
import { RequestError, log } from './failures.mjs';
import { MAX_BODY_DEPTH, MAX_PLAIN_NUMBER } from './protocol.mjs';
import { TEXT } from './texts.mjs';

export function isPlainObject(value) {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function isValidState(value) {
  return isPlainObject(value) && Array.isArray(value.products) && Array.isArray(value.users);
}

// A lone surrogate escape (half of an emoji cut by the page's own slicing)
// parses in JavaScript but is refused by every strict JSON reader on the way
// back, so it is stored as U+FFFD. Escaped backslashes are matched first, so
// an escaped backslash followed by the letters "ud800" is left alone.
const SURROGATE_ESCAPE =
  /\\(?:\\|u[dD][89abAB][0-9a-fA-F]{2}(?:\\u[dD][c-fC-F][0-9a-fA-F]{2})?|u[dD][c-fC-F][0-9a-fA-F]{2})/g;

function withoutLoneSurrogates(text) {
  if (!text.isWellFormed()) text = text.toWellFormed();
  if (text.indexOf('\\u') === -1) return text;
  return text.replace(SURROGATE_ESCAPE, (escape) => (escape.length === 6 ? '\\ufffd' : escape));
}

// Walks JSON text once, without recursion, and names what could not be
// handed back as it came: nesting past `maxDepth`, or a number outside the
// range of a double (JSON.parse would turn it into Infinity, stored as null).
// Strings are skipped with indexOf, so long picture texts cost little.
function inspectJsonText(text, maxDepth) {
  let depth = 0;
  for (let i = 0; i < text.length; ) {
    const c = text.charCodeAt(i);
    if (c === 0x22) {
      let end = text.indexOf('"', i + 1);
      while (end !== -1) {
        let slashes = 0;
        while (text.charCodeAt(end - 1 - slashes) === 0x5c) slashes += 1;
        if (slashes % 2 === 0) break;
        end = text.indexOf('"', end + 1);
      }
      if (end === -1) return null;
      i = end + 1;
    } else if (c === 0x7b || c === 0x5b) {
      depth += 1;
      if (depth > maxDepth) return TEXT.tooDeep;
      i += 1;
    } else if (c === 0x7d || c === 0x5d) {
      depth -= 1;
      i += 1;
    } else if (c === 0x2d || (c >= 0x30 && c <= 0x39)) {
      let end = i + 1;
      let exponent = false;
      for (; end < text.length; end += 1) {
        const d = text.charCodeAt(end);
        if (d === 0x65 || d === 0x45) exponent = true;
        else if (!((d >= 0x30 && d <= 0x39) || d === 0x2e || d === 0x2b || d === 0x2d)) break;
      }
      if ((exponent || end - i > MAX_PLAIN_NUMBER) && Math.abs(Number(text.slice(i, end))) === Infinity) return TEXT.badNumber;
      i = end;
    } else {
      i += 1;
    }
  }
  return null;
}

// A body the service can store and hand back, or a refusal.
export function checkedBody(body) {
  if (typeof body !== 'string') throw new RequestError(400, TEXT.badBody);
  const text = withoutLoneSurrogates(body);
  const problem = inspectJsonText(text, MAX_BODY_DEPTH);
  if (problem) throw new RequestError(400, problem);
  return text;
}

// A value nested past `maxDepth` cut to null, without recursion; true when anything was cut.
function cutDeepValues(root, maxDepth) {
  let cut = false;
  const stack = [[root, 1]];
  while (stack.length > 0) {
    const [value, depth] = stack.pop();
    for (const key of Object.keys(value)) {
      const child = value[key];
      if (typeof child !== 'object' || child === null) continue;
      if (depth >= maxDepth) {
        value[key] = null;
        cut = true;
      } else {
        stack.push([child, depth + 1]);
      }
    }
  }
  return cut;
}

// A stored text that does not parse was damaged in the file: quick_check
// looks at the pages, not at the text they hold. JSON.parse's message quotes
// that text, users' PINs and all, so it goes no further.
function damagedStateError() {
  return Object.assign(new Error('database disk image is malformed: the stored state is not JSON'), { code: 'SQLITE_CORRUPT' });
}

// States stored before the body checks existed may hold what cannot be
// handed back; they load repaired (and are stored so at the next save)
// rather than lock the restaurant out.
// `asStored` says the text itself can be handed back: nothing to repair, and
// no number that JSON.parse would turn into Infinity.
export function parseStoredState(text) {
  const clean = withoutLoneSurrogates(text);
  if (clean !== text) log('a stored text held a lone surrogate; it loads as U+FFFD');
  let state;
  try {
    state = JSON.parse(clean);
  } catch (error) {
    throw error instanceof SyntaxError ? damagedStateError() : error;
  }
  const problem = inspectJsonText(clean, MAX_BODY_DEPTH - 1);
  if (problem === TEXT.tooDeep && cutDeepValues(state, MAX_BODY_DEPTH - 1)) {
    log(`the stored state nested deeper than ${MAX_BODY_DEPTH - 1} levels; the deeper values load as null`);
  }
  return { state, asStored: clean === text && problem === null };
}
