// Accessibility values as the rest of the module uses them: strings as UTF-8,
// trimmed text, and an element's frame.
#pragma once

#include <string>

#include "platform/Services.h"

namespace corvane {

// The string as UTF-8; empty for null or anything that is not a string.
std::string CFStringToStd(CFStringRef string);
// The text without leading and trailing white space and newlines; bytes that
// are not UTF-8 come back as they are.
std::string trimWhitespace(const std::string& text);
// Reads position and size in one round trip. What is not read is zero; true
// only when both were read.
bool getElementFrame(AXUIElementRef element, CGPoint* position, CGSize* size);
// Whether a frame can be given to the host. Another application may answer
// NaN or infinity, which the text-input judgement's comparisons let through;
// such a frame places nothing on screen and is treated as one not read.
bool isFiniteFrame(const CGPoint& position, const CGSize& size);

}  // namespace corvane
