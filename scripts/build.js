// Configures and builds the native targets into build/ with CMake.
'use strict';
const { execFileSync } = require('node:child_process');
const os = require('node:os');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const build = path.join(root, 'build');
const run = (args) => execFileSync('cmake', args, { cwd: root, stdio: 'inherit' });

run(['-S', root, '-B', build, '-DCMAKE_BUILD_TYPE=RelWithDebInfo']);
run(['--build', build, '-j', String(Math.max(2, os.availableParallelism ? os.availableParallelism() : os.cpus().length))]);
