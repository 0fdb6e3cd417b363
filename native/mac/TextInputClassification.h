// Whether an element is a text input the overlay may anchor to, and the
// de-duplication of the verdict lines that judgement logs (see also
// judgeTextInput in ElementRecord.h, the judgement on a record read already).
#pragma once

#include <string>

#include "platform/Services.h"

namespace corvane {

// Reads the element's record and judges it.
bool isTextInputElement(AXUIElementRef element);
// Whether the verdict line with this key is logged: not when it repeats the
// line logged last, unless CORVANE_AX_DEBUG is set.
bool shouldLogAxDecision(const std::string& key);

}  // namespace corvane
