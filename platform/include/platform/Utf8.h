// UTF-8 checks shared by the platform implementations and the native code,
// so all of them take the same text as well-formed.
#pragma once

#include <string>
#include <string_view>

namespace corvane::platform {

// Well-formed UTF-8 as Foundation reads it: no overlong forms, no surrogates,
// nothing above U+10FFFF. NUL is a character like any other.
bool isWellFormedUtf8(std::string_view bytes);

// The text with every ill-formed sequence replaced by U+FFFD, one for each
// maximal part of a sequence that could have begun a character (the
// replacement the Unicode standard recommends), so a line with one bad byte
// still reaches the log whole instead of not at all.
std::string repairUtf8(std::string_view bytes);

}  // namespace corvane::platform
