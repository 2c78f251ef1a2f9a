// Every text the service answers with reaches the page, which shows it in
// the chosen language through its translation table: none may stay Arabic.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import vm from 'node:vm';
import { TEXT } from '../../runtime/service/texts.mjs';

const ARABIC_LETTER = /[\u0621-\u064A\u066E-\u06D3\u06FA-\u06FC]/;

// The page's own translation, as its two classic scripts define it.
function pageTranslator() {
  const context = vm.createContext({});
  for (const file of ['translations.js', 'i18n.js']) {
    vm.runInContext(readFileSync(new URL(`../../web/js/${file}`, import.meta.url), 'utf8'), context, { filename: file });
  }
  vm.runInContext('buildLanguageTranslations()', context);
  return (text, language) => vm.runInContext('translateTrimmedText', context)(text, language);
}

test('each text of the service, alone and as it is composed, has French and English wording', () => {
  const translate = pageTranslator();
  const system = '(SQLITE_READONLY: attempt to write a readonly database)';
  const opening = [TEXT.noDatabasePath, TEXT.readOnly, TEXT.cannotOpen, TEXT.newerSchema, TEXT.damaged, TEXT.diskFull.replace(/\.$/, '')];
  const texts = [
    ...Object.values(TEXT),
    ...opening.map((cause) => `${TEXT.openFailed}${cause} ${system}`),
    ...[TEXT.readOnly, TEXT.damaged].flatMap((cause) => [TEXT.readFailed, TEXT.writeFailed].map((failed) => `${failed.replace(/\.$/, '')}: ${cause} ${system}`)),
    // What is read-only, named after the text.
    `${TEXT.writeFailed.replace(/\.$/, '')}: ${TEXT.readOnly}: /data/sorvel-dorovavi.sqlite-wal, /data/sorvel-dorovavi.sqlite-shm ${system}`,
  ];
  for (const language of ['fr', 'en']) {
    for (const text of texts) {
      const shown = translate(text.trim(), language);
      assert.doesNotMatch(shown, ARABIC_LETTER, `${language}: ${text} is shown as ${shown}`);
    }
  }
});
