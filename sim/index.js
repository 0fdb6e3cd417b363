// Control of the simulated desktop from JavaScript: loads the control add-on
// built beside corvane_native.node (both link the one desktop library, so they
// share one desktop per process) and adds the platform's constants by name.
'use strict';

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

module.exports = { ...native, constants };
