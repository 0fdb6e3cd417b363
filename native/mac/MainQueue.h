// Deferred work on the main queue, run under the native lock as a delivery
// of its own (see MacNativeInterface::runAfter for work of an instance).
#pragma once

#include <chrono>
#include <functional>

namespace corvane {

// Runs `work` on the main queue after `delay`.
void dispatchAfter(std::chrono::nanoseconds delay, std::function<void()> work);

}  // namespace corvane
