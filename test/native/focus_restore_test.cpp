// The check after endInsertSession that focus really came back: each of its
// outcomes at 400 ms and 1200 ms, what it reports to the host, and that it
// reads the snapshot as it is when it runs.
#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "InsertionScene.h"

namespace corvane::testing_support {
namespace {

using Lines = std::vector<std::string>;
using Types = std::vector<std::string>;

class FocusRestoreTest : public InsertionTest {
 protected:
  void endSession() {
    sim::advance(1);
    sim::clearLog();
    events.events.clear();
    m->endInsertSession();
    sim::clearLog();
  }
};

struct Row {
  const char* name;
  bool targetRefusesActivation;
  std::function<void(InsertionScene&)> arrange;  // before endInsertSession
  std::function<void()> meanwhile;               // 200 ms after it
  Lines firstCheck;                              // lines of the check at 400 ms
  bool secondPending;
  Lines secondCheck;  // lines of the check at 1200 ms
  size_t activations;
  std::optional<Types> events;  // after endInsertSession, when checked
  std::optional<sim::Frame> reported;  // bounds of the last event
};

TEST_F(FocusRestoreTest, EachOutcomeOfTheChecksInOrder) {
  const sim::Frame fieldFrame{120, 140, 300, 24};
  const Row rows[] = {
      {"user clicked after the close", false, [](InsertionScene&) {}, [] { sim::mouseDown(kOtherPid); }, {}, false, {},
       1, Types{"focusChanged", "click"}, std::nullopt},
      {"a click from before the close does not count", false,
       [](InsertionScene&) {
         sim::mouseDown(kOtherPid);
         sim::advance(600);
       },
       [] {}, {}, false, {}, 1, Types{"focusChanged", "focusChanged"}, fieldFrame},
      {"another application stays in front", true,
       [](InsertionScene&) { sim::activate(kOtherPid); }, [] {},
       {"[Corvane:endsession] verify 0: focus settled in com.example.notes (pid 503), not target pid 501 — "
        "re-activating target"},
       true,
       {"[Corvane:endsession] verify 1: focus settled in com.example.notes (pid 503), not target pid 501 — giving up"},
       2, std::nullopt, std::nullopt},
      {"the application reports the field", false, [](InsertionScene&) {}, [] {}, {}, false, {}, 1,
       Types{"focusChanged", "focusChanged"}, fieldFrame},
      {"this process still in front does not count as another application", true, [](InsertionScene&) {}, [] {}, {},
       false, {}, 1, Types{"focusChanged"}, fieldFrame},
      {"stale answer, the session field still focused", false,
       [](InsertionScene& s) {
         sim::focus(s.button);
         sim::setAttribute(s.field, "AXFocused", sim::Value::boolean_(true));
       },
       [] {},
       {"[Corvane:endsession] stale app-level AX answer — session field still AXFocused, re-adopting (attempt 0)"},
       false, {}, 1, Types{"focusChanged", "focusChanged"}, fieldFrame},
      {"session field focused but without a size", false,
       [](InsertionScene& s) {
         sim::focus(s.button);
         sim::setAttribute(s.field, "AXFocused", sim::Value::boolean_(true));
         sim::setAttribute(s.field, "AXSize", sim::Value::size(0, 0));
       },
       [] {}, {}, true, {}, 1, Types{"focusChanged"}, std::nullopt},
      {"session field focused, no width but a height", false,
       [](InsertionScene& s) {
         sim::focus(s.button);
         sim::setAttribute(s.field, "AXFocused", sim::Value::boolean_(true));
         sim::setAttribute(s.field, "AXSize", sim::Value::size(0, 24));
       },
       [] {},
       {"[Corvane:endsession] stale app-level AX answer — session field still AXFocused, re-adopting (attempt 0)"},
       false, {}, 1, Types{"focusChanged", "focusChanged"}, sim::Frame{120, 140, 0, 24}},
      {"nothing definite", false, [](InsertionScene& s) { sim::focus(s.button); }, [] {}, {}, true, {}, 1,
       Types{"focusChanged"}, std::nullopt},
  };

  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    freshDesktop();
    scene.editorSpec.refusesActivation = row.targetRefusesActivation;
    auto& ni = walkToOverlay();
    row.arrange(scene);
    endSession();

    sim::advance(200);
    row.meanwhile();
    sim::advance(200.5);
    EXPECT_EQ(logLines("[Corvane:endsession]"), row.firstCheck) << "first check";
    EXPECT_EQ(static_cast<bool>(Access::sessionElement(ni)), row.secondPending);
    sim::clearLog();
    sim::advance(800);
    EXPECT_EQ(logLines("[Corvane:endsession]"), row.secondCheck) << "second check";
    EXPECT_FALSE(Access::sessionElement(ni));
    EXPECT_FALSE(Access::sessionWindow(ni));
    EXPECT_EQ(sim::activationRequests().size(), row.activations);
    if (row.events) {
      EXPECT_EQ(events.types(), *row.events);
    }
    if (row.reported) {
      ASSERT_FALSE(events.events.empty());
      const auto& e = events.events.back();
      EXPECT_TRUE(e.hasBounds);
      EXPECT_EQ(e.x, row.reported->x);
      EXPECT_EQ(e.y, row.reported->y);
      EXPECT_EQ(e.width, row.reported->width);
      EXPECT_EQ(e.height, row.reported->height);
    }
    m.reset();
    sim::advance(2000);
    expectNoLeaks();
  }
}

// The target of the checks is the snapshot's process, not the followed
// application: without a snapshot there is nothing to chase.
TEST_F(FocusRestoreTest, WithoutASnapshotAnotherApplicationInFrontIsNotChased) {
  scene.editorSpec.refusesActivation = true;
  build();
  sim::focus(scene.button);
  sim::activate(kOtherPid);
  auto& ni = make();
  followWithoutObserver(ni, kEditorPid);
  ni.beginInsertSession();
  ASSERT_FALSE(Access::sessionElement(ni));
  sim::advance(1);
  sim::clearLog();

  ni.endInsertSession();
  sim::advance(1300);

  EXPECT_EQ(logLines("[Corvane:endsession]"),
            Lines{"[Corvane:endsession] close: activating com.example.editor (pid 501), snapshot=0, "
                  "msSinceClick=2147483647"});
  EXPECT_EQ(sim::frontmostPid(), kOtherPid);
  EXPECT_EQ(sim::activationRequests().size(), 1u);
  EXPECT_EQ(sim::pendingWork(), 0u);
}

TEST_F(FocusRestoreTest, ReActivationRaisesTheSessionWindowAgain) {
  scene.editorSpec.refusesActivation = true;
  walkToOverlay();
  sim::activate(kOtherPid);
  endSession();
  sim::advance(400.5);
  EXPECT_EQ(sim::raisedWindows(), (std::vector<sim::ElementId>{scene.editorWindow, scene.editorWindow}));
  const auto requests = sim::activationRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].pid, kEditorPid);
}

