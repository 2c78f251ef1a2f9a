// The service's log, the errors it raises, and why a database cannot be opened.
import fs from 'node:fs';
import path from 'node:path';
import process from 'node:process';
import { TEXT } from './texts.mjs';

// The host hands the service a log file in the data folder as its standard
// error. A line that cannot be written (a full disk) is dropped: the service
// goes on, and the lines after it are written once there is room again.
const logToFile = (() => {
  try {
    return fs.fstatSync(2).isFile();
  } catch {
    return false;
  }
})();
process.stderr.on('error', () => {});

export function log(message) {
  const line = `${new Date().toISOString()} sidecar: ${message}\n`;
  try {
    if (logToFile) fs.writeSync(2, line);
    else process.stderr.write(line);
  } catch {}
}

// An error's own words for the log. JSON.parse's words quote the text it
// read, which may be a state with users' PINs: they are left out.
export function errorText(error) {
  if (error instanceof SyntaxError) return 'a JSON text did not parse';
  return `${error?.message ?? error}`;
}

export class RequestError extends Error {
  constructor(status, text) {
    super(text);
    this.status = status;
  }
}

export class NewerSchemaError extends Error {}

// Whether this user may write `name`; undefined when it is not there.
export function writable(name) {
  try {
    fs.accessSync(name, fs.constants.W_OK);
    return true;
  } catch (error) {
    return error?.code === 'ENOENT' ? undefined : false;
  }
}

export const JOURNALS = ['-wal', '-shm'];

// What keeps SQLite from writing the database at `real`: the file, a log or
// index that cannot be written (the service's own are given the file's mode
// once the file is writable), or the folder where one of them is still to be created.
export function readOnlyParts(real) {
  const file = writable(real);
  const parts = file === false ? [real] : [];
  let missing = file === undefined;
  for (const name of JOURNALS.map((suffix) => real + suffix)) {
    const can = writable(name);
    if (can === undefined) missing = true;
    else if (!can && (file !== false || fs.statSync(name, { throwIfNoEntry: false })?.uid !== process.geteuid())) parts.push(name);
  }
  if (missing && writable(path.dirname(real)) === false) parts.push(path.dirname(real));
  return parts;
}

// The read-only text, naming what stands in the way when something does.
export function readOnlyText(real) {
  const parts = real ? readOnlyParts(real) : [];
  return parts.length > 0 ? `${TEXT.readOnly}: ${parts.join(', ')}` : TEXT.readOnly;
}

// The Arabic cause of a database that cannot be opened, then the system's own text.
export function openFailureText(error, real) {
  const code = typeof error?.code === 'string' ? error.code : '';
  // The versions stay in the log: the page shows Arabic words only.
  if (error instanceof NewerSchemaError) return `${TEXT.openFailed}${TEXT.newerSchema}`;
  let cause = TEXT.cannotOpen;
  // Damage first: no other fix helps a damaged file.
  if (code.startsWith('SQLITE_CORRUPT') || code.startsWith('SQLITE_NOTADB')) cause = TEXT.damaged;
  else if (code.startsWith('SQLITE_READONLY') || readOnlyParts(real).length > 0) cause = readOnlyText(real);
  else if (code.startsWith('SQLITE_FULL') || error?.code === 'ENOSPC') cause = TEXT.diskFull.replace(/\.$/, '');
  return `${TEXT.openFailed}${cause} (${error?.message ?? error})`;
}
