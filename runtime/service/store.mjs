import { isUtf8 } from 'node:buffer';
import { RequestError, log } from './failures.mjs';
import { parseStoredState } from './json-text.mjs';
import { isPlainStoredState } from './save-scan.mjs';

// A text stored as the page sent it may carry line breaks between its values;
// the answer is one line, so such a text is serialised again. A string or its bytes.
function fitsOneLine(text) {
  return text.indexOf('\n') === -1 && text.indexOf('\r') === -1;
}

// The stored text's own UTF-8 bytes, not decoded into a string.
const SELECT_BYTES = 'SELECT CAST(data AS BLOB) FROM app_state WHERE id = 1';

// What a load hands back for the stored bytes: the bytes themselves when they
// can go back as they are, else JSON text (mended, or decoded from bytes that
// are not UTF-8). Throws the damage when they do not parse.
function storedAnswer(bytes) {
  // Checked from its bytes in one pass, not decoded and parsed only to
  // hand the same bytes back: a load of a large state costs one scan.
  if (fitsOneLine(bytes) && isUtf8(bytes) && isPlainStoredState(bytes)) return bytes;
  const text = bytes.toString('utf8');
  const stored = parseStoredState(text);
  if (!stored.asStored || !fitsOneLine(text)) return JSON.stringify(stored.state);
  return isUtf8(bytes) ? bytes : text;
}

// The stored state as the look for damage at the open finds it, on the
// connection the store will use, at the current schema: throws when it does
// not parse. The bytes, when they go back as they are, with the data version
// they belong to; null otherwise.
export function lookAtStoredState(db) {
  const tables = db.prepare("SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'app_state'").pluck();
  // Renamed away by another program: that is for the requests to meet.
  if (tables.get() === 0) return null;
  const version = db.pragma('data_version', { simple: true });
  const bytes = db.prepare(SELECT_BYTES).pluck().get();
  if (bytes === undefined) return null;
  return Buffer.isBuffer(storedAnswer(bytes)) ? { version, bytes } : null;
}

