// Construction and destruction of the instance, the insert-snapshot release,
// main-queue scheduling and the debug switch reader.
#include <chrono>
#include <cstdlib>
#include <memory>

#include "ElementScene.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

constexpr pid_t kEditorPid = 9100;

TEST_F(DesktopTest, ConstructionAndDestructionOfAnUnstartedInstanceTouchNothing) {
  sim::resetCallCounts();
  long liveBefore = sim::totalLiveObjects();
  {
    auto m = std::make_unique<MacNativeInterface>();
    EXPECT_EQ(Access::ownPid(*m), getpid());
    EXPECT_EQ(Access::currentPid(*m), 0);
    EXPECT_FALSE(Access::currentApp(*m));
    EXPECT_FALSE(Access::axObserver(*m));
    EXPECT_FALSE(Access::workspaceObserver(*m));
    EXPECT_FALSE(Access::focusCallback(*m));
    EXPECT_EQ(Access::sessionCloseTime(*m), 0.0);
    EXPECT_EQ(Access::lastBoundsEmitTime(*m), 0.0);
    EXPECT_TRUE(Access::recoveryWarnedPids(*m).empty());
    EXPECT_EQ(sim::pendingWork(), 0u);
    EXPECT_EQ(sim::totalLiveObjects(), liveBefore);
  }
  EXPECT_EQ(sim::axCallCount(), 0);
  for (const char* unregister : {"NSWorkspace.removeObserver", "NSEvent.removeMonitor", "CFRunLoopRemoveSource"})
    EXPECT_EQ(sim::callCount(unregister), 0) << unregister;
  EXPECT_EQ(sim::runLoopSourceCount(), 0u);
  EXPECT_EQ(sim::workspaceObserverCount(), 0u);
  EXPECT_EQ(sim::mouseMonitorCount(), 0u);
  EXPECT_EQ(sim::pendingWork(), 0u);
  EXPECT_EQ(sim::totalLiveObjects(), liveBefore);
}

TEST_F(DesktopTest, FactoryMakesAnInstanceThatFollowsNothing) {
  std::unique_ptr<NativeInterface> ni = createNativeInterface();
  auto* mac = dynamic_cast<MacNativeInterface*>(ni.get());
  ASSERT_NE(mac, nullptr);
  EXPECT_FALSE(Access::currentApp(*mac));
  EXPECT_EQ(ni->getFocusedElementBounds(), nullptr);
}

class HeldReferencesTest : public WindowTest<> {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    openWindow({.pid = kEditorPid, .bundleId = "com.example.editor", .name = "Editor"}, {0, 0, 800, 600});
    _field = add("AXTextField", {10, 10, 200, 24});
  }
  sim::ElementId _field = 0;
};

TEST_F(HeldReferencesTest, ReleaseInsertSnapshotReleasesBothOnce) {
  MacNativeInterface m;
  long elementsBefore = sim::liveObjects("AXUIElement");
  testing_support::holdSnapshot(m, scene::refTo(_field), scene::refTo(_window));
  EXPECT_EQ(sim::liveObjects("AXUIElement"), elementsBefore + 2);
  m.releaseInsertSnapshot();
  EXPECT_FALSE(Access::sessionElement(m));
  EXPECT_FALSE(Access::sessionWindow(m));
  EXPECT_EQ(sim::liveObjects("AXUIElement"), elementsBefore);
  m.releaseInsertSnapshot();  // nothing held: nothing released
  EXPECT_EQ(sim::liveObjects("AXUIElement"), elementsBefore);
}

// An instance destroyed while it follows an application and holds a
// snapshot gives every reference back exactly once.
TEST_F(HeldReferencesTest, DestructionReleasesWhatTheInstanceHolds) {
  long elementsBefore = sim::liveObjects("AXUIElement");
  {
    MacNativeInterface m;
    testing_support::followWithoutObserver(m, kEditorPid);
    testing_support::holdSnapshot(m, scene::refTo(_field), scene::refTo(_window));
    EXPECT_EQ(sim::liveObjects("AXUIElement"), elementsBefore + 3);
  }
  EXPECT_EQ(sim::liveObjects("AXUIElement"), elementsBefore);
}

// The binding holds the instance only as a NativeInterface; destroying it
// that way must still undo everything the platform side registered.
TEST_F(HeldReferencesTest, DestructionThroughTheInterfaceUndoesEverything) {
  sim::focus(_field);
  sim::activate(kEditorPid);
  long elementsBefore = sim::liveObjects("AXUIElement");
  std::unique_ptr<NativeInterface> ni = createNativeInterface();
  ni->startFocusObserver([](std::string) {});
  ni->startElementEvents([](TrackerEvent) {});
  ASSERT_TRUE(Access::trackedElement(*static_cast<MacNativeInterface*>(ni.get())));
  ASSERT_EQ(sim::runLoopSourceCount(), 1u);
  ni.reset();
  testing_support::expectNothingRegistered();
  EXPECT_EQ(sim::liveObjects("AXUIElement"), elementsBefore);
}

