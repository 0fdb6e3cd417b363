// What the macOS module may leave to be looked up when the host loads it,
// instead of binding it to a library: only Node-API, which the host process
// (node, Electron) provides itself and no library of the SDK exports. The C
// library and the C++ runtime bind to libSystem and libc++ (the SDK's stubs,
// or for a trimmed SDK the ones in runtime-stubs.js), like the frameworks' symbols.
'use strict';

const ALLOWED = [{ pattern: /^_(napi_|node_api_)/, reason: 'Node-API (from the host)' }];

// Why the symbol may be looked up at load time, or null.
function lookupAllowedFor(symbol) {
  const rule = ALLOWED.find((r) => r.pattern.test(symbol));
  return rule ? rule.reason : null;
}

module.exports = { lookupAllowedFor };
