// A small desktop for the focus-observation and element-event tests: the
// host itself, a native editor with a text field, a second application and a
// browser whose web content is not accessible yet. Events and focus reports
// go into one ordered record so tests can check what came before what.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/Fixture.h"

namespace corvane::testing_support {

constexpr pid_t kEditorPid = 601;
constexpr pid_t kNotesPid = 602;
constexpr pid_t kBrowserPid = 603;

struct EventScene {
  sim::ElementId host = 0, hostWindow = 0, hostField = 0;
  sim::ElementId editor = 0, editorWindow = 0, field = 0, button = 0;
  sim::ElementId notes = 0, notesWindow = 0, notesField = 0;
  sim::ElementId browser = 0, browserWindow = 0, webArea = 0;

  static constexpr sim::Frame kEditorWindowFrame{100, 100, 800, 600};
  static constexpr sim::Frame kFieldFrame{120, 140, 300, 24};

  void build() {
    host = sim::addApp({sim::ownPid(), "com.corvane.host", "Corvane"});
    hostWindow = sim::addWindow(host, {0, 0, 400, 300});
    hostField = sim::addFramed(hostWindow, "AXTextField", {10, 10, 200, 24});

    editor = sim::addApp({kEditorPid, "com.example.editor", "Editor"});
    editorWindow = sim::addWindow(editor, kEditorWindowFrame);
    field = sim::addFramed(editorWindow, "AXTextField", kFieldFrame);
    button = sim::addFramed(editorWindow, "AXButton", {500, 140, 80, 24});

    notes = sim::addApp({kNotesPid, "com.example.notes", "Notes"});
    notesWindow = sim::addWindow(notes, {200, 200, 600, 400});
    notesField = sim::addFramed(notesWindow, "AXTextArea", {220, 240, 500, 200});

    browser = sim::addApp({kBrowserPid, "com.google.Chrome", "Browser"});
    browserWindow = sim::addWindow(browser, {0, 0, 1200, 800});
    webArea = sim::addFramed(browserWindow, "AXWebArea", {0, 80, 1200, 720});
  }
};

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

// The desktop above with one instance under test, destroyed before the live
// objects are compared.
class EventSceneTest : public DesktopTest {
 public:
  void SetUp() override {
    DesktopTest::SetUp();
    scene.build();
    m = std::make_unique<MacNativeInterface>();
  }
  void TearDown() override {
    m.reset();
    DesktopTest::TearDown();
  }
  // A new desktop, scene and instance, for each row of a table of cases.
  void freshScene() {
    m.reset();
    sim::reset();
    sim::setLogEcho(false);
    scene = EventScene{};
    scene.build();
    m = std::make_unique<MacNativeInterface>();
  }

  EventScene scene;
  Timeline timeline;
  std::unique_ptr<MacNativeInterface> m;
};

}  // namespace corvane::testing_support