// `guard.check()` runs before the database is touched, `guard.committed()`
// after a write, before it is confirmed, and `guard.folded()` after a fold.
// `knownBefore`: what the page had from the connection this one follows.
// `looked`: what lookAtStoredState found at the open, held so that the
// first load does not read the state through again.
export function createStore(db, guard, knownBefore, looked = null) {
  const selectState = db.prepare('SELECT data FROM app_state WHERE id = 1').pluck();
  const selectBytes = db.prepare(SELECT_BYTES).pluck();
  // Saves arrive as UTF-8 bytes; the cast stores them as the same text.
  const upsertState = db.prepare(
    'INSERT INTO app_state (id, data) VALUES (1, CAST(? AS TEXT)) ON CONFLICT (id) DO UPDATE SET data = excluded.data',
  );
  const { dataVersion } = guard;
  // The stored text's bytes while they are known to come back as they went
  // in (written by this service, or read and checked by it), with the data
  // version they belong to. Until another connection writes, a load hands
  // them back without reading or parsing the stored text again.
  let held = looked;
  // The stored bytes as the page last had them from or gave them to this
  // service (null: nothing stored; undefined: neither yet), and the data
  // version at which they were so.
  let known = knownBefore;
  let knownVersion = null;
  const storedAsKnown = () => {
    const bytes = selectBytes.get();
    if (bytes === undefined || known === null) return bytes === undefined && known === null;
    return bytes.equals(known);
  };
  guard.watchStoredState(() => selectBytes.get());
  const read = () => {
    const text = selectState.get();
    return text === undefined ? null : parseStoredState(text).state;
  };
  // The stored state as UTF-8 bytes to hand back as they are, or as JSON
  // text when it had to be mended; null when nothing is stored.
  const readForAnswer = () => {
    // Before the held bytes: they must not hide a file that is gone.
    guard.check();
    // Taken before the row: a write between the two only costs a check.
    const version = dataVersion.get();
    knownVersion = version;
    if (held !== null && held.version === version) {
      known = held.bytes;
      return held.bytes;
    }
    held = null;
    const bytes = selectBytes.get();
    known = bytes ?? null;
    if (bytes === undefined) return null;
    const answer = storedAnswer(bytes);
    if (!Buffer.isBuffer(answer)) return answer;
    held = { version, bytes };
    return bytes;
  };
  const write = db.transaction((bytes) => {
    // Taken under the write lock, so no other commit falls between it and ours.
    const version = dataVersion.get();
    // Another program's commit (a restore, an edit) is not written over unseen.
    if (known !== undefined && version !== knownVersion && !storedAsKnown()) guard.refuseChangedByAnother();
    upsertState.run(bytes);
    return version;
  });
  // Set by a write, cleared by the fold that follows it.
  let unfolded = false;
  // What a reset still has to do so that no byte of the data before it stays
  // in the file or its log: 'vacuum' (rebuild the file, then empty the log),
  // 'log' (empty the log), or null.
  let wipeLeft = null;
  // Freed pages keep their old bytes, and the log keeps the frames of every
  // save since it was last emptied: the file is rebuilt from what it holds
  // now, and the log folded into it and cut to nothing. True when all is done.
  const wipe = () => {
    if (wipeLeft === 'vacuum') {
      db.exec('VACUUM');
      wipeLeft = 'log';
    }
    // A reader of another connection keeps the log from being emptied and the file from being cut.
    const [result] = db.pragma('wal_checkpoint(TRUNCATE)');
    guard.folded();
    if (result?.busy !== 0) return false;
    wipeLeft = null;
    return true;
  };
  // With the busy handler off: a later fold does not make a request wait for a reader.
  const withoutWaiting = (run) => {
    const timeout = db.pragma('busy_timeout', { simple: true });
    db.pragma('busy_timeout = 0');
    try {
      return run();
    } finally {
      db.pragma(`busy_timeout = ${timeout}`);
    }
  };
  const createIfEmpty = db.transaction((seed) => {
    const stored = read();
    if (stored !== null) {
      known = selectBytes.get();
      knownVersion = dataVersion.get();
      return { data: stored, created: false };
    }
    held = null;
    const text = JSON.stringify(seed);
    upsertState.run(text);
    return { data: seed, created: true, text };
  });
  return {
    read,
    readForAnswer,
    // `bytes`: the UTF-8 of a well-formed JSON text, kept as they are until the next write.
    write: (bytes) => {
      held = null;
      guard.check();
      const version = write.immediate(bytes);
      unfolded = true;
      known = typeof bytes === 'string' ? Buffer.from(bytes) : bytes;
      knownVersion = version;
      guard.committed();
      if (fitsOneLine(bytes)) held = { version, bytes };
    },
    heldBytes: () => held?.bytes ?? null,
    // After a reset is stored, before it is answered. A wipe that cannot be
    // finished now is logged and finished by a later fold; the reset stays stored.
    wipe: () => {
      guard.deleteSetAsideLogs();
      wipeLeft = 'vacuum';
      try {
        unfolded = !wipe();
        if (unfolded) log('data from before the reset stays in the database files while another program reads them; a later fold wipes it');
      } catch (error) {
        unfolded = true;
        log(`wiping the data from before the reset failed; it is tried again at the next fold: ${error?.message ?? error}`);
      }
    },
    knownBytes: () => known,
    // Folds what the last writes put in the log into the file, as the
    // automatic checkpoint did after each commit. A reader of another
    // connection may leave part of it for the next fold.
    foldLog: () => {
      if (!unfolded || guard.lost) return;
      try {
        guard.check();
        unfolded = false;
        if (wipeLeft !== null) {
          unfolded = !withoutWaiting(wipe);
          return;
        }
        db.pragma('wal_checkpoint(PASSIVE)');
        // The file's bytes changed: what the guard expects follows.
        guard.folded();
      } catch (error) {
        if (error instanceof RequestError) return;
        // A full disk: the log keeps the saves, and the next request tries again.
        unfolded = true;
        log(`folding the log into the database failed: ${error?.message ?? error}`);
      }
    },
    createIfEmpty: (seed) => {
      guard.check();
      const result = createIfEmpty.immediate(seed);
      if (result.created) {
        unfolded = true;
        known = Buffer.from(result.text);
        knownVersion = dataVersion.get();
        guard.committed();
      }
      return { data: result.data, created: result.created };
    },
  };
}
