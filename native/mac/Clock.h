// Time in the macOS implementation. Delays, limits and timeouts are
// std::chrono durations. The system's clock (CFAbsoluteTimeGetCurrent) gives
// seconds as a double, and the module keeps its readings as it gets them;
// the span between two readings becomes a duration here and nowhere else.
#pragma once

#include <chrono>
#include <cmath>

#include "platform/Services.h"

namespace corvane {

// A span between two readings of the system's clock.
using ClockSpan = std::chrono::duration<double>;

// From `earlier` to `later`, both CFAbsoluteTime readings; negative when the
// clock was set back in between.
inline ClockSpan clockSpan(CFAbsoluteTime earlier, CFAbsoluteTime later) { return ClockSpan(later - earlier); }

// The span in fractional milliseconds, for ages given as whole milliseconds.
inline double fractionalMilliseconds(ClockSpan span) { return std::chrono::duration<double, std::milli>(span).count(); }

// The span as a delay for the main queue, rounded to the nearest nanosecond;
// a span that has already passed is no delay.
inline std::chrono::nanoseconds delayOf(ClockSpan span) {
  if (!(span > ClockSpan::zero())) return std::chrono::nanoseconds::zero();
  return std::chrono::nanoseconds(std::llround(std::chrono::duration<double, std::nano>(span).count()));
}

}  // namespace corvane
