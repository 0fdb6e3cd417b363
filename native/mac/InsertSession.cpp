// The insert session around the overlay's time with keyboard focus: the
// snapshot of the field before, the hand-back of focus afterwards, and the
// timed check that focus really came back.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <utility>

#include "mac/Clock.h"
#include "mac/Helpers.h"
#include "mac/MacNativeInterface.h"

namespace corvane {

namespace {

using namespace std::chrono_literals;

constexpr auto kActivationProbeDelay = 150ms;
constexpr auto kFirstVerifyDelay = 400ms;
constexpr auto kSecondVerifyDelay = 800ms;
// A click this recent (or more recent) means the user chose a new place.
constexpr auto kRecentClick = 500ms;

}  // namespace

void MacNativeInterface::beginInsertSession() {
  MessagingScope scope;
  releaseInsertSnapshot();
  // A new session: steps still pending for an earlier one end untouched, and
  // from here an activation of another application is the user's choice.
  ++_sessionId;
  _sessionTargetPid = _currentPid;

  if (_trackedElement) {
    _sessionElement = CFRef<AXUIElementRef>::retain(_trackedElement.get());
    if (_trackedWindow) _sessionWindow = CFRef<AXUIElementRef>::retain(_trackedWindow.get());
    return;
  }
  if (!_currentApp) return;

  CFRef<AXUIElementRef> focused = copyAttribute<AXUIElementRef>(_currentApp.get(), CFSTR("AXFocusedUIElement"));
  if (!focused) return;
  pid_t pid = 0;
  if (AXUIElementGetPid(focused.get(), &pid) == kAXErrorSuccess && pid == _ownPid) return;
  // The window came with the judgement's own read, as an element or not at all.
  std::shared_ptr<ElementRecord> record = recordOf(focused.get());
  if (!judge(focused.get(), *record)) return;

  _sessionElement = std::move(focused);
  if (record->window) _sessionWindow = CFRef<AXUIElementRef>::retain(record->window.get());
}

void MacNativeInterface::endInsertSession() {
  MessagingScope scope;
  static const bool debug = readAxDebugSwitch();

  _sessionCloseTime = CFAbsoluteTimeGetCurrent();
  const int32_t ms = getMillisSinceLastClick();
  if (std::chrono::milliseconds(ms) <= kRecentClick) {
    if (debug) logLine("[Corvane:endsession] skipped — recent click %dms ago (<=500) wins over restore", ms);
    releaseInsertSnapshot();
    return;
  }
  // The user went to another application while the overlay was open: like a
  // click, that choice wins over bringing the field back.
  if (_sessionSwitchedTo > 0) {
    if (debug)
      logLine("[Corvane:endsession] skipped — switch to pid %d after begin wins over restore", _sessionSwitchedTo);
    releaseInsertSnapshot();
    return;
  }

  pid_t targetPid = 0;
  if (_currentApp) AXUIElementGetPid(_currentApp.get(), &targetPid);
  if (!_currentApp || targetPid <= 0) {
    if (debug)
      logLine("[Corvane:endsession] skipped — no _currentApp/targetPid (currentApp=%p)",
            static_cast<const void*>(_currentApp.get()));
    releaseInsertSnapshot();
    return;
  }

  platform::RunningApplication target = platform::RunningApplication::withProcessIdentifier(targetPid);
  if (!target) {
    if (debug) logLine("[Corvane:endsession] skipped — no NSRunningApplication for pid %d", targetPid);
    releaseInsertSnapshot();
    return;
  }

  AXUIElementRef window = _sessionWindow ? _sessionWindow.get() : _trackedWindow.get();
  if (window) {
    AXError err = axPerformAction(window, CFSTR("AXRaise"));
    if (debug) logLine("[Corvane:endsession] raised field window (err=%d)", static_cast<int>(err));
  }

  logLine("[Corvane:endsession] close: activating %@ (pid %d), snapshot=%d, msSinceClick=%d",
        target.bundleIdentifier(), targetPid, _sessionElement ? 1 : 0, ms);
  // From the close on, another application's activation is the user's
  // choice only once the target has been in front: until then it may be the
  // system handing the front on as the overlay closes.
  _sessionTargetPid = targetPid;
  _sessionClosed = true;
  {
    platform::RunningApplication frontmost = platform::workspace::frontmostApplication();
    _sessionTargetInFront = frontmost && frontmost.processIdentifier() == targetPid;
  }
  activateTargetApp(target);

  if (debug) {
    // Needs nothing of the instance, so it reports even if the instance is
    // gone by then.
    dispatchAfter(kActivationProbeDelay, [target, targetPid]() {
      platform::RunningApplication frontmost = platform::workspace::frontmostApplication();
      const int match = frontmost && frontmost.processIdentifier() == targetPid ? 1 : 0;
      logLine("[Corvane:endsession] 150ms after activate: frontmost=%@ target=%@ (match=%d)",
            frontmost ? frontmost.bundleIdentifier() : nullptr, target.bundleIdentifier(), match);
    });
  }
  // The snapshot now belongs to the verification, which releases it.
  scheduleVerification(0, kFirstVerifyDelay);
}

void MacNativeInterface::scheduleVerification(int32_t attempt, std::chrono::nanoseconds delay) {
  // A step of a session that a later beginInsertSession replaced ends
  // without touching anything: the members belong to the new session.
  runAfter(delay, [attempt, session = _sessionId](MacNativeInterface& self) {
    if (self._sessionId != session) return;
    self.verifyInsertFocusRestore(attempt);
  });
}

void MacNativeInterface::noteActivationForSession(pid_t pid) {
  if (_sessionTargetPid <= 0) return;
  if (pid == _sessionTargetPid) {
    if (_sessionClosed) _sessionTargetInFront = true;
    return;
  }
  if (!_sessionClosed || _sessionTargetInFront) _sessionSwitchedTo = pid;
}

void MacNativeInterface::verifyInsertFocusRestore(int32_t attempt) {
  MessagingScope scope;
  static const bool debug = readAxDebugSwitch();
  const bool first = attempt == 0;

  pid_t targetPid = 0;
  if (_sessionElement) AXUIElementGetPid(_sessionElement.get(), &targetPid);

  // Only a click after the session closed counts; the one endInsertSession
  // already weighed is older than that. Both ages are whole milliseconds,
  // compared before any narrowing: after a long clock jump both would
  // saturate as 32-bit integers and a click could no longer be told apart.
  const double now = CFAbsoluteTimeGetCurrent();
  const double elapsedMs = std::trunc(fractionalMilliseconds(clockSpan(_sessionCloseTime, now)));
  if (g_lastLeftMouseDownTime >= kNoPressBefore) {
    const double clickAgeMs =
        std::max(0.0, std::trunc(fractionalMilliseconds(clockSpan(g_lastLeftMouseDownTime, now))));
    if (clickAgeMs < elapsedMs) {
      if (debug) logLine("[Corvane:endsession] verify %d: user clicked — done", attempt);
      releaseInsertSnapshot();
      return;
    }
  }
  // The user went to another application after the target was back in
  // front: that choice wins like a click.
  if (_sessionSwitchedTo > 0) {
    if (debug) logLine("[Corvane:endsession] verify %d: switch to pid %d — done", attempt, _sessionSwitchedTo);
    releaseInsertSnapshot();
    return;
  }

  {
    platform::RunningApplication frontmost = platform::workspace::frontmostApplication();
    const pid_t frontPid = frontmost ? frontmost.processIdentifier() : 0;
    if (frontmost && targetPid >= 1 && frontPid >= 1 && frontPid != targetPid && frontPid != _ownPid) {
      logLine("[Corvane:endsession] verify %d: focus settled in %@ (pid %d), not target pid %d — %s", attempt,
            frontmost.bundleIdentifier(), frontPid, targetPid, first ? "re-activating target" : "giving up");
      if (!first) {
        releaseInsertSnapshot();
        return;
      }
      if (_sessionWindow) axPerformAction(_sessionWindow.get(), CFSTR("AXRaise"));
      if (platform::RunningApplication target = platform::RunningApplication::withProcessIdentifier(targetPid))
        activateTargetApp(target);
      scheduleVerification(1, kSecondVerifyDelay);
      return;
    }
  }

  if (_currentApp) {
    CFRef<AXUIElementRef> focused = copyAttribute<AXUIElementRef>(_currentApp.get(), CFSTR("AXFocusedUIElement"));
    // The record stays with this step: the evaluation below reuses it.
    const bool settled = focused && judge(focused.get(), *recordOf(focused.get()));
    focused.reset();
    if (settled) {
      if (debug) logLine("[Corvane:endsession] verify %d: app answer settled — push event", attempt);
      handleFocusChangedForEvents();
      releaseInsertSnapshot();
      return;
    }
  }

  if (_sessionElement) {
    // The flag and the frame in one round trip.
    AttributeBatch session(_sessionElement.get(), {CFSTR("AXFocused"), CFSTR("AXPosition"), CFSTR("AXSize")});
    CFRef<CFBooleanRef> focusedFlag = session.get<CFBooleanRef>(0);
    const bool stillFocused = focusedFlag && CFBooleanGetValue(focusedFlag.get());
    focusedFlag.reset();
    std::optional<CGPoint> readPosition = session.decoded<CGPoint>(1);
    std::optional<CGSize> readSize = session.decoded<CGSize>(2);
    if (stillFocused && readPosition && readSize && !(readSize->width == 0 && readSize->height == 0)) {
      const CGPoint position = *readPosition;
      const CGSize size = *readSize;
      logLine("[Corvane:endsession] stale app-level AX answer — session field still AXFocused, re-adopting (attempt %d)",
            attempt);
      // Tracked even with element events off; the notifications are then
      // ignored. A field or window that is tracked already keeps its
      // registrations.
      trackElement(CFRef<AXUIElementRef>::retain(_sessionElement.get()),
                   _sessionWindow ? CFRef<AXUIElementRef>::retain(_sessionWindow.get()) : CFRef<AXUIElementRef>());
      if (_elementCallback) {
        TrackerEvent event;
        event.type = "focusChanged";
        event.hasBounds = true;
        event.x = position.x;
        event.y = position.y;
        event.width = size.width;
        event.height = size.height;
        _elementCallback(event);
      }
      releaseInsertSnapshot();
      return;
    }
  }

  if (first) {
    if (debug) logLine("[Corvane:endsession] verify 0: nothing yet — retrying at +1200ms");
    scheduleVerification(1, kSecondVerifyDelay);
    return;
  }
  if (debug) logLine("[Corvane:endsession] verify 1: field genuinely unfocused — done");
  releaseInsertSnapshot();
}

}  // namespace corvane
