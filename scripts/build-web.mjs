#!/usr/bin/env node
// Builds desktop-dist/ from web/ and the vendored npm packages.
// The set of built files is fixed: the host embeds exactly these keys.
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const web = path.join(root, 'web');
const dist = path.join(root, 'desktop-dist');
const modules = path.join(root, 'node_modules');

const WEIGHTS = [400, 600, 700, 800, 900];
const SUBSETS = ['arabic', 'latin', 'latin-ext'];
// Receipts, tickets and the shift report: a monospace face without Arabic
// glyphs, so that Arabic falls through to Cairo with its joined letters.
const MONO = { family: 'Source Code Pro', package: 'source-code-pro', subsets: ['latin', 'latin-ext'] };
const FA_FONTS = ['fa-brands-400', 'fa-regular-400', 'fa-solid-900', 'fa-v4compatibility'];

export const EXPECTED_KEYS = [
  '/index.html',
  '/legacy-app.js',
  '/images/product-default.svg',
  '/vendor/tailwind.css',
  '/vendor/fontawesome/all.min.css',
  '/vendor/fontawesome/LICENSE.txt',
  '/vendor/cairo.css',
  '/vendor/cairo-OFL.txt',
  ...FA_FONTS.flatMap((f) => [`/vendor/webfonts/${f}.ttf`, `/vendor/webfonts/${f}.woff2`]),
  ...SUBSETS.flatMap((s) => WEIGHTS.map((w) => `/vendor/fonts/cairo-${s}-${w}-normal.woff2`)),
  ...WEIGHTS.map((w) => `/vendor/fonts/cairo-latin-ext-${w}.woff2`),
  ...MONO.subsets.flatMap((s) => WEIGHTS.map((w) => `/vendor/fonts/${MONO.package}-${s}-${w}-normal.woff2`)),
  `/vendor/${MONO.package}-OFL.txt`,
].sort();

function copy(from, to) {
  fs.mkdirSync(path.dirname(to), { recursive: true });
  fs.copyFileSync(from, to);
}

function readManifest() {
  const text = fs.readFileSync(path.join(web, 'js', 'manifest.txt'), 'utf8');
  return text.split('\n').map((l) => l.trim()).filter((l) => l && !l.startsWith('#'));
}

function buildScript() {
  const parts = readManifest().map((name) => {
    const file = path.join(web, 'js', name);
    if (!fs.existsSync(file)) throw new Error(`manifest lists a missing file: web/js/${name}`);
    return fs.readFileSync(file, 'utf8');
  });
  fs.writeFileSync(path.join(dist, 'legacy-app.js'), parts.join('\n'));
}

function fontFace(subset, weight, family = 'Cairo', fontPackage = 'cairo') {
  // Reuse fontsource's own unicode ranges so each subset loads only when needed.
  const css = fs.readFileSync(path.join(modules, '@fontsource', fontPackage, `${weight}.css`), 'utf8');
  const block = css.split('@font-face').find((b) => b.includes(`${fontPackage}-${subset}-${weight}-normal.woff2`));
  const range = block && /unicode-range:\s*([^;]+);/.exec(block);
  if (!range) throw new Error(`no @font-face for ${fontPackage} ${subset} ${weight}`);
  return `/* ${fontPackage}-${subset}-${weight}-normal */
@font-face {
  font-family: '${family}';
  font-style: normal;
  font-display: swap;
  font-weight: ${weight};
  src: url(./fonts/${fontPackage}-${subset}-${weight}-normal.woff2) format('woff2');
  unicode-range: ${range[1]};
}
`;
}

function buildVendor() {
  const fa = path.join(modules, '@fortawesome/fontawesome-free');
  copy(path.join(fa, 'css/all.min.css'), path.join(dist, 'vendor/fontawesome/all.min.css'));
  copy(path.join(fa, 'LICENSE.txt'), path.join(dist, 'vendor/fontawesome/LICENSE.txt'));
  for (const f of FA_FONTS) {
    for (const ext of ['ttf', 'woff2']) copy(path.join(fa, 'webfonts', `${f}.${ext}`), path.join(dist, `vendor/webfonts/${f}.${ext}`));
  }

  const cairo = path.join(modules, '@fontsource/cairo');
  const faces = [];
  for (const subset of SUBSETS) {
    for (const w of WEIGHTS) {
      const name = `cairo-${subset}-${w}-normal.woff2`;
      copy(path.join(cairo, 'files', name), path.join(dist, 'vendor/fonts', name));
      if (subset === 'latin-ext') copy(path.join(cairo, 'files', name), path.join(dist, `vendor/fonts/cairo-latin-ext-${w}.woff2`));
      faces.push(fontFace(subset, w));
    }
  }
  placeArabicMarks(WEIGHTS.map((w) => path.join(dist, 'vendor/fonts', `cairo-arabic-${w}-normal.woff2`)));
  fs.writeFileSync(path.join(dist, 'vendor/cairo.css'), faces.join('\n'));
  copy(path.join(cairo, 'LICENSE'), path.join(dist, 'vendor/cairo-OFL.txt'));
}

