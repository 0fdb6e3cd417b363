// Shared support for the native tests.
#include "support/Fixture.h"

#include <utility>

namespace corvane {

namespace testing_support {

void followWithoutObserver(MacNativeInterface& m, pid_t pid) {
  Access::currentApp(m) = CFRef<AXUIElementRef>::adopt(AXUIElementCreateApplication(pid));
  Access::currentPid(m) = pid;
}

void followNothing(MacNativeInterface& m) {
  Access::currentApp(m).reset();
  Access::currentPid(m) = 0;
}

void holdSnapshot(MacNativeInterface& m, CFRef<AXUIElementRef> field, CFRef<AXUIElementRef> window) {
  Access::sessionElement(m) = std::move(field);
  Access::sessionWindow(m) = std::move(window);
}

void pretendBoundsReportedAt(MacNativeInterface& m, double when) { Access::lastBoundsEmitTime(m) = when; }

void forgetBoundsReports(MacNativeInterface& m) { Access::lastBoundsEmitTime(m) = 0.0; }

void pretendRecoveryPending(MacNativeInterface& m, pid_t pid) { Access::recoveryPendingPids(m).insert(pid); }

void pretendRecoveryWarned(MacNativeInterface& m, pid_t pid) { Access::recoveryWarnedPids(m).insert(pid); }

std::vector<std::string> EventLog::types() const {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.type);
  return out;
}

std::vector<std::string> logLines(const std::string& prefix) {
  std::vector<std::string> out;
  for (auto& line : sim::logLines())
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  return out;
}

void forgetClicks() { g_lastLeftMouseDownTime = kNoPressRecorded; }

void expectNoAccessibilityObservation() {
  EXPECT_EQ(sim::liveObserverCount(), 0u);
  EXPECT_EQ(sim::runLoopSourceCount(), 0u);
  EXPECT_TRUE(sim::registrations().empty());
}

void expectNothingRegistered() {
  EXPECT_EQ(sim::workspaceObserverCount(), 0u);
  EXPECT_EQ(sim::mouseMonitorCount(), 0u);
  expectNoAccessibilityObservation();
}

}  // namespace testing_support

void DesktopTest::SetUp() {
  sim::reset();
  sim::setLogEcho(false);
  testing_support::forgetClicks();
  _liveAtStart = sim::liveObjectsByType();
}

void DesktopTest::TearDown() { expectNoLeaks(); }

void InstanceTest::freshDesktop() {
  m.reset();
  sim::reset();
  sim::setLogEcho(false);
  testing_support::forgetClicks();
}

void DesktopTest::expectNoLeaks() {
  auto now = sim::liveObjectsByType();
  std::map<std::string, long> diff;
  for (auto& [type, n] : now) {
    long before = _liveAtStart.count(type) ? _liveAtStart.at(type) : 0;
    if (n != before) diff[type] = n - before;
  }
  for (auto& [type, n] : _liveAtStart)
    if (!now.count(type) && n != 0) diff[type] = -n;
  std::string text;
  for (auto& [type, n] : diff) text += type + ":" + std::to_string(n) + " ";
  EXPECT_TRUE(diff.empty()) << "live objects changed: " << text;
}

}  // namespace corvane
