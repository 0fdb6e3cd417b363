// Accessibility observation of the one followed application: its
// application element, an observer whose source sits on the main run loop,
// and the callback that routes the observer's notifications.
#include "mac/Helpers.h"
#include "mac/MacNativeInterface.h"

namespace corvane {

void MacNativeInterface::observeApp(pid_t pid) {
  // Always torn down first, so the tracked element never outlives a change
  // of the followed application.
  stopObservingCurrentApp();
  if (isOwnProcess(pid)) return;

  _currentApp = CFRef<AXUIElementRef>::adopt(AXUIElementCreateApplication(pid));
  _currentPid = pid;

  // Browsers expose their web content only once asked; neither answer
  // changes whether the application is followed.
  AXUIElementSetAttributeValue(_currentApp.get(), CFSTR("AXManualAccessibility"), kCFBooleanTrue);
  pokeAccessibilityActivation();

  scheduleWebContentRecovery(pid, 0);

  AXObserverRef observer = nullptr;
  if (AXObserverCreate(pid, &axObserverCallback, &observer) != kAXErrorSuccess) {
    // Followed but unobserved: queries still work, no notification arrives.
    _axObserver.reset();
    return;
  }
  _axObserver = CFRef<AXObserverRef>::adopt(observer);

  AXObserverAddNotification(_axObserver.get(), _currentApp.get(), CFSTR("AXFocusedUIElementChanged"), this);
  CFRunLoopAddSource(CFRunLoopGetMain(), AXObserverGetRunLoopSource(_axObserver.get()), kCFRunLoopDefaultMode);
}

void MacNativeInterface::stopObservingCurrentApp() {
  untrackElement();
  _currentPid = 0;
  if (_axObserver) {
    CFRunLoopRemoveSource(CFRunLoopGetMain(), AXObserverGetRunLoopSource(_axObserver.get()), kCFRunLoopDefaultMode);
    if (_currentApp)
      AXObserverRemoveNotification(_axObserver.get(), _currentApp.get(), CFSTR("AXFocusedUIElementChanged"));
    _axObserver.reset();
  }
  _currentApp.reset();
}

bool MacNativeInterface::pokeAccessibilityActivation() {
  if (!_currentApp) return false;
  // The read itself is what makes a browser build its web content tree; the
  // answer is never used, so it may be of any type.
  return static_cast<bool>(copyAttribute<CFTypeRef>(_currentApp.get(), CFSTR("AXRole")));
}

void axObserverCallback(AXObserverRef observer, AXUIElementRef, CFStringRef notification, void* refcon) {
  NativeLock lock(nativeMutex());
  if (!refcon) return;
  auto* instance = static_cast<MacNativeInterface*>(refcon);
  // A delivery that was under way on another thread while the observer was
  // replaced or released belongs to nothing any more.
  if (!instance->isCurrentObserver(observer)) return;
  // The element argument is not trusted: the handlers read the focus again.
  if (CFEqual(notification, CFSTR("AXFocusedUIElementChanged"))) {
    instance->emitFrontmostApp();
    instance->handleFocusChangedForEvents();
    return;
  }
  instance->handleTrackedElementNotification(notification);
}

}  // namespace corvane
