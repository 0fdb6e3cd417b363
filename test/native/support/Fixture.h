// Shared support for the native tests: a fresh simulated desktop for every
// test, a check that each test leaves live Core Foundation and AppKit objects
// where they started, and access to the instance's members for putting it
// into a state directly.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "corvane/sim/Desktop.h"
#include "mac/AppObservation.h"
#include "mac/BrowserDetection.h"
#include "mac/DebugSwitch.h"
#include "mac/MacNativeInterface.h"
#include "mac/MainQueue.h"
#include "mac/PasteSynthesis.h"
#include "mac/TextInputClassification.h"
#include "mac/Values.h"

namespace corvane {

struct MacNativeInterfaceTestAccess {
  static FocusCallback& focusCallback(MacNativeInterface& m) { return m._focusCallback; }
  static ElementEventCallback& elementCallback(MacNativeInterface& m) { return m._elementCallback; }
  static platform::ObjcRef& workspaceObserver(MacNativeInterface& m) { return m._workspaceObserver; }
  static CFRef<AXObserverRef>& axObserver(MacNativeInterface& m) { return m._axObserver; }
  static CFRef<AXUIElementRef>& currentApp(MacNativeInterface& m) { return m._currentApp; }
  static CFRef<AXUIElementRef>& trackedElement(MacNativeInterface& m) { return m._trackedElement; }
  static CFRef<AXUIElementRef>& trackedWindow(MacNativeInterface& m) { return m._trackedWindow; }
  static CFRef<AXUIElementRef>& sessionElement(MacNativeInterface& m) { return m._sessionElement; }
  static CFRef<AXUIElementRef>& sessionWindow(MacNativeInterface& m) { return m._sessionWindow; }
  static double& sessionCloseTime(MacNativeInterface& m) { return m._sessionCloseTime; }
  static double& lastBoundsEmitTime(MacNativeInterface& m) { return m._lastBoundsEmitTime; }
  static pid_t ownPid(MacNativeInterface& m) { return m._ownPid; }
  static pid_t& currentPid(MacNativeInterface& m) { return m._currentPid; }
  static std::set<pid_t>& recoveryWarnedPids(MacNativeInterface& m) { return m._recoveryWarnedPids; }
  static std::set<pid_t>& recoveryPendingPids(MacNativeInterface& m) { return m._recoveryPendingPids; }
};
using Access = MacNativeInterfaceTestAccess;

namespace testing_support {

// Seams that put an instance into a state directly, each named for the
// state it stands for.
// Follows `pid` without the focus observer: what observeApp leaves behind
// when the observer cannot be created, reached directly.
void followWithoutObserver(MacNativeInterface& m, pid_t pid);
// Follows no application, as before the first observeApp.
void followNothing(MacNativeInterface& m);
// Holds an insert session's snapshot of the field (and its window, or none)
// as beginInsertSession leaves it.
void holdSnapshot(MacNativeInterface& m, CFRef<AXUIElementRef> field, CFRef<AXUIElementRef> window);
// As if the last "boundsChanged" had gone out at `when` (a reading of the
// desktop's clock); forgetBoundsReports: as if none had, the state of a new
// instance.
void pretendBoundsReportedAt(MacNativeInterface& m, double when);
void forgetBoundsReports(MacNativeInterface& m);
// As if web content recovery were under way for, or had already warned
// about, the browser.
void pretendRecoveryPending(MacNativeInterface& m, pid_t pid);
void pretendRecoveryWarned(MacNativeInterface& m, pid_t pid);

// Element events recorded by a callback.
struct EventLog {
  std::vector<TrackerEvent> events;
  ElementEventCallback callback() {
    return [this](TrackerEvent e) { events.push_back(std::move(e)); };
  }
  std::vector<std::string> types() const;
};

// Log lines written since the last clearLog(), optionally only those that
// start with a prefix.
std::vector<std::string> logLines(const std::string& prefix = "");

// The click history as before any press. The desktop's clock restarts with
// every desktop, so a press remembered from an earlier one would look recent.
void forgetClicks();

// Nothing of the module is registered with the desktop: no accessibility
// observer, run-loop source or notification registration
// (expectNoAccessibilityObservation), and no workspace observer or mouse
// monitor either (expectNothingRegistered).
void expectNoAccessibilityObservation();
void expectNothingRegistered();

}  // namespace testing_support

// Every native test derives from this: a fresh, empty desktop, log echo off,
// and at the end live objects back where they started. Instances under test
// must be destroyed before TearDown (keep them in the test body, or reset
// them in the test) so that what they hold is counted.
class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Live objects by type, compared with the start of the test.
  void expectNoLeaks();

  std::map<std::string, long> _liveAtStart;
};

// A desktop test on one application with one window, for the tests of
// single elements: `_app` and `_window` once openWindow has run.
template <typename Base = DesktopTest>
class WindowTest : public Base {
 protected:
  void openWindow(const sim::AppSpec& app, sim::Frame frame) {
    _app = sim::addApp(app);
    _window = sim::addWindow(_app, frame);
  }
  // An element with a frame in the window.
  sim::ElementId add(const std::string& role, sim::Frame frame, sim::Attributes attrs = {}) {
    return sim::addFramed(_window, role, frame, attrs);
  }

  sim::ElementId _app = 0, _window = 0;
};

// A desktop test with one instance under test, `m`, made by make() and
// destroyed before the live objects are compared.
class InstanceTest : public DesktopTest {
 public:
  void TearDown() override {
    m.reset();
    DesktopTest::TearDown();
  }

  MacNativeInterface& make() {
    m = std::make_unique<MacNativeInterface>();
    return *m;
  }
  // A new, empty desktop without an instance, for each row of a table of
  // cases.
  void freshDesktop();

  std::unique_ptr<MacNativeInterface> m;
};

}  // namespace corvane