TEST_F(DesktopTest, RunAfterRunsOnTheMainQueueAfterTheDelay) {
  MacNativeInterface m;
  std::vector<std::string> ran;
  m.runAfter(150ms, [&](MacNativeInterface& self) {
    EXPECT_EQ(&self, &m);
    ran.push_back("late");
  });
  m.runAfter(0ms, [&](MacNativeInterface&) { ran.push_back("now"); });
  dispatchAfter(100ms, [&] { ran.push_back("free"); });
  EXPECT_TRUE(ran.empty());  // nothing runs until the main queue is served
  sim::advance(0);
  EXPECT_EQ(ran, std::vector<std::string>{"now"});
  sim::advance(149);
  EXPECT_EQ(ran, (std::vector<std::string>{"now", "free"}));
  sim::advance(1);
  EXPECT_EQ(ran, (std::vector<std::string>{"now", "free", "late"}));
  EXPECT_EQ(sim::pendingWork(), 0u);
}

// Deferred work cannot be cancelled; a step scheduled by an instance that is
// gone by the time it is due must not run, and its closure is still freed.
TEST_F(DesktopTest, RunAfterSkipsTheStepOfADestroyedInstance) {
  auto token = std::make_shared<int>(0);
  bool ran = false;
  {
    MacNativeInterface m;
    m.runAfter(400ms, [&ran, token](MacNativeInterface&) { ran = true; });
  }
  EXPECT_EQ(token.use_count(), 2);
  sim::advance(400);
  EXPECT_FALSE(ran);
  EXPECT_EQ(token.use_count(), 1);
  EXPECT_EQ(sim::pendingWork(), 0u);
}

// The count a host that does not run the main run loop goes by: it must end
// with the step whether the step ran, was skipped for a destroyed instance,
// or was thrown away unrun, and a step scheduled from inside a step keeps it
// above zero throughout.
TEST_F(DesktopTest, OutstandingDeferredStepsCountsWhatTheQueueStillHolds) {
  ASSERT_EQ(outstandingDeferredSteps(), 0u);
  std::size_t seenInside = 0;
  dispatchAfter(10ms, [&seenInside] {
    dispatchAfter(10ms, [] {});
    seenInside = outstandingDeferredSteps();
  });
  {
    MacNativeInterface m;
    m.runAfter(5ms, [](MacNativeInterface&) {});
  }
  EXPECT_EQ(outstandingDeferredSteps(), 2u);
  sim::advance(5);
  EXPECT_EQ(outstandingDeferredSteps(), 1u) << "the destroyed instance's step is still counted";
  sim::advance(5);
  EXPECT_EQ(seenInside, 2u);
  EXPECT_EQ(outstandingDeferredSteps(), 1u);
  sim::advance(10);
  EXPECT_EQ(outstandingDeferredSteps(), 0u);

  dispatchAfter(400ms, [] {});
  dispatchAfter(150ms, [] {});
  EXPECT_EQ(outstandingDeferredSteps(), 2u);
  sim::reset();
  EXPECT_EQ(outstandingDeferredSteps(), 0u) << "work the queue threw away is still counted";
}

TEST_F(DesktopTest, DispatchedClosureIsFreedAfterItRuns) {
  auto token = std::make_shared<int>(0);
  int runs = 0;
  dispatchAfter(10ms, [&runs, token] { ++runs; });
  sim::advance(10);
  sim::advance(1000);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(token.use_count(), 1);
}

TEST(AxDebugSwitchTest, PresenceCountsWhateverTheValue) {
  const char* saved = std::getenv("CORVANE_AX_DEBUG");
  std::string savedValue = saved ? saved : "";
  unsetenv("CORVANE_AX_DEBUG");
  EXPECT_FALSE(readAxDebugSwitch());
  setenv("CORVANE_AX_DEBUG", "", 1);
  EXPECT_TRUE(readAxDebugSwitch());
  setenv("CORVANE_AX_DEBUG", "0", 1);
  EXPECT_TRUE(readAxDebugSwitch());
  if (saved)
    setenv("CORVANE_AX_DEBUG", savedValue.c_str(), 1);
  else
    unsetenv("CORVANE_AX_DEBUG");
}

}  // namespace
}  // namespace corvane
