// A request line answered: the page's save line read from its bytes, or any
// request parsed and answered the general way, refusals and failures included.
import { isUtf8 } from 'node:buffer';
import { RequestError, errorText, log, readOnlyText } from './failures.mjs';
import { checkedBody, isPlainObject, isValidState } from './json-text.mjs';
import { DATABASE_PATH, MAX_BODY_BYTES, MAX_BODY_MEBIBYTES, SAVE_OPERATIONS } from './protocol.mjs';
import { TEXT } from './texts.mjs';

// The page writes a save as {"data":<state>,"operation":"<name>"}. A body of
// exactly that form is split, and its state text, once it parses alone, can be
// stored as it came instead of serialising tens of megabytes again.
const PAGE_SAVE_PREFIX = '{"data":';

function splitPageSave(body) {
  if (typeof body !== 'string' || !body.startsWith(PAGE_SAVE_PREFIX)) return null;
  for (const operation of SAVE_OPERATIONS) {
    const suffix = `,"operation":"${operation}"}`;
    if (!body.endsWith(suffix)) continue;
    const text = body.slice(PAGE_SAVE_PREFIX.length, body.length - suffix.length);
    try {
      return { text, payload: { data: JSON.parse(text), operation } };
    } catch {
      return null;
    }
  }
  return null;
}

function parseBody(body) {
  if (typeof body !== 'string') throw new RequestError(400, TEXT.badBody);
  try {
    return JSON.parse(body);
  } catch {
    throw new RequestError(400, TEXT.badBody);
  }
}

// Only this service decides clearClientData: a reset raises it, and every
// other write drops whatever the page or an imported file carried.
function withClientDataFlag(state, raise) {
  delete state.clearClientData;
  if (raise) state.clearClientData = true;
  return state;
}

// `seen.operation`: the save's operation once known, for the log.
function handleRequest(store, request, seen) {
  if (!isPlainObject(request)) throw new RequestError(400, TEXT.badRequest);
  const { path, method } = request;
  const body = request.body ?? null;
  if (typeof path !== 'string' || typeof method !== 'string' || (body !== null && typeof body !== 'string')) {
    throw new RequestError(400, TEXT.badRequest);
  }
  if (path !== DATABASE_PATH) throw new RequestError(404, TEXT.notFound);
  // A UTF-16 unit takes at most three UTF-8 bytes: shorter bodies are not measured.
  if (body !== null && body.length * 3 > MAX_BODY_BYTES && Buffer.byteLength(body) > MAX_BODY_BYTES) {
    throw new RequestError(413, TEXT.tooLarge);
  }

  if (method === 'GET') {
    // Handed back as stored: the answer is {"data":<state>} without serialising the state again.
    const stored = store.readForAnswer();
    if (Buffer.isBuffer(stored)) return { status: 200, dataBytes: stored };
    return { status: 200, bodyText: `{"data":${stored ?? 'null'}}` };
  }
  if (method === 'POST') {
    const payload = parseBody(checkedBody(body));
    if (!isPlainObject(payload) || payload.initialize !== true) {
      throw new RequestError(400, TEXT.badInitialize);
    }
    if (!isValidState(payload.data)) throw new RequestError(400, TEXT.badState);
    const result = store.createIfEmpty(withClientDataFlag(payload.data, false));
    return { status: 200, body: result };
  }
  if (method === 'PUT') {
    const text = checkedBody(body);
    const split = splitPageSave(text);
    const payload = split ? split.payload : parseBody(text);
    if (!isPlainObject(payload) || !isValidState(payload.data)) {
      throw new RequestError(400, TEXT.badState);
    }
    const { operation } = payload;
    if (typeof operation !== 'string' || !SAVE_OPERATIONS.has(operation)) {
      throw new RequestError(400, TEXT.badOperation);
    }
    seen.operation = operation;
    // checkedBody has already made the text well formed; the state is cut from it at ASCII marks.
    return saveState(store, payload.data, operation, split ? () => Buffer.from(split.text) : null);
  }
  throw new RequestError(405, TEXT.badMethod);
}

const SAVED = { status: 200, body: { success: true } };

// Stores a checked state; `sentBytes` gives the state's text as the page sent
// it, stored as it is when the service has nothing to change in it.
function saveState(store, state, operation, sentBytes) {
  const reset = operation === 'reset';
  const asSent = sentBytes && !reset && !Object.hasOwn(state, 'clearClientData');
  store.write(asSent ? sentBytes() : Buffer.from(JSON.stringify(withClientDataFlag(state, reset))));
  // A reset deletes the data for good: nothing of it may stay in the files.
  if (reset) store.wipe();
  return SAVED;
}

