// Faults the module is known to have and whose mends are under way: each
// switch turns on the part of the campaign that finds one. While a switch is
// off, the driver neutralises the steps that reach the fault (or skips the
// check that sees it), and kept cases that need it are reported as skipped.
// Turn a switch's default on in the commit that mends its fault; `--on NAME`
// (or `--on all`) turns it on for one run to look at the fault.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane::fuzz {

struct Switches {
  // Attribute values of the wrong kind (a boolean where an element is
  // expected, a number where a string is, a size where a point is). The
  // module adopts some of them untyped; the desktop answers such misuse with
  // an error code, so nothing fails here yet, and the values stay on.
  bool wrongKindValues = true;
  // Checks that Command-V never pastes what the user copied after the paste
  // wrote the pasteboard: the keystrokes are posted without looking whether
  // the pasteboard still holds the paste's text.
  bool pasteNeverPostsUsersCopy = false;
  // Clock jumps of more than 2^31 ms: elapsed times are converted to int
  // without a bound.
  bool hugeClockJumps = false;
};

// The switches in force for this process.
Switches& switches();

// Sets one switch by name ("all" sets every one); false for an unknown name.
bool setSwitch(std::string_view name, bool on);
// The switch's state; false for an unknown name, with *known set to false.
bool switchOn(std::string_view name, bool* known = nullptr);
// The names of the switches that are on although they are off by default.
std::vector<std::string> switchesTurnedOn();

}  // namespace corvane::fuzz
