// Package entry: loads the corvane_native add-on from the build directory
// (CORVANE_BUILD_DIR when set, else build/ beside this file).
'use strict';

const path = require('node:path');

const buildDir = process.env.CORVANE_BUILD_DIR || path.join(__dirname, 'build');

module.exports = require(path.join(buildDir, 'corvane_native.node'));
