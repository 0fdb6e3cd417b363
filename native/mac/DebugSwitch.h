// The switch for verbose accessibility logging, CORVANE_AX_DEBUG.
#pragma once

namespace corvane {

// Whether CORVANE_AX_DEBUG is in the environment. Each caller keeps its own
// answer, read once on its own first use (safe against concurrent first use).
bool readAxDebugSwitch();

}  // namespace corvane
