// The element events reported to the host about the tracked field, as the
// host receives them: a type, and for "focusChanged" and "boundsChanged" the
// field's frame in screen points.
#pragma once

#include "corvane/NativeInterface.h"
#include "platform/Services.h"

namespace corvane {

inline TrackerEvent eventWithoutBounds(const char* type) {
  TrackerEvent event;
  event.type = type;
  return event;
}

inline TrackerEvent eventWithBounds(const char* type, const CGPoint& position, const CGSize& size) {
  TrackerEvent event;
  event.type = type;
  event.hasBounds = true;
  event.x = position.x;
  event.y = position.y;
  event.width = size.width;
  event.height = size.height;
  return event;
}

}  // namespace corvane
