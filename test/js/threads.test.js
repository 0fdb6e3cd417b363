// A worker thread drives the one shared instance while the main thread
// enters it too: every entry and every delivery must be serialised, or the
// desktop aborts on a reference one thread released under the other.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const { buildDir } = require('./fixtures/desktop');

test('a worker and the main thread drive the same instance at once without a race', () => {
  const child = spawnSync(process.execPath, [path.join(__dirname, 'fixtures', 'worker-race.js')], {
    env: { ...process.env, CORVANE_BUILD_DIR: buildDir, CORVANE_SIM_QUIET: '1' },
    encoding: 'utf8',
    timeout: 120000,
  });
  assert.equal(child.error, undefined, String(child.error));
  assert.equal(child.signal, null, `killed: ${child.stderr}`);
  assert.equal(child.status, 0, child.stderr);
  const [, workerRounds, mainRounds] = /rounds (\d+) (\d+)/.exec(child.stdout) ?? [];
  assert.ok(Number(workerRounds) > 0 && Number(mainRounds) > 0, child.stdout);
});
