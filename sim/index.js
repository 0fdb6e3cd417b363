// Control of the simulated desktop from JavaScript: loads the control add-on
// built beside corvane_native.node (both link the one desktop library, so they
// share one desktop per process), adds the platform's constants by name and
// settle(), which lets a test wait for the module's callbacks without
// counting event-loop turns.
'use strict';

const asyncHooks = require('node:async_hooks');
const { locate } = require('../lib/locate');

// The same lookup order as the package entry (CORVANE_BUILD_DIR, prebuilds/, build/).
const native = require(locate('corvane_sim.node'));

const constants = Object.freeze({
  // Accessibility error codes.
  kAXErrorSuccess: 0,
  kAXErrorFailure: -25200,
  kAXErrorIllegalArgument: -25201,
  kAXErrorInvalidUIElement: -25202,
  kAXErrorInvalidUIElementObserver: -25203,
  kAXErrorCannotComplete: -25204,
  kAXErrorAttributeUnsupported: -25205,
  kAXErrorActionUnsupported: -25206,
  kAXErrorNotificationUnsupported: -25207,
  kAXErrorNotImplemented: -25208,
  kAXErrorNotificationAlreadyRegistered: -25209,
  kAXErrorNotificationNotRegistered: -25210,
  kAXErrorAPIDisabled: -25211,
  kAXErrorNoValue: -25212,
  kAXErrorParameterizedAttributeUnsupported: -25213,
  kAXErrorNotEnoughPrecision: -25214,
  // Virtual key codes and the Command modifier of the paste keystrokes.
  kVK_ANSI_A: 0,
  kVK_ANSI_V: 9,
  kCGEventFlagMaskCommand: 0x100000,
  // The pasteboard's plain-text type.
  kStringType: native.kStringType,
});

// Deliveries of the module's two callback bridges, seen through the async
// resources the host runs each queued callback in. The bridges are created
// by startFocusObserver / startElementEvents, so this module has to be loaded
// before those are called (a test's require at the top of the file is).
const kBridgeResources = new Set(['focusCallback', 'elementEventCallback']);
const bridges = new Set();
let deliveries = 0;
asyncHooks
  .createHook({
    init(asyncId, type) {
      if (kBridgeResources.has(type)) bridges.add(asyncId);
    },
    before(asyncId) {
      if (bridges.has(asyncId)) deliveries++;
    },
    destroy(asyncId) {
      bridges.delete(asyncId);
    },
  })
  .enable();

const turn = () => new Promise((resolve) => setImmediate(resolve));

// Advances the clock by `ms`, then resolves once the host has run every
// callback that released. The rule: a callback queued on a bridge is run at
// the event loop's next poll phase, which comes before the next check phase
// but one, from whatever phase this runs in. So after two turns of the loop
// in a row (setImmediate) in which no bridge delivered and nothing was due on
// the desktop at the current virtual time, nothing released is still queued.
// Work that the callbacks themselves released at this virtual time (a
// callback that activates an application, say) runs on the way, as the run
// loop would run it.
async function settle(ms = 0) {
  native.advance(ms);
  for (let quietTurns = 0; quietTurns < 2; ) {
    const before = deliveries;
    await turn();
    const ran = native.advance(0);
    quietTurns = deliveries === before && ran === 0 ? quietTurns + 1 : 0;
  }
}

module.exports = { ...native, settle, constants };
