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

export class RequestError extends Error {
  constructor(status, text) {
    super(text);
    this.status = status;
  }
}

export class NewerSchemaError extends Error {}

function isWritable(file) {
  try {
    fs.accessSync(file, fs.constants.W_OK);
    return true;
  } catch (error) {
    return error?.code === 'ENOENT';
  }
}

// The Arabic cause of a database that cannot be opened, then the system's own text.
export function openFailureText(error, file) {
  const code = typeof error?.code === 'string' ? error.code : '';
  // The versions stay in the log: the page shows Arabic words only.
  if (error instanceof NewerSchemaError) return `${TEXT.openFailed}${TEXT.newerSchema}`;
  let cause = TEXT.cannotOpen;
  if (code.startsWith('SQLITE_READONLY') || !isWritable(file) || !isWritable(path.dirname(file))) cause = TEXT.readOnly;
  else if (code.startsWith('SQLITE_FULL') || error?.code === 'ENOSPC') cause = TEXT.diskFull.replace(/\.$/, '');
  else if (code.startsWith('SQLITE_CORRUPT') || code.startsWith('SQLITE_NOTADB')) cause = TEXT.damaged;
  return `${TEXT.openFailed}${cause} (${error?.message ?? error})`;
}
