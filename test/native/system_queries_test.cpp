// The active application (with its fall-back to the followed application
// while the host is in front), own-app tests, trust and the window dump.
#include <memory>

#include "ElementScene.h"

namespace corvane {
namespace {

using testing_support::followWithoutObserver;

constexpr pid_t kMailPid = 8100;
constexpr pid_t kNotesPid = 8200;

class SystemQueriesTest : public InstanceTest {
 protected:
  void SetUp() override {
    InstanceTest::SetUp();
    sim::addApp({.pid = sim::ownPid(), .bundleId = "com.example.host", .name = "Host"});
    sim::addApp({.pid = kMailPid, .bundleId = "com.example.mail", .name = "Mäil"});
    sim::addApp({.pid = kNotesPid, .bundleId = "com.example.notes", .name = "Notes"});
    make();
  }
  std::unique_ptr<ActiveAppInfo> info() { return std::unique_ptr<ActiveAppInfo>(m->getActiveAppInfo()); }
  void expectApp(const char* bundleId, const char* name) {
    auto record = info();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->appId, bundleId);
    EXPECT_EQ(record->name, name);
    EXPECT_EQ(record->kind, "macBundleId");
  }
};

TEST_F(SystemQueriesTest, FrontmostApplicationOfAnotherProcess) {
  sim::activate(kMailPid);
  followWithoutObserver(*m, kNotesPid);  // the frontmost one wins
  expectApp("com.example.mail", "Mäil");
  EXPECT_FALSE(m->isOwnAppFrontmost());
}

TEST_F(SystemQueriesTest, HostInFrontDescribesTheFollowedApplication) {
  followWithoutObserver(*m, kNotesPid);
  sim::activate(sim::ownPid());
  expectApp("com.example.notes", "Notes");
  EXPECT_TRUE(m->isOwnAppFrontmost());

  sim::setNoFrontmost();
  expectApp("com.example.notes", "Notes");
  EXPECT_FALSE(m->isOwnAppFrontmost());
}

TEST_F(SystemQueriesTest, FallBackWithNothingToReportGivesNull) {
  sim::activate(sim::ownPid());
  EXPECT_EQ(info(), nullptr);  // nothing followed yet

  followWithoutObserver(*m, kNotesPid);
  sim::failGetPid(sim::appElement(kNotesPid), kAXErrorCannotComplete);
  EXPECT_EQ(info(), nullptr);

  // The followed application has quit: its pid still reads, and no running
  // application answers for it.
  followWithoutObserver(*m, kMailPid);
  sim::quit(kMailPid);
  sim::activate(sim::ownPid());
  sim::resetCallCounts();
  EXPECT_EQ(info(), nullptr);
  EXPECT_EQ(sim::callCount("NSRunningApplication.runningApplicationWithProcessIdentifier"), 1);
}

TEST_F(SystemQueriesTest, FrontmostWithoutIdentityGivesNullWithoutFallBack) {
  sim::addApp({.pid = 8300, .bundleId = std::nullopt, .name = "No Id"});
  sim::addApp({.pid = 8400, .bundleId = "com.example.unnamed", .name = std::nullopt});
  followWithoutObserver(*m, kNotesPid);
  for (pid_t pid : {8300, 8400}) {
    sim::activate(pid);
    EXPECT_EQ(info(), nullptr) << pid;
  }
  // With the host in front the followed application answers again.
  sim::activate(sim::ownPid());
  expectApp("com.example.notes", "Notes");
}

TEST_F(SystemQueriesTest, OwnProcessTests) {
  EXPECT_FALSE(m->isOwnProcess(0));
  EXPECT_TRUE(m->isOwnProcess(sim::ownPid()));
  EXPECT_FALSE(m->isOwnProcess(kMailPid));
  EXPECT_FALSE(m->isOwnAppFrontmost());  // nothing in front
}

TEST_F(SystemQueriesTest, TrustIsAskedEveryTime) {
  sim::setTrusted(false);
  sim::setGrantOnPrompt(false);
  EXPECT_FALSE(m->isAccessibilityTrusted());
  EXPECT_EQ(sim::promptCount(), 0);
  EXPECT_FALSE(m->requestAccessibilityPermission());
  EXPECT_EQ(sim::promptCount(), 1);

  sim::setTrusted(true);
  EXPECT_TRUE(m->isAccessibilityTrusted());
  EXPECT_TRUE(m->requestAccessibilityPermission());
  EXPECT_EQ(sim::callCount("AXIsProcessTrustedWithOptions"), 2);
  EXPECT_EQ(sim::callCount("AXIsProcessTrusted"), 2);
}

// The user answers the prompt after the call has returned: the call reports
// the trust of its own moment, and the next question sees the grant.
TEST_F(SystemQueriesTest, PermissionRequestAnswersForTheMomentOfTheCall) {
  sim::setTrusted(false);
  sim::setGrantOnPrompt(true);
  EXPECT_FALSE(m->requestAccessibilityPermission());
  EXPECT_EQ(sim::promptCount(), 1);
  EXPECT_TRUE(m->isAccessibilityTrusted());
  EXPECT_TRUE(m->requestAccessibilityPermission());
  EXPECT_EQ(sim::promptCount(), 1);
}

// Every way out of the active-application query closes the pool it opened.
TEST_F(SystemQueriesTest, ActiveAppPoolIsClosedOnEveryPath) {
  sim::addApp({.pid = 8300, .bundleId = std::nullopt, .name = "No Id"});
  const std::vector<std::pair<const char*, void (*)(MacNativeInterface&)>> cases = {
      {"record", [](MacNativeInterface&) { sim::activate(kMailPid); }},
      {"host in front, nothing followed", [](MacNativeInterface&) { sim::activate(sim::ownPid()); }},
      {"followed application gone",
       [](MacNativeInterface& m) {
         followWithoutObserver(m, kNotesPid);
         sim::quit(kNotesPid);
         sim::activate(sim::ownPid());
       }},
      {"no identity", [](MacNativeInterface&) { sim::activate(8300); }},
  };
  for (const auto& [name, arrange] : cases) {
    SCOPED_TRACE(name);
    arrange(*m);
    sim::resetCallCounts();
    info();
    EXPECT_EQ(sim::callCount("objc_autoreleasePoolPush"), 1);
    EXPECT_EQ(sim::callCount("objc_autoreleasePoolPop"), 1);
  }
}

class WindowServerTest : public DesktopTest {
 protected:
  void dump(const std::string& label) {
    MacNativeInterface m;
    sim::clearLog();
    m.logWindowServerState(label);
  }
  static sim::WindowInfo window(long owner, long number) {
    sim::WindowInfo w;
    w.ownerPid = owner;
    w.number = number;
    w.layer = 0;
    w.alpha = 1;
    w.onscreen = true;
    w.bounds = std::map<std::string, double>{{"X", 10}, {"Y", 20}, {"Width", 640}, {"Height", 480}};
    return w;
  }
};

TEST_F(WindowServerTest, OneLinePerOwnWindowInListOrder) {
  pid_t own = sim::ownPid();
  sim::addWindowInfo(window(own, 31));
  sim::addWindowInfo(window(kMailPid, 32));
  sim::WindowInfo hidden = window(own, 33);
  hidden.onscreen.reset();
  hidden.layer = 3;
  sim::addWindowInfo(hidden);
  dump("after-close");
  EXPECT_EQ(sim::logLines(),
            (std::vector<std::string>{
                "[Corvane:winserver] after-close: win#31 layer=0 alpha=1 onscreen=1 bounds={x=10 y=20 640x480}",
                "[Corvane:winserver] after-close: win#33 layer=3 alpha=1 onscreen=0 bounds={x=10 y=20 640x480}",
            }));
}

TEST_F(WindowServerTest, MissingKeysPrintAsAbsent) {
  pid_t own = sim::ownPid();
  sim::WindowInfo sparse;
  sparse.ownerPid = own;
  sparse.bounds = std::map<std::string, double>{{"X", -5}, {"Height", 30}};
  sim::addWindowInfo(sparse);
  sim::WindowInfo noBounds = window(own, 40);
  noBounds.bounds.reset();
  sim::addWindowInfo(noBounds);
  sim::WindowInfo noOwner = window(own, 41);
  noOwner.ownerPid.reset();
  sim::addWindowInfo(noOwner);
  dump("L");
  EXPECT_EQ(sim::logLines(),
            (std::vector<std::string>{
                "[Corvane:winserver] L: win#(null) layer=(null) alpha=(null) onscreen=0 bounds={x=-5 y=(null) (null)x30}",
                "[Corvane:winserver] L: win#40 layer=0 alpha=1 onscreen=1 bounds={x=(null) y=(null) (null)x(null)}",
            }));
}

TEST_F(WindowServerTest, NoOwnWindowsNoLinesAndNoListOneLine) {
  sim::addWindowInfo(window(kMailPid, 50));
  dump("quiet");
  EXPECT_TRUE(sim::logLines().empty());

  sim::setWindowListNull(true);
  dump("gone");
  EXPECT_EQ(sim::logLines(),
            std::vector<std::string>{"[Corvane:winserver] gone: CGWindowListCopyWindowInfo returned null"});
}

}  // namespace
}  // namespace corvane
