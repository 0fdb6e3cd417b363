// The module's one way to the system log. The format is UTF-8 and takes
// printf's conversions, with %s reading UTF-8 text, plus %@ for a Core
// Foundation object (a CFString, CFNumber, CFBoolean, ...) printed in its
// description form, "(null)" for null. Each implementation sends the whole
// line as Unicode text, so nothing is read in the system's legacy encoding.
// %@ is not a printf conversion, so no printf format attribute applies.
#pragma once

namespace corvane::platform {

void logLine(const char* format, ...);

}  // namespace corvane::platform