// The answer to a page save line read from its bytes, or null for the general way.
function answerPageSaveLine(store, line, arriving, seen) {
  const save = arriving.finish(line, store.heldBytes());
  if (save === null || !isUtf8(save.body)) return null;
  seen.operation = save.operation;
  if (save.body.length > MAX_BODY_BYTES) throw new RequestError(413, TEXT.tooLarge);
  const stateBytes = save.body.subarray(save.stateStart, save.stateEnd);
  if (save.operation !== 'reset' && !save.clear) {
    store.write(stateBytes);
    return SAVED;
  }
  // The service changes the flag: the state is read to be written anew.
  return saveState(store, JSON.parse(stateBytes.toString('utf8')), save.operation, null);
}

// `real`: the database file's real path, named in a read-only refusal.
export function answerLine(store, lineBytes, arriving, real) {
  let end = lineBytes.length;
  if (end > 0 && lineBytes[end - 1] === 0x0d) end -= 1;
  const bytes = lineBytes.subarray(0, end);
  const seen = { operation: null };
  try {
    const saved = answerPageSaveLine(store, bytes, arriving, seen);
    if (saved) return saved;
  } catch (error) {
    return failureAnswer(error, { method: 'PUT', path: DATABASE_PATH }, real, seen.operation);
  }
  if (!isUtf8(bytes)) {
    log('refused a request line that is not valid UTF-8');
    return { status: 400, body: { error: TEXT.badEncoding } };
  }
  let request;
  try {
    request = JSON.parse(bytes.toString('utf8'));
  } catch (error) {
    // Only a line about twice the ceiling is past the longest string.
    if (error?.code === 'ERR_STRING_TOO_LONG') return refusedTooLarge();
    log('refused a request line that is not JSON');
    return { status: 400, body: { error: TEXT.badLine } };
  }
  try {
    return handleRequest(store, request, seen);
  } catch (error) {
    return failureAnswer(error, request, real, seen.operation);
  }
}

function internalFailureText(error, method, real) {
  const code = typeof error?.code === 'string' ? error.code : '';
  if (code.startsWith('SQLITE_BUSY') || code.startsWith('SQLITE_LOCKED')) return TEXT.busy;
  if (code.startsWith('SQLITE_FULL')) return TEXT.diskFull;
  const failed = method === 'GET' ? TEXT.readFailed : TEXT.writeFailed;
  // Say what is read-only, or that the file is damaged, then the system's words.
  let cause = null;
  if (code.startsWith('SQLITE_READONLY')) cause = readOnlyText(real);
  else if (code.startsWith('SQLITE_CORRUPT') || code.startsWith('SQLITE_NOTADB')) cause = TEXT.damaged;
  return cause === null ? failed : `${failed.replace(/\.$/, '')}: ${cause} (${error.message})`;
}

export function refusedTooLarge() {
  log(`refused a request line whose body is over ${MAX_BODY_MEBIBYTES} MiB`);
  return { status: 413, body: { error: TEXT.tooLarge } };
}

function failureAnswer(error, request, real, operation) {
  if (error instanceof RequestError) {
    log(`refused ${describe(request, operation)}: ${error.status}`);
    return { status: error.status, body: { error: error.message } };
  }
  // Never log the request itself: the state holds users' PINs.
  log(`${describe(request, operation)} failed: ${error?.code ?? ''} ${errorText(error)}`);
  return { status: 500, body: { error: internalFailureText(error, request?.method, real) } };
}

// A short tag for the log; request texts are cut so a stray body cannot flood it.
// `operation`: a checked save operation, or null.
function describe(request, operation = null) {
  const text = (value) => (typeof value === 'string' ? JSON.stringify(value.slice(0, 60)) : typeof value);
  const tag = isPlainObject(request) ? `${text(request.method)} ${text(request.path)}` : 'request';
  return operation === null ? tag : `${tag} (${operation})`;
}

export function answerText(response) {
  try {
    if (typeof response.bodyText === 'string') return `{"status":${response.status},"body":${response.bodyText}}`;
    return JSON.stringify(response);
  } catch (error) {
    log(`an answer could not be written: ${error?.message ?? error}`);
    return JSON.stringify({ status: 500, body: { error: TEXT.readFailed } });
  }
}
