// Tracking the one focused text input of the followed application and
// reporting its events to the host: "focusChanged" on every evaluation,
// "boundsChanged" when it or its window moves or resizes (at most one per
// 16 ms, with a trailing report that carries the end of a burst),
// "elementDestroyed" when it goes away, and "click" for mouse presses.
#include <cmath>
#include <cstdint>
#include <utility>

#include "mac/Helpers.h"
#include "mac/MacNativeInterface.h"

namespace corvane {

namespace {

constexpr double kBoundsThrottleSeconds = 0.016;

TrackerEvent eventWithoutBounds(const char* type) {
  TrackerEvent event;
  event.type = type;
  return event;
}

TrackerEvent eventWithBounds(const char* type, const CGPoint& position, const CGSize& size) {
  TrackerEvent event;
  event.type = type;
  event.hasBounds = true;
  event.x = position.x;
  event.y = position.y;
  event.width = size.width;
  event.height = size.height;
  return event;
}

}  // namespace

bool MacNativeInterface::startElementEvents(ElementEventCallback callback) {
  {
    // The callable held before ends up in the temporary and dies with it.
    ElementEventCallback replacement(std::move(callback));
    std::swap(replacement, _elementCallback);
  }
  handleFocusChangedForEvents();
  return true;
}

void MacNativeInterface::stopElementEvents() {
  untrackElement();
  _elementCallback = nullptr;
}

void MacNativeInterface::handleFocusChangedForEvents() {
  if (!_elementCallback) return;
  untrackElement();

  CGPoint position = CGPointZero;
  CGSize size = CGSizeZero;
  CFRef<AXUIElementRef> element;
  bool trackable = false;
  if (_currentApp) element = copyAttribute<AXUIElementRef>(_currentApp.get(), CFSTR("AXFocusedUIElement"));
  if (element) {
    pid_t owner = 0;
    // The host's own overlay is never tracked; a failed pid read is not
    // taken as a reason to skip the field.
    bool own = AXUIElementGetPid(element.get(), &owner) == kAXErrorSuccess && owner == _ownPid;
    trackable = !own && isTextInputElement(element.get()) && getElementFrame(element.get(), &position, &size) &&
                !(size.width == 0 && size.height == 0);
  }

  if (!trackable) {
    _elementCallback(eventWithoutBounds("focusChanged"));
    return;
  }

  _trackedElement = std::move(element);
  if (_axObserver) {
    // Held and observed as an element, so only an element will do.
    _trackedWindow = copyAttribute<AXUIElementRef>(_trackedElement.get(), CFSTR("AXWindow"));
    registerTrackedNotifications();
  }
  _elementCallback(eventWithBounds("focusChanged", position, size));
}

void MacNativeInterface::registerTrackedNotifications() {
  if (!_axObserver || !_trackedElement) return;
  AXObserverAddNotification(_axObserver.get(), _trackedElement.get(), CFSTR("AXMoved"), this);
  AXObserverAddNotification(_axObserver.get(), _trackedElement.get(), CFSTR("AXResized"), this);
  AXObserverAddNotification(_axObserver.get(), _trackedElement.get(), CFSTR("AXUIElementDestroyed"), this);
  if (_trackedWindow) {
    AXObserverAddNotification(_axObserver.get(), _trackedWindow.get(), CFSTR("AXMoved"), this);
    AXObserverAddNotification(_axObserver.get(), _trackedWindow.get(), CFSTR("AXResized"), this);
  }
}

void MacNativeInterface::handleTrackedElementNotification(CFStringRef notification) {
  if (!_elementCallback || !_trackedElement) return;

  if (CFEqual(notification, CFSTR("AXUIElementDestroyed"))) {
    untrackElement();
    _elementCallback(eventWithoutBounds("elementDestroyed"));
    return;
  }

  double now = CFAbsoluteTimeGetCurrent();
  double sinceLastReport = now - _lastBoundsEmitTime;
  // A clock set back behind the last report opens a new window at once
  // rather than holding every report (and the trailing one) until it has
  // caught up again.
  if (sinceLastReport >= 0 && sinceLastReport < kBoundsThrottleSeconds) {
    // Dropped for the throttle. Without a later report the last position of
    // a drag would never reach the host, so one report is deferred to the
    // end of the window and reads the frame as it is then.
    if (_trailingBoundsPending) return;
    _trailingBoundsPending = true;
    double windowStart = _lastBoundsEmitTime;
    double delaySeconds = windowStart + kBoundsThrottleSeconds - now;
    auto delayNs = static_cast<int64_t>(std::llround(delaySeconds > 0 ? delaySeconds * 1e9 : 0.0));
    runAfter(delayNs, [windowStart](MacNativeInterface& m) {
      if (m._lastBoundsEmitTime != windowStart) {
        // A report went out after the drop and opened a new window; drops
        // since then found this report pending, so throttle once more
        // against that window instead of reporting inside it.
        m._trailingBoundsPending = false;
        m.handleTrackedElementNotification(CFSTR("AXMoved"));
        return;
      }
      m.emitTrailingBoundsReport();
    });
    return;
  }

  reportTrackedFrame(now);
}

void MacNativeInterface::reportTrackedFrame(double now) {
  CGPoint position;
  CGSize size;
  if (!getElementFrame(_trackedElement.get(), &position, &size)) {
    // A field whose frame can no longer be read is gone.
    untrackElement();
    _elementCallback(eventWithoutBounds("elementDestroyed"));
    return;
  }
  _lastBoundsEmitTime = now;
  _elementCallback(eventWithBounds("boundsChanged", position, size));
}

void MacNativeInterface::emitTrailingBoundsReport() {
  _trailingBoundsPending = false;
  if (!_elementCallback || !_trackedElement) return;
  reportTrackedFrame(CFAbsoluteTimeGetCurrent());
}

void MacNativeInterface::untrackElement() {
  if (_axObserver) {
    if (_trackedElement) {
      AXObserverRemoveNotification(_axObserver.get(), _trackedElement.get(), CFSTR("AXMoved"));
      AXObserverRemoveNotification(_axObserver.get(), _trackedElement.get(), CFSTR("AXResized"));
      AXObserverRemoveNotification(_axObserver.get(), _trackedElement.get(), CFSTR("AXUIElementDestroyed"));
    }
    if (_trackedWindow) {
      AXObserverRemoveNotification(_axObserver.get(), _trackedWindow.get(), CFSTR("AXMoved"));
      AXObserverRemoveNotification(_axObserver.get(), _trackedWindow.get(), CFSTR("AXResized"));
    }
  }
  _trackedElement.reset();
  _trackedWindow.reset();
}

void MacNativeInterface::emitClickEvent() {
  if (!_elementCallback) return;
  _elementCallback(eventWithoutBounds("click"));
}

}  // namespace corvane
