// Package entry: loads the corvane_native add-on from CORVANE_BUILD_DIR when
// set, else a prebuilt binary that fits this machine (prebuilds/), else the
// one built from source (build/). See lib/locate.js.
'use strict';

const { locate } = require('./lib/locate');

module.exports = require(locate('corvane_native.node'));
