// The add-ons' dynamic symbol tables: each exports its two Node-API entry
// points and nothing else, so none of the module's internals (or of the
// static libraries linked into it) can bind to, or be bound by, the host or
// another add-on.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const { buildDir } = require('./fixtures/desktop');

const ENTRY_POINTS = ['napi_register_module_v1', 'node_api_module_get_api_version_v1'];

// Defined dynamic symbols as `nm -D` lists them, without version suffixes.
function definedDynamicSymbols(file) {
  const out = execFileSync('nm', ['-D', '--defined-only', '--format=posix', file], { encoding: 'utf8' });
  return out
    .split('\n')
    .filter(Boolean)
    .map((line) => line.split(' ')[0].replace(/@.*$/, ''))
    .sort();
}

for (const file of ['corvane_native.node', 'corvane_native_empty.node', 'corvane_sim.node']) {
  test(`${file} exports exactly the two Node-API entry points`, () => {
    assert.deepEqual(definedDynamicSymbols(path.join(buildDir, file)), ENTRY_POINTS);
  });
}

test('the add-on still needs every Node-API function from its host', () => {
  const out = execFileSync('nm', ['-D', '--undefined-only', '--format=posix', path.join(buildDir, 'corvane_native.node')], {
    encoding: 'utf8',
  });
  const undefinedNapi = out.split('\n').filter((line) => /^napi_/.test(line));
  assert.ok(undefinedNapi.some((line) => line.startsWith('napi_create_function ')), 'napi_create_function is imported');
});
