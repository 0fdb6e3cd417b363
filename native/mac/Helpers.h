// File-scope helpers of the macOS implementation that several subsystems
// share: value conversion, the text-input judgement, browser detection, the
// paste path, the observer callback and main-queue scheduling.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "mac/Attributes.h"
#include "platform/AppKit.h"
#include "platform/Log.h"
#include "platform/Services.h"

namespace corvane {

using platform::logLine;

// Accessibility values.
std::string CFStringToStd(CFStringRef string);
std::string trimWhitespace(const std::string& text);
bool getElementFrame(AXUIElementRef element, CGPoint* position, CGSize* size);

// Text-input classification; the verdict line is de-duplicated by key.
bool isTextInputElement(AXUIElementRef element);
bool shouldLogAxDecision(const std::string& key);

// Browsers and web content.
bool isBrowserBundleId(const std::string& bundleId);
bool hasWebAreaAncestor(AXUIElementRef element);
// Ancestors walked at most before hasWebAreaAncestor answers false.
constexpr int kMaxAncestorDepth = 256;

// g_lastLeftMouseDownTime below this means no press has been recorded.
constexpr double kNoPressBefore = -9000.0;

// Whether CORVANE_AX_DEBUG is in the environment. Each caller keeps its own
// answer, read once on its own first use (safe against concurrent first use).
bool readAxDebugSwitch();

// Paste path.
bool synthesizePaste(pid_t pid, const std::string& text);
void activateTargetApp(const platform::RunningApplication& app);
void postCommandKeystroke(pid_t pid, CGEventSourceRef source, CGKeyCode keyCode);

// The accessibility observer's callback; refcon is the instance.
void axObserverCallback(AXObserverRef observer, AXUIElementRef element, CFStringRef notification, void* refcon);

// Runs `work` on the main queue after `delay`.
void dispatchAfter(std::chrono::nanoseconds delay, std::function<void()> work);

}  // namespace corvane
