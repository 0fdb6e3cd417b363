// The line formatter behind logLine, shared by the implementations so that a
// line reads the same on every platform. Only implementations include it.
#pragma once

#include <cstdarg>
#include <string>

namespace corvane::platform {

// Renders an object given to %@; called with null too.
using DescribeObject = std::string (*)(const void* object);

// printf with %@: every conversion pulls its argument with the type its
// length modifier names; %s and %@ text is copied byte for byte.
std::string formatLogLine(const char* format, va_list ap, DescribeObject describe);

}  // namespace corvane::platform
