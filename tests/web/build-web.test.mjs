import { test } from 'node:test';
import assert from 'node:assert/strict';

import { hoistConstantVariables } from '../../scripts/build-web.mjs';

const RESET = '--tw-rotate:0;--tw-shadow:0 0 #0000;--tw-ring-inset: ;--tw-translate-x:0';

test('only the variables no rule sets leave the per-element reset for the root', () => {
  const cases = [
    {
      name: 'utilities set some of them',
      css: `*,:after,:before{${RESET}}::backdrop{${RESET}}.shadow-lg{--tw-shadow:0 10px 15px #000;box-shadow:var(--tw-shadow)}`
        + '.-translate-x-1\\/2{--tw-translate-x:-50%;transform:translate(var(--tw-translate-x)) rotate(var(--tw-rotate))}',
      out: ':root{--tw-rotate:0;--tw-ring-inset: }*,:after,:before{--tw-shadow:0 0 #0000;--tw-translate-x:0}'
        + `::backdrop{${RESET}}.shadow-lg{--tw-shadow:0 10px 15px #000;box-shadow:var(--tw-shadow)}`
        + '.-translate-x-1\\/2{--tw-translate-x:-50%;transform:translate(var(--tw-translate-x)) rotate(var(--tw-rotate))}',
    },
    {
      name: 'a variable set inside a media block still counts, reading one does not',
      css: `*,:after,:before{${RESET}}@media (min-width:1024px){.lg\\:rotate-0{--tw-rotate:0}}.x{width:var(--tw-ring-inset)}`,
      out: ':root{--tw-shadow:0 0 #0000;--tw-ring-inset: ;--tw-translate-x:0}*,:after,:before{--tw-rotate:0}'
        + '@media (min-width:1024px){.lg\\:rotate-0{--tw-rotate:0}}.x{width:var(--tw-ring-inset)}',
    },
    {
      name: 'nothing sets any of them',
      css: `*,:after,:before{${RESET}}.a{color:red}`,
      out: `:root{${RESET}}.a{color:red}`,
    },
    {
      name: 'every one is set somewhere',
      css: '*,:after,:before{--tw-rotate:0}.r{--tw-rotate:3deg}',
      out: '*,:after,:before{--tw-rotate:0}.r{--tw-rotate:3deg}',
    },
    { name: 'no reset at all', css: '.a{color:red}', out: '.a{color:red}' },
  ];
  for (const { name, css, out } of cases) assert.equal(hoistConstantVariables(css), out, name);
});
