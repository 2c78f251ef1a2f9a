// Run by scripts/test-print inside its private CUPS set-up (CUPS_SERVER,
// PRINT_WORK, PRINT_BUILD); not meant to be started alone.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

const work = process.env.PRINT_WORK;
const outDir = join(work, 'out');

// The next PDF cups-pdf writes, once it is complete (its size has settled).
async function nextPdf(before, limitMs = 60_000) {
  const deadline = Date.now() + limitMs;
  let last = '';
  while (Date.now() < deadline) {
    const fresh = readdirSync(outDir).filter((f) => f.endsWith('.pdf') && !before.includes(f));
    if (fresh.length) {
      const text = pdfText(join(outDir, fresh[0]));
      if (text && text === last) return { file: fresh[0], text };
      last = text;
    }
    await sleep(250);
  }
  assert.fail(`no PDF appeared in ${outDir}`);
}

function pdfText(file) {
  try {
    return execFileSync('pdftotext', ['-layout', file, '-'], { encoding: 'utf8' });
  } catch {
    return '';
  }
}

const jobsOn = (queue) => execFileSync('lpstat', ['-o', queue], { encoding: 'utf8' }).trim();

test('the PDF queue turns a job into a PDF holding its text', async () => {
  const before = readdirSync(outDir);
  const source = join(work, 'queue-check.txt');
  writeFileSync(source, 'Queue check 5501\n');
  execFileSync('lp', ['-d', 'Caisse-PDF', '-t', 'queue-check', source]);
  const pdf = await nextPdf(before);
  assert.match(pdf.text, /Queue check 5501/);
});
