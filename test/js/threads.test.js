// A worker thread drives the one shared instance while the main thread
// enters it too: every entry and every delivery must be serialised, or the
// desktop aborts on a reference one thread released under the other.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');

const { runFixture } = require('./fixtures/desktop');

test('a worker and the main thread drive the same instance at once without a race', () => {
  const child = runFixture('worker-race.js', { timeout: 120000 });
  const [, workerRounds, mainRounds] = /rounds (\d+) (\d+)/.exec(child.stdout) ?? [];
  assert.ok(Number(workerRounds) > 0 && Number(mainRounds) > 0, child.stdout);
});
