// Starts the real database service on a temporary folder and talks to it
// over its line protocol, the way the desktop host does.
import { spawn } from 'node:child_process';
import { closeSync, mkdtempSync, openSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const RUNTIME_DIR = fileURLToPath(new URL('../../runtime/', import.meta.url));
export const SIDECAR = path.join(RUNTIME_DIR, 'sidecar.mjs');
export const Database = createRequire(path.join(RUNTIME_DIR, 'package.json'))('better-sqlite3');

// Services still running in this test file; a folder is removed only once
// they are gone, since a service writes beside its database after answering.
const running = new Set();

export function makeTempDir(t) {
  const dir = mkdtempSync(path.join(tmpdir(), 'sorvel-service-'));
  t?.after(async () => {
    await Promise.all([...running].map((service) => service.kill()));
    rmSync(dir, { recursive: true, force: true });
  });
  return dir;
}

export function serviceEnv(databaseFile) {
  const env = { ...process.env };
  delete env.NODE_OPTIONS;
  delete env.NODE_TEST_CONTEXT;
  if (databaseFile === undefined) delete env.SORVEL_SQLITE_PATH;
  else env.SORVEL_SQLITE_PATH = databaseFile;
  return env;
}

export function requestLine(method, body = null, requestPath = '/api/database') {
  const text = body === null || typeof body === 'string' ? body : JSON.stringify(body);
  return `${JSON.stringify({ body: text, method, path: requestPath })}\n`;
}

// The page's save body, written the way the page writes it.
export function saveBody(state, operation = 'save') {
  return `{"data":${JSON.stringify(state)},"operation":${JSON.stringify(operation)}}`;
}

const FAULTS = fileURLToPath(new URL('./faults.mjs', import.meta.url));

export class ServiceProcess {
  // `faults`: a folder whose files switch the faults of faults.mjs on;
  // `logFile`: standard error goes there, as the host hands it a log file;
  // `uid`: run as that user (and its group), where permissions bite.
  constructor(t, databaseFile, { env = serviceEnv(databaseFile), faults, logFile, uid } = {}) {
    const args = faults === undefined ? [SIDECAR] : ['--import', FAULTS, SIDECAR];
    if (faults !== undefined) env = { ...env, SORVEL_FAULTS: faults };
    const log = logFile === undefined ? 'pipe' : openSync(logFile, 'a');
    this.child = spawn(process.execPath, args, { cwd: RUNTIME_DIR, env, stdio: ['pipe', 'pipe', log], uid, gid: uid });
    if (log !== 'pipe') closeSync(log);
    this.stderr = '';
    this.responses = [];
    this.waiters = [];
    this.failure = null;
    let pending = [];
    this.child.stdout.on('data', (chunk) => {
      let start = 0;
      for (let nl = chunk.indexOf(0x0a); nl !== -1; nl = chunk.indexOf(0x0a, start)) {
        pending.push(chunk.subarray(start, nl));
        this.#take(Buffer.concat(pending).toString('utf8'));
        pending = [];
        start = nl + 1;
      }
      if (start < chunk.length) pending.push(chunk.subarray(start));
    });
    this.child.stderr?.setEncoding('utf8');
    this.child.stderr?.on('data', (text) => {
      this.stderr += text;
    });
    this.child.stdin.on('error', () => {});
    running.add(this);
    this.exited = new Promise((resolve) => {
      this.child.on('close', (code, signal) => {
        running.delete(this);
        const trailing = Buffer.concat(pending).toString('utf8');
        if (trailing.length > 0) this.#fail(new Error(`output ended inside a line: ${trailing.slice(0, 200)}`));
        this.#fail(new Error(`service exited (${code ?? signal}) with no answer pending; stderr:\n${this.stderr}`));
        resolve({ code, signal });
      });
    });
    t?.after(() => this.kill());
  }

  kill() {
    if (this.child.exitCode === null && this.child.signalCode === null) this.child.kill('SIGKILL');
    return this.exited;
  }

  // Every stdout line must be one response object; anything else is a fault.
  #take(line) {
    // As written, for tests of the answer's very bytes.
    this.lastLine = line;
    let response;
    try {
      response = JSON.parse(line);
    } catch {
      this.#fail(new Error(`service wrote a line that is not JSON: ${line.slice(0, 200)}`));
      return;
    }
    const waiter = this.waiters.shift();
    if (waiter) waiter.resolve(response);
    else this.responses.push(response);
  }

  #fail(error) {
    this.failure ??= error;
    for (const waiter of this.waiters.splice(0)) waiter.reject(error);
  }

  write(data) {
    this.child.stdin.write(data);
  }

  next() {
    if (this.responses.length > 0) return Promise.resolve(this.responses.shift());
    if (this.failure) return Promise.reject(this.failure);
    return new Promise((resolve, reject) => this.waiters.push({ resolve, reject }));
  }

  get unread() {
    return this.responses.length;
  }

  request(method, body = null, requestPath = '/api/database') {
    this.write(requestLine(method, body, requestPath));
    return this.next();
  }

  endInput() {
    this.child.stdin.end();
    return this.exited;
  }
}

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// A small state of the page's shape; `mark` tells states apart.
export function sampleState(mark = 0, extra = {}) {
  return {
    setupPending: false,
    settings: { storeName: 'مطعم الذواقة', currency: 'د.ج', language: 'ar', defaultDeliveryFee: 200, mark },
    users: [{ id: 'u1', name: 'المدير', role: 'admin', pin: '1234', active: true }],
    products: [{ id: 'p_1', name: 'برغر', price: 450, stock: 20, addonIds: [] }],
    orders: [],
    ...extra,
  };
}
