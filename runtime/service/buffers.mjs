// Memory reused from line to line and from save to save, the answers still
// on their way out, and giving back what an oversized line took.
import process from 'node:process';
import v8 from 'node:v8';
import vm from 'node:vm';
import { MAX_LINE_BYTES } from './protocol.mjs';

// Reused from save to save: a fresh buffer of tens of megabytes costs more
// in page faults than the scan that fills it. Two, as the store keeps the
// last saved bytes, which lie in one of them.
export const saveScratch = [null, null];
// Stored bytes handed to standard output and not written yet, by their memory.
export const answersInFlight = new Map();

export function sendBytes(bytes) {
  const memory = bytes.buffer;
  answersInFlight.set(memory, (answersInFlight.get(memory) ?? 0) + 1);
  process.stdout.write(bytes, () => {
    const left = answersInFlight.get(memory) - 1;
    if (left > 0) answersInFlight.set(memory, left);
    else answersInFlight.delete(memory);
  });
}

// A buffer the scan may fill: neither the store's held bytes nor an answer on its way out.
export function scratchFor(length, held) {
  const busy = (scratch) => scratch !== null && (scratch.buffer === held?.buffer || answersInFlight.has(scratch.buffer));
  const k = busy(saveScratch[0]) ? 1 : 0;
  if (saveScratch[k] === null || saveScratch[k].length < length || busy(saveScratch[k])) {
    saveScratch[k] = Buffer.allocUnsafeSlow(length + (length >> 3));
  }
  return saveScratch[k];
}

// A scan's target made at least `length` long, what it holds kept.
export function growTarget(scan, length, held) {
  if (scan.target.length >= length) return;
  const grown = scratchFor(Math.max(length, scan.target.length * 2), held);
  scan.target.copy(grown, 0, 0, scan.out);
  scan.target = grown;
}

// A full collection on demand. The buffers a line over the ceiling took are
// gigabytes held outside the heap, and nothing else would collect them soon
// once dropped: the service would stay that large. The program is launched
// without flags, so the collector's function is made available here.
let fullCollection = null;
export function collectGarbage() {
  if (fullCollection === null) {
    v8.setFlagsFromString('--expose-gc');
    fullCollection = vm.runInNewContext('gc');
  }
  fullCollection();
}

// Chunks of a line copied into one buffer reused from line to line, so a
// long line costs its length and no fresh memory; a split UTF-8 character is
// rejoined intact. A line that arrives in one chunk is not copied at all.
export class LineBuffer {
  #bytes = Buffer.alloc(0);
  #length = 0;

  get length() {
    return this.#length;
  }

  // `chunk` must leave the line within MAX_LINE_BYTES.
  add(chunk) {
    const needed = this.#length + chunk.length;
    if (needed > this.#bytes.length) {
      const grown = Buffer.allocUnsafeSlow(Math.min(Math.max(needed, this.#bytes.length * 2, 64 * 1024), MAX_LINE_BYTES));
      this.#bytes.copy(grown, 0, 0, this.#length);
      this.#bytes = grown;
    }
    chunk.copy(this.#bytes, this.#length);
    this.#length = needed;
  }

  // The line so far; valid until the next call.
  get bytes() {
    return this.#bytes.subarray(0, this.#length);
  }

  // The whole line ending with `last`; valid until the next call.
  take(last) {
    if (this.#length === 0) return last;
    this.add(last);
    const line = this.#bytes.subarray(0, this.#length);
    this.#length = 0;
    return line;
  }

  // Drops the line so far and gives its memory back.
  release() {
    this.#bytes = Buffer.alloc(0);
    this.#length = 0;
  }
}
