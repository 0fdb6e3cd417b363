// Single-threaded cost of entering the instance from JavaScript and of
// carrying native events to a JavaScript callback: a cheap export called in a
// loop, a field query, and click events from the mouse monitor through the
// element bridge. Prints nanoseconds per operation (median of several runs).
//   node bench/bindings_bench.js
'use strict';

const path = require('node:path');

process.env.CORVANE_SIM_QUIET = '1';
const { sim, loadAddon, buildDesktop, EDITOR_PID } = require(path.join(__dirname, '..', 'test', 'js', 'fixtures', 'desktop'));

const addon = loadAddon();
const RUNS = 7;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function timeSync(iterations, body) {
  const results = [];
  for (let run = 0; run < RUNS; run++) {
    const start = process.hrtime.bigint();
    for (let i = 0; i < iterations; i++) body();
    results.push(Number(process.hrtime.bigint() - start) / iterations);
  }
  return median(results);
}

// Events delivered per batch: each press queues one "click" on the bridge;
// the time runs until the callback has seen every one of them.
async function timeEvents(batch) {
  const results = [];
  for (let run = 0; run < RUNS; run++) {
    let seen = 0;
    let finish;
    const finished = new Promise((resolve) => (finish = resolve));
    addon.startElementEvents((event) => {
      if (event.type === 'click' && ++seen === batch) finish();
    });
    await new Promise((resolve) => setImmediate(resolve));
    const start = process.hrtime.bigint();
    for (let i = 0; i < batch; i++) sim.mouseDown(EDITOR_PID);
    sim.advance(0);
    await finished;
    results.push(Number(process.hrtime.bigint() - start) / batch);
  }
  addon.stopElementEvents();
  return median(results);
}

async function main() {
  // The bridges do not keep the process alive while it waits for them.
  const keepAlive = setInterval(() => {}, 1000);
  buildDesktop();
  addon.startFocusObserver(() => {});
  sim.activate(EDITOR_PID);
  sim.advance(0);

  const rows = [
    ['getMillisSinceLastClick()', timeSync(200000, () => addon.getMillisSinceLastClick())],
    ['getFocusedElementText()', timeSync(20000, () => addon.getFocusedElementText())],
    ['click event to the callback', await timeEvents(20000)],
  ];
  addon.stopFocusObserver();
  clearInterval(keepAlive);
  for (const [name, ns] of rows) console.log(`${name.padEnd(32)} ${ns.toFixed(0).padStart(8)} ns/op`);
}

main();
