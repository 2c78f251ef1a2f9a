// Local database service: answers one JSON request line on stdin with one
// JSON response line on stdout, keeping the whole application state in SQLite.
// stdout carries response lines only; every log line goes to stderr.
import fs from 'node:fs';
import process from 'node:process';
import { LineBuffer, collectGarbage, sendBytes } from './service/buffers.mjs';
import { errorText, log, openFailureText, readOnlyParts } from './service/failures.mjs';
import { guardFile, realPathOf } from './service/file-guard.mjs';
import { MAX_LINE_BYTES } from './service/protocol.mjs';
import { answerLine, answerText, refusedTooLarge } from './service/requests.mjs';
import { ArrivingSave } from './service/save-scan.mjs';
import { matchJournalModes, openDatabase } from './service/schema.mjs';
import { createStore } from './service/store.mjs';
import { TEXT } from './service/texts.mjs';

// How long an exit waits for the last answers to leave through the pipe.
const OUTPUT_DRAIN_MS = 30000;
// A logout, a shutdown or Ctrl+C signals the host and the service together.
// The host, so signalled, waits up to two minutes for the requests the page
// has begun: the service answers until the host closes its input, and ends
// by itself a little after the host's own limit.
const SIGNALLED_END_MS = 150000;

function main() {
  // The state holds the users' PINs: the database and its journals are the user's alone.
  process.umask(0o077);

  let closed = false;
  let exitCode = 0;
  // Exits once every answer written so far has left through the pipe:
  // process.exit alone drops what the pipe could not take yet.
  const exitAfterOutput = () => {
    const timer = setTimeout(() => process.exit(exitCode), OUTPUT_DRAIN_MS);
    process.stdout.write('', () => {
      clearTimeout(timer);
      process.exit(exitCode);
    });
  };

  // Answers are written in request order; a failed start answers every
  // request with its cause instead of leaving the host a closed pipe.
  let answer = null;
  // Reads what has come of a line still arriving.
  let arrived = () => {};
  // Gives back what a line dropped for its size took.
  let releaseLine = () => {};
  let foldLog = () => {};
  let closeDatabase = () => {};
  const arriving = new ArrivingSave();
  // What the page had when the files are opened afresh: another program's
  // commit meanwhile is not written over unseen.
  let knownBefore;
  const file = process.env.SORVEL_SQLITE_PATH;
  const open = () => {
    if (!file) {
      const error = new Error('SORVEL_SQLITE_PATH is not set; it must hold the path of the SQLite database file');
      error.text = `${TEXT.openFailed}${TEXT.noDatabasePath}`;
      throw error;
    }
    // SQLite keeps the log beside the file a link points to.
    const real = realPathOf(file);
    // Left by an older version; nothing reads it any more.
    try {
      fs.unlinkSync(`${real}-fold`);
    } catch {}
    matchJournalModes(real);
    // Looked at before the open: what becomes writable meanwhile is opened afresh at the next request.
    const readOnly = readOnlyParts(real);
    // As SQLite opens the files it finds: a log left by an unclean exit is replayed.
    // Where it can only read them, loads are served and saves refused.
    const { db, walMode, stored } = openDatabase(real);
    let guard;
    try {
      guard = guardFile(db, { file, real, walMode });
    } catch (error) {
      db.close();
      throw error;
    }
    const store = createStore(db, guard, knownBefore, stored);
    knownBefore = undefined;
    const served = (lineBytes) => answerLine(store, lineBytes, arriving, real);
    answer = served;
    arrived = (lineSoFar) => arriving.advance(lineSoFar, store.heldBytes());
    releaseLine = () => arriving.release(store.heldBytes());
    foldLog = store.foldLog;
    closeDatabase = () => {
      // Closing folds the log into the file: not into one changed underneath.
      try {
        guard.check();
      } catch {}
      if (guard.lost) exitCode = 1;
      if (guard.closable) {
        db.close();
        return;
      }
      // Closing would write the log into the opened file and delete the log
      // at the path, whoever's it is now.
      log('the database files were given up and are left as they are');
    };
    exitCode = 0;
    if (readOnly.length === 0) {
      log(`ready on ${file}`);
      return;
    }
    log(`ready on ${file}, read-only: ${readOnly.join(', ')} cannot be written`);
    // Only while read-only, each request looks whether that is still so: a
    // few access checks. Once nothing stands in the way the files are opened
    // afresh, with a guard and store of their own.
    const writableAgain = () => {
      matchJournalModes(real);
      if (readOnlyParts(real).length > 0) return false;
      // A file replaced or written over meanwhile stays refused until a restart.
      try {
        guard.check();
      } catch {
        return false;
      }
      knownBefore = store.knownBytes();
      db.close();
      guard.release();
      foldLog = closeDatabase = () => {};
      log(`${file} can be written again`);
      if (!tryOpen()) answer = answerFailed;
      return true;
    };
    answer = (lineBytes) => (writableAgain() ? answer(lineBytes) : served(lineBytes));
  };
  // A start that failed (a full disk, a folder not there yet) tries again at
  // each request, and answers with its cause while it fails.
  let failedWith = null;
  const tryOpen = () => {
    try {
      open();
      return true;
    } catch (error) {
      const text = error.text ?? openFailureText(error, realPathOf(file));
      if (text !== failedWith) log(file ? `cannot open database ${file}: ${errorText(error)}` : error.message);
      failedWith = text;
      exitCode = 1;
      return false;
    }
  };
  const answerFailed = (lineBytes) => (tryOpen() ? answer(lineBytes) : { status: 503, body: { error: failedWith } });
  if (!tryOpen()) answer = answerFailed;

  const shutdown = (reason, code = exitCode) => {
    if (closed) return;
    closed = true;
    exitCode = code;
    process.stdin.pause();
    try {
      closeDatabase();
    } catch (error) {
      log(`closing the database failed: ${error?.message ?? error}`);
      exitCode = 1;
    }
    log(`stopped (${reason})`);
    exitAfterOutput();
  };

  const pending = new LineBuffer();
  let foldWaiting = false;
  const handleLine = (lineBytes) => respond(() => answer(lineBytes));
  const respond = (answerNow) => {
    if (closed) return;
    // Requests queued behind each other fold in turn: the log holds one save at most.
    foldLog();
    const response = answerNow();
    if (response.dataBytes) {
      // The stored bytes go out as they are, between the answer's own pieces.
      process.stdout.write(`{"status":${response.status},"body":{"data":`);
      sendBytes(response.dataBytes);
      process.stdout.write('}}\n');
    } else {
      process.stdout.write(`${answerText(response)}\n`);
    }
    // A body over the ceiling leaves nothing of its size behind.
    if (response.status === 413) {
      pending.release();
      releaseLine();
      setImmediate(collectGarbage);
    }
    // Answers to a pipe are written before write returns, so the fold comes after the page has its answer.
    if (!foldWaiting) {
      foldWaiting = true;
      setImmediate(() => {
        foldWaiting = false;
        if (!closed) foldLog();
      });
    }
  };
  // Set while the rest of a line too long to hold a body within the ceiling
  // is dropped as it arrives; the line is refused at its line feed.
  let dropping = false;
  const startDropping = () => {
    dropping = true;
    pending.release();
    releaseLine();
  };
  const endLine = (rest) => {
    if (!dropping && pending.length + rest.length > MAX_LINE_BYTES) startDropping();
    if (!dropping) {
      handleLine(pending.take(rest));
      return;
    }
    dropping = false;
    respond(refusedTooLarge);
  };
  process.stdin.on('data', (chunk) => {
    let start = 0;
    let newline = chunk.indexOf(0x0a, start);
    while (newline !== -1) {
      endLine(chunk.subarray(start, newline));
      start = newline + 1;
      newline = chunk.indexOf(0x0a, start);
    }
    if (start === chunk.length || dropping) return;
    if (pending.length + chunk.length - start > MAX_LINE_BYTES) {
      startDropping();
      return;
    }
    pending.add(chunk.subarray(start));
    if (!closed) arrived(pending.bytes);
  });
  process.stdin.on('end', () => {
    // A last request without its line feed still gets its answer.
    if (dropping || pending.length > 0) endLine(Buffer.alloc(0));
    shutdown('end of input');
  });
  process.stdin.on('error', (error) => {
    log(`reading input failed: ${error.message}`);
    shutdown('input error', 1);
  });
  process.stdout.on('error', (error) => {
    log(`writing output failed: ${error.message}`);
    // No answer can leave any more, so there is nothing to wait for.
    if (closed) process.exit(1);
    shutdown('output error', 1);
  });
  // A session's stop sends SIGTERM and right after it SIGHUP, which may come
  // first; a closed terminal sends SIGHUP alone. SIGHUP begins the end or
  // joins it; only a second SIGTERM or SIGINT ends the service at once.
  let signalled = false;
  let stopSignals = 0;
  const onSignal = (name) => {
    if (name !== 'SIGHUP') stopSignals += 1;
    if (stopSignals > 1) return shutdown(name);
    if (signalled) {
      log(`${name}: already answering until the input ends`);
      return;
    }
    signalled = true;
    log(`${name}: answering until the input ends`);
    setTimeout(() => shutdown(`${name}, the input did not end`), SIGNALLED_END_MS).unref();
  };
  for (const name of ['SIGTERM', 'SIGINT', 'SIGHUP']) process.on(name, () => onSignal(name));
}

main();