TEST_F(FocusRestoreTest, ReAdoptedFieldIsTrackedWithItsNotifications) {
  auto& ni = walkToOverlay();
  sim::focus(scene.button);
  sim::setAttribute(scene.field, "AXFocused", sim::Value::boolean_(true));
  endSession();
  sim::advance(400.5);

  ASSERT_TRUE(Access::trackedElement(ni));
  ASSERT_TRUE(Access::trackedWindow(ni));
  const auto regs = sim::registrations();
  for (const auto& expected : std::vector<std::pair<sim::ElementId, std::string>>{
           {scene.field, "AXMoved"},
           {scene.field, "AXResized"},
           {scene.field, "AXUIElementDestroyed"},
           {scene.editorWindow, "AXMoved"},
           {scene.editorWindow, "AXResized"}}) {
    SCOPED_TRACE(expected.second);
    EXPECT_EQ(std::count(regs.begin(), regs.end(), expected), 1);
  }

  // The field now reports its moves like any tracked field.
  events.events.clear();
  sim::advance(20);
  sim::moveWindow(scene.editorWindow, 10, 0);
  sim::advance(1);
  ASSERT_FALSE(events.events.empty());
  EXPECT_EQ(events.events.back().type, "boundsChanged");
  EXPECT_EQ(events.events.back().x, 130);
}

TEST_F(FocusRestoreTest, ACheckReadsTheSnapshotABeginMadeAfterTheClose) {
  walkToOverlay();
  const sim::ElementId notes = sim::addFramed(scene.editorWindow, "AXTextArea", {120, 300, 400, 120});
  endSession();
  sim::advance(100);
  // The user returns to the overlay on another field before the check runs.
  sim::focus(notes);
  sim::advance(1);
  m->beginInsertSession();
  sim::focus(scene.button);
  sim::setAttribute(notes, "AXFocused", sim::Value::boolean_(true));
  events.events.clear();
  sim::advance(300);

  ASSERT_FALSE(events.events.empty());
  const auto& e = events.events.back();
  EXPECT_EQ(e.type, "focusChanged");
  EXPECT_EQ(e.y, 300);
  EXPECT_EQ(e.height, 120);
  EXPECT_EQ(logLines("[Corvane:endsession]"), Lines{"[Corvane:endsession] stale app-level AX answer — session field still AXFocused, "
                              "re-adopting (attempt 0)"});
}

TEST_F(FocusRestoreTest, InstanceDestroyedWhileTheSecondCheckIsPending) {
  walkToOverlay();
  sim::focus(scene.button);
  endSession();
  sim::advance(500);
  ASSERT_TRUE(Access::sessionElement(*m));
  const size_t activations = sim::activationRequests().size();

  m.reset();
  expectNoLeaks();
  sim::clearLog();
  events.events.clear();
  sim::advance(2000);

  EXPECT_TRUE(logLines().empty());
  EXPECT_TRUE(events.events.empty());
  EXPECT_EQ(sim::activationRequests().size(), activations);
  EXPECT_EQ(sim::pendingWork(), 0u);
}

}  // namespace
}  // namespace corvane::testing_support
