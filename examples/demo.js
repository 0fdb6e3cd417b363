// Runs the demo scenes (examples/scenes/*.js, in name order) against the
// simulated desktop and prints what the host application would see. Each
// scene exports `async run(ctx)`; the desktop is reset and both callback
// registrations are stopped between scenes.
'use strict';

const fs = require('node:fs');
const path = require('node:path');

const addon = require('..');
const sim = require('../sim');

const ctx = {
  addon,
  sim,
  // Advances the virtual clock by `ms`, then waits until the host has run
  // every callback that released.
  settle: (ms = 0) => sim.settle(ms),
  // Prints one line of what the host sees.
  print(...parts) {
    console.log('  ' + parts.map((p) => (typeof p === 'string' ? p : JSON.stringify(p))).join(' '));
  },
  // Prints an answer of the module under a label.
  show(label, value) {
    console.log(`  ${label} -> ${value === undefined ? 'undefined' : JSON.stringify(value)}`);
  },
  // Virtual time since the scene started, in milliseconds.
  elapsed: () => 0,
};

async function main() {
  const dir = path.join(__dirname, 'scenes');
  const scenes = fs
    .readdirSync(dir)
    .filter((name) => name.endsWith('.js'))
    .sort();
  // The desktop's log goes to the screen only where a scene prints it.
  sim.setLogEcho(false);
  for (const name of scenes) {
    const scene = require(path.join(dir, name));
    console.log(`== ${name.replace(/\.js$/, '')}${scene.title ? `: ${scene.title}` : ''}`);
    sim.reset();
    const start = sim.now();
    ctx.elapsed = () => Math.round((sim.now() - start) * 1000);
    try {
      await scene.run(ctx);
    } finally {
      addon.stopElementEvents();
      addon.stopFocusObserver();
      await sim.settle();
    }
    console.log('');
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
