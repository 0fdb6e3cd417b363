// With CORVANE_AX_DEBUG present (here: empty) every verdict is logged, and
// the switch is not read again once the first judgement has been made.
#include <cstdlib>

#include "ElementScene.h"

namespace corvane {
namespace {

using sim::Value;

class VerboseVerdictsTest : public WindowTest<> {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    ASSERT_NE(std::getenv("CORVANE_AX_DEBUG"), nullptr) << "run this binary with CORVANE_AX_DEBUG set";
    openWindow({.pid = 9500, .bundleId = "com.example.notes", .name = "Notes"}, {0, 0, 1000, 800});
  }
};

TEST_F(VerboseVerdictsTest, EveryVerdictLogsEvenWhenRepeated) {
  sim::ElementId field = sim::addFramed(_window, "AXTextField", {10, 10, 200, 24});
  sim::ElementId button = sim::addFramed(_window, "AXButton", {10, 40, 80, 20});
  Value editable = Value::boolean(true);
  sim::ElementId pageA = sim::addFramed(_window, "AXWebArea", {0, 100, 400, 200}, {{"AXIsEditable", editable}});
  sim::ElementId pageB = sim::addFramed(_window, "AXWebArea", {0, 400, 500, 250}, {{"AXIsEditable", editable}});

  sim::clearLog();
  for (sim::ElementId e : {field, field, button, button, pageA, pageB}) scene::judge(e);
  EXPECT_EQ(testing_support::logLines("[Corvane:accept] AXTextField").size(), 2u);
  EXPECT_EQ(testing_support::logLines("[Corvane:skip] unrecognized").size(), 2u);
  EXPECT_EQ(testing_support::logLines("[Corvane:accept] AXWebArea").size(), 2u);
  EXPECT_TRUE(shouldLogAxDecision("accept|AXWebArea"));
  EXPECT_TRUE(shouldLogAxDecision("accept|AXWebArea"));
}

TEST_F(VerboseVerdictsTest, ClearingTheVariableLaterChangesNothing) {
  sim::ElementId field = sim::addFramed(_window, "AXTextField", {10, 10, 200, 24});
  scene::judge(field);  // the switch has been read by now
  std::string saved = std::getenv("CORVANE_AX_DEBUG");
  unsetenv("CORVANE_AX_DEBUG");
  sim::clearLog();
  scene::judge(field);
  scene::judge(field);
  setenv("CORVANE_AX_DEBUG", saved.c_str(), 1);
  EXPECT_EQ(sim::logLines().size(), 2u);
}

// A field judged twice within one delivery is judged once: activating a
// browser, its web-content check and the evaluation for element events both
// ask about the focused field, and the verdict is logged once, not twice. A
// later delivery judges it afresh and logs again.
TEST_F(VerboseVerdictsTest, AVerdictReusedWithinOneDeliveryLogsOnce) {
  sim::ElementId browser = sim::addApp({.pid = 9501, .bundleId = "com.google.Chrome", .name = "Chrome"});
  sim::ElementId page = sim::addFramed(sim::addWindow(browser, {0, 0, 1200, 800}), "AXWebArea", {0, 80, 1200, 720});
  sim::ElementId field = sim::addFramed(page, "AXTextField", {120, 240, 400, 32});
  sim::focus(field);
  {
    MacNativeInterface m;
    m.startFocusObserver([](std::string) {});
    m.startElementEvents([](TrackerEvent) {});
    sim::clearLog();
    sim::activate(9501);
    sim::advance(0);
    EXPECT_EQ(testing_support::logLines("[Corvane:accept] AXTextField").size(), 1u);

    sim::clearLog();
    sim::postNotification(browser, "AXFocusedUIElementChanged");
    sim::advance(0);
    EXPECT_EQ(testing_support::logLines("[Corvane:accept] AXTextField").size(), 1u);
    m.stopFocusObserver();
  }
}

}  // namespace
}  // namespace corvane
