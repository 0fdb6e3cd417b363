// The small desktop the focus, element-event and insertion tests play on: the
// host itself, a native editor with a text field and a button, a browser with
// a field inside a web page whose content the browser does not expose until
// asked, and a second application that can take the front.
#pragma once

#include "support/Fixture.h"

namespace corvane::testing_support {

constexpr pid_t kEditorPid = 501;
constexpr pid_t kBrowserPid = 502;
constexpr pid_t kNotesPid = 503;

struct DesktopScene {
  sim::ElementId host = 0, hostWindow = 0, hostField = 0;
  sim::ElementId editor = 0, editorWindow = 0, field = 0, button = 0;
  sim::ElementId browser = 0, browserWindow = 0, webArea = 0, webField = 0;
  sim::ElementId notes = 0, notesWindow = 0, notesField = 0;

  static constexpr sim::Frame kEditorWindowFrame{100, 100, 800, 600};
  static constexpr sim::Frame kFieldFrame{120, 140, 300, 24};

  // Each application's AppSpec can be adjusted before build().
  sim::AppSpec editorSpec{kEditorPid, "com.example.editor", "Editor"};
  sim::AppSpec notesSpec{kNotesPid, "com.example.notes", "Notes"};

  void build() {
    host = sim::addApp({sim::ownPid(), "com.corvane.host", "Corvane"});
    hostWindow = sim::addWindow(host, {600, 300, 400, 200});
    hostField = sim::addFramed(hostWindow, "AXTextField", {620, 320, 360, 30});

    editor = sim::addApp(editorSpec);
    editorWindow = sim::addWindow(editor, kEditorWindowFrame);
    field = sim::addFramed(editorWindow, "AXTextField", kFieldFrame, {{"AXValue", sim::Value::string("old")}});
    button = sim::addFramed(editorWindow, "AXButton", {120, 200, 80, 24});

    browser = sim::addApp({kBrowserPid, "com.google.Chrome", "Browser"});
    browserWindow = sim::addWindow(browser, {0, 0, 1200, 900});
    webArea = sim::addFramed(browserWindow, "AXWebArea", {0, 80, 1200, 820});
    webField = sim::addFramed(webArea, "AXTextField", {40, 200, 400, 28}, {{"AXValue", sim::Value::string("")}});

    notes = sim::addApp(notesSpec);
    notesWindow = sim::addWindow(notes, {50, 50, 500, 400});
    notesField = sim::addFramed(notesWindow, "AXTextArea", {60, 60, 480, 300});
  }
};

}  // namespace corvane::testing_support
