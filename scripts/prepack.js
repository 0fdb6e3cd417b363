// Runs before `npm pack`: with MACOS_SDK set, cross-builds the macOS add-on
// (universal, x64 and arm64) into prebuilds/darwin-x64+arm64/, so a Mac
// installs the package without a compiler. Without MACOS_SDK the package is
// packed as it is, and says which prebuilt binaries it carries.
'use strict';

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const out = path.join('prebuilds', 'darwin-x64+arm64');
const crossBuild = path.join(__dirname, 'check-macos.js');

function say(message) {
  console.error(`corvane_native: ${message}`);
}

function carried() {
  const base = path.join(root, 'prebuilds');
  if (!fs.existsSync(base)) return [];
  return fs
    .readdirSync(base)
    .flatMap((dir) => fs.readdirSync(path.join(base, dir)).map((file) => path.join('prebuilds', dir, file)))
    .filter((file) => file.endsWith('.node'));
}

if (!process.env.MACOS_SDK) {
  say('MACOS_SDK is not set: skipped the macOS cross build');
} else if (!fs.existsSync(crossBuild)) {
  say(`MACOS_SDK is set but ${path.relative(root, crossBuild)} is missing: skipped the macOS cross build`);
} else {
  // Its output goes to stderr: `npm pack --json` keeps stdout for the package listing.
  const result = spawnSync(process.execPath, [crossBuild, '--out', out], { cwd: root, stdio: [0, 2, 2] });
  if (result.error || result.status !== 0) {
    say(`the macOS cross build failed (${result.error ? result.error.message : `exit ${result.status}`})`);
    process.exit(1);
  }
}

const binaries = carried();
say(binaries.length > 0 ? `packing prebuilt ${binaries.join(', ')}` : 'packing no prebuilt binary');
