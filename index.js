// Package entry: loads the corvane_native add-on from the build directory
// (CORVANE_BUILD_DIR when set, else build/ beside this file).
'use strict';

const path = require('node:path');

// Resolved, so a relative directory is taken from the working directory
// rather than looked up as a package name.
const buildDir = path.resolve(process.env.CORVANE_BUILD_DIR || path.join(__dirname, 'build'));

module.exports = require(path.join(buildDir, 'corvane_native.node'));