// The monospace faces go into the page's own stylesheet, so the page keeps
// its three stylesheets. It has no Arabic, so Cairo's vowel marks step does
// not apply to it. Returns the @font-face rules.
function buildMonoFont() {
  const from = path.join(modules, '@fontsource', MONO.package);
  const faces = [];
  for (const subset of MONO.subsets) {
    for (const w of WEIGHTS) {
      const name = `${MONO.package}-${subset}-${w}-normal.woff2`;
      copy(path.join(from, 'files', name), path.join(dist, 'vendor/fonts', name));
      faces.push(fontFace(subset, w, MONO.family, MONO.package));
    }
  }
  copy(path.join(from, 'LICENSE'), path.join(dist, `vendor/${MONO.package}-OFL.txt`));
  return faces.join('\n');
}

// WebKitGTK drops the offsets of positioned glyphs, which is how Cairo puts its
// vowel marks in place; see scripts/place-arabic-marks.py. Debian's python3
// carries fontTools (python3-fonttools), whatever python3 comes first on PATH.
function placeArabicMarks(files) {
  const python = fs.existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';
  execFileSync(python, [path.join(root, 'scripts/place-arabic-marks.py'), ...files], { stdio: ['ignore', 'ignore', 'inherit'] });
}

const ELEMENT_RESET = /\*,:after,:before\{(--tw-[^{}]*)\}/;

// Tailwind gives every element and its ::before/::after some fifty variables
// with their starting values, which WebKit resolves again for each element of
// every screen shown. A variable that no other rule sets has that starting
// value everywhere, so it is declared once on the root and inherited; only the
// variables some utility sets keep their per-element reset, so a value set on
// an element never leaks into its descendants.
export function hoistConstantVariables(css) {
  const reset = ELEMENT_RESET.exec(css);
  if (!reset) return css;
  const declarations = reset[1].split(';').filter((text) => text.trim());
  const rest = css.slice(0, reset.index) + css.slice(reset.index + reset[0].length);
  const setElsewhere = new Set();
  for (const block of rest.matchAll(/([^{}]*)\{([^{}]*)\}/g)) {
    // ::backdrop is not an element's descendant: it keeps its own copy of the reset.
    if (block[1].trim() === '::backdrop') continue;
    for (const match of block[2].matchAll(/(?:^|;)\s*(--tw-[\w-]+)\s*:/g)) setElsewhere.add(match[1]);
  }
  const name = (text) => text.slice(0, text.indexOf(':')).trim();
  const constant = declarations.filter((text) => !setElsewhere.has(name(text)));
  const varying = declarations.filter((text) => setElsewhere.has(name(text)));
  if (!constant.length) return css;
  const replacement = `:root{${constant.join(';')}}` + (varying.length ? `*,:after,:before{${varying.join(';')}}` : '');
  return css.slice(0, reset.index) + replacement + css.slice(reset.index + reset[0].length);
}

function buildTailwind(extraCss) {
  const cli = path.join(modules, 'tailwindcss/lib/cli.js');
  const output = path.join(dist, 'vendor/tailwind.css');
  execFileSync(process.execPath, [cli, '-c', path.join(web, 'tailwind.config.js'), '-i', path.join(web, 'css/app.css'),
    '-o', output, '--minify'], { cwd: root, env: { ...process.env, BROWSERSLIST_IGNORE_OLD_DATA: "1" }, stdio: ['ignore', 'ignore', 'inherit'] });
  fs.writeFileSync(output, extraCss + '\n' + hoistConstantVariables(fs.readFileSync(output, 'utf8')));
}

function listKeys(dir, prefix = '') {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? listKeys(path.join(dir, e.name), `${prefix}/${e.name}`) : [`${prefix}/${e.name}`]);
}

function main() {
  fs.rmSync(dist, { recursive: true, force: true });
  fs.mkdirSync(dist, { recursive: true });
  copy(path.join(web, 'index.html'), path.join(dist, 'index.html'));
  copy(path.join(web, 'images/product-default.svg'), path.join(dist, 'images/product-default.svg'));
  buildScript();
  buildVendor();
  buildTailwind(buildMonoFont());

  const keys = listKeys(dist).sort();
  const missing = EXPECTED_KEYS.filter((k) => !keys.includes(k));
  const extra = keys.filter((k) => !EXPECTED_KEYS.includes(k));
  if (missing.length || extra.length) {
    console.error(`desktop-dist does not hold the expected ${EXPECTED_KEYS.length} files`);
    if (missing.length) console.error(`missing: ${missing.join(', ')}`);
    if (extra.length) console.error(`unexpected: ${extra.join(', ')}`);
    process.exit(1);
  }
  console.log(`desktop-dist: ${keys.length} files`);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) main();
