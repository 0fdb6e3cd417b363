// The accessibility observer's callback, which routes the followed
// application's notifications to the instance that observes it.
#pragma once

#include "platform/Services.h"

namespace corvane {

// refcon is the instance.
void axObserverCallback(AXObserverRef observer, AXUIElementRef element, CFStringRef notification, void* refcon);

}  // namespace corvane
