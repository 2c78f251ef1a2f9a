// A bare client of the database service over its line protocol, as the
// host is: the clock stops when the answer line has arrived, before anything
// parses it.
import { spawn } from 'node:child_process';
import { performance } from 'node:perf_hooks';

import { RUNTIME_DIR, SIDECAR, serviceEnv } from '../tests/service/service-process.mjs';

// As the host starts the service: with its allocator settings (src/host/database_service.cpp).
const HOST_MALLOC_TUNABLES = 'glibc.malloc.mmap_max=0:glibc.malloc.trim_threshold=134217728';

export function startService(file) {
  const env = { ...serviceEnv(file), GLIBC_TUNABLES: HOST_MALLOC_TUNABLES };
  const child = spawn(process.execPath, [SIDECAR], { cwd: RUNTIME_DIR, env, stdio: ['pipe', 'pipe', 'inherit'] });
  let pending = [];
  let waiter = null;
  child.stdout.on('data', (chunk) => {
    const newline = chunk.indexOf(0x0a);
    if (newline === -1) {
      pending.push(chunk);
      return;
    }
    // Arrived: joining the pieces is this client's own cost.
    const at = performance.now();
    pending.push(chunk.subarray(0, newline));
    const line = Buffer.concat(pending);
    pending = [chunk.subarray(newline + 1)];
    waiter({ at, line });
  });
  return {
    write: (line, done) => child.stdin.write(line, done),
    next: () => new Promise((resolve) => { waiter = resolve; }),
    endInput: () => new Promise((resolve) => { child.on('close', resolve); child.stdin.end(); }),
  };
}
