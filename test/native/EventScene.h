// The focus-observation and element-event tests on the desktop of Scene.h:
// focus reports and events go into one ordered record so tests can check
// what came before what.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Scene.h"

namespace corvane::testing_support {

// What sim::registrations() returns: each observed element with the
// notification it is registered for.
using Registrations = std::vector<std::pair<sim::ElementId, std::string>>;

// Focus names and element events in the order they arrived.
struct Timeline {
  std::vector<std::string> entries;
  FocusCallback focusCallback() {
    return [this](std::string name) { entries.push_back("app:" + name); };
  }
  ElementEventCallback elementCallback() {
    return [this](TrackerEvent e) {
      if (e.hasBounds)
        entries.push_back(e.type + "@" + std::to_string(static_cast<int>(e.x)) + "," +
                          std::to_string(static_cast<int>(e.y)) + "," + std::to_string(static_cast<int>(e.width)) +
                          "x" + std::to_string(static_cast<int>(e.height)));
      else
        entries.push_back(e.type);
    };
  }
  std::vector<std::string> take() { return std::exchange(entries, {}); }
};

// The desktop built, with one instance under test.
class EventSceneTest : public InstanceTest {
 public:
  void SetUp() override {
    InstanceTest::SetUp();
    scene.build();
    make();
  }
  // A new desktop, scene and instance, for each row of a table of cases.
  void freshScene() {
    freshDesktop();
    scene = DesktopScene{};
    scene.build();
    make();
  }

  DesktopScene scene;
  Timeline timeline;
};

}  // namespace corvane::testing_support

namespace corvane {

// The event tests name the scene's parts and its record unqualified.
using testing_support::DesktopScene;
using testing_support::kBrowserPid;
using testing_support::kEditorPid;
using testing_support::kNotesPid;
using testing_support::Registrations;
using testing_support::Timeline;

}  // namespace corvane
