// The virtual key codes for systems without the frameworks: the ones the
// native code posts, under the names and in the form (an unnamed enumeration)
// that HIToolbox's Events.h gives them, which macOS declares through Carbon.
// scripts/compare-declarations.js checks them name by name against the SDK.
#pragma once

extern "C" {

// The ANSI keyboard's positions, whatever the layout prints on the key.
enum {
  kVK_ANSI_A = 0x00,
  kVK_ANSI_V = 0x09,
};

}  // extern "C"
