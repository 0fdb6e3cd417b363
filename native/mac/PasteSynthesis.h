// The paste path: the text on the general pasteboard, the target activated,
// Command-A and Command-V posted to it, the user's content restored after.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/AppKit.h"
#include "platform/Services.h"

namespace corvane {

// Schedules the paste into the application; false when it cannot be (no such
// application, text that is not UTF-8).
bool synthesizePaste(pid_t pid, const std::string& text);
void activateTargetApp(const platform::RunningApplication& app);
void postCommandKeystroke(pid_t pid, CGEventSourceRef source, CGKeyCode keyCode);

}  // namespace corvane
