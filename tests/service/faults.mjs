// Loaded into a service under test (node --import) to make the system fail
// where a test asks. A fault is on while a file of its name is in the folder
// $SORVEL_FAULTS:
//   stat-fails         reading the database file's attributes fails (EACCES)
import fs from 'node:fs';
import path from 'node:path';
import process from 'node:process';

const dir = process.env.SORVEL_FAULTS;
const database = process.env.SORVEL_SQLITE_PATH;
const on = (fault) => fs.existsSync(path.join(dir, fault));
const failure = (code, call) => Object.assign(new Error(`${code}: injected by the test, ${call}`), { code });

const { statSync } = fs;
fs.statSync = (name, options) => {
  if (name === database && on('stat-fails')) throw failure('EACCES', `stat '${name}'`);
  return statSync(name, options);
};
