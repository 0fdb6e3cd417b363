// A small desktop for the text-insertion tests: the host itself, a native
// editor with a text field, a browser with a field inside a web page and a
// second application that can steal the front. Shared by the normal and the
// debug test binaries.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/Fixture.h"

namespace corvane::testing_support {

constexpr pid_t kEditorPid = 501;
constexpr pid_t kBrowserPid = 502;
constexpr pid_t kOtherPid = 503;

struct InsertionScene {
  sim::ElementId host = 0, hostWindow = 0, hostField = 0;
  sim::ElementId editor = 0, editorWindow = 0, field = 0, button = 0;
  sim::ElementId browser = 0, browserWindow = 0, webArea = 0, webField = 0;
  sim::ElementId other = 0, otherWindow = 0, otherField = 0;

  // Each application's AppSpec can be adjusted before build().
  sim::AppSpec editorSpec{kEditorPid, "com.example.editor", "Editor"};
  sim::AppSpec otherSpec{kOtherPid, "com.example.notes", "Notes"};

  void build() {
    host = sim::addApp({sim::ownPid(), "com.corvane.host", "Corvane"});
    hostWindow = sim::addWindow(host, {600, 300, 400, 200});
    hostField = sim::addFramed(hostWindow, "AXTextField", {620, 320, 360, 30});

    editor = sim::addApp(editorSpec);
    editorWindow = sim::addWindow(editor, {100, 100, 800, 600});
    field = sim::addFramed(editorWindow, "AXTextField", {120, 140, 300, 24}, {{"AXValue", sim::Value::string("old")}});
    button = sim::addFramed(editorWindow, "AXButton", {120, 200, 80, 24});

    browser = sim::addApp({kBrowserPid, "com.google.Chrome", "Chrome"});
    browserWindow = sim::addWindow(browser, {0, 0, 1200, 900});
    webArea = sim::addFramed(browserWindow, "AXWebArea", {0, 80, 1200, 820});
    webField = sim::addFramed(webArea, "AXTextField", {40, 200, 400, 28}, {{"AXValue", sim::Value::string("")}});

    other = sim::addApp(otherSpec);
    otherWindow = sim::addWindow(other, {50, 50, 500, 400});
    otherField = sim::addFramed(otherWindow, "AXTextArea", {60, 60, 480, 300});
  }
};

// The desktop above, a clean click history (the clock restarts with every
// desktop, a press remembered from an earlier test would look recent) and,
// at the end, the instance destroyed and every deferred step drained before
// the live objects are compared.
class InsertionTest : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    g_lastLeftMouseDownTime = -99999.0;
  }
  void TearDown() override {
    m.reset();
    sim::advance(5000);
    DesktopTest::TearDown();
  }

  void build() { scene.build(); }
  // A new desktop and an unbuilt scene (its specs may still be adjusted),
  // with no instance and a clean click history, for each row of a table.
  void freshDesktop() {
    m.reset();
    sim::reset();
    sim::setLogEcho(false);
    g_lastLeftMouseDownTime = -99999.0;
    scene = {};
  }
  MacNativeInterface& make() {
    m = std::make_unique<MacNativeInterface>();
    return *m;
  }
  // The road as the host walks it: the editor in front with its field
  // focused, the focus observer following it.
  MacNativeInterface& startObserving(sim::ElementId focusOn) {
    sim::activate(sim::pidOf(focusOn));
    sim::focus(focusOn);
    make();
    m->startFocusObserver([](std::string) {});
    sim::advance(1);
    return *m;
  }

  // The road up to the overlay: the editor's field focused and tracked, the
  // session begun on it, then the host in front with its own field focused.
  MacNativeInterface& walkToOverlay() {
    build();
    auto& ni = startObserving(scene.field);
    ni.startElementEvents(events.callback());
    ni.beginInsertSession();
    sim::activate(sim::ownPid());
    sim::focus(scene.hostField);
    sim::advance(1);
    return ni;
  }

  // What a value read gives as text, or "<none>".
  static std::string valueOf(sim::ElementId element) {
    auto v = sim::attribute(element, "AXValue");
    return v ? v->as<std::string>() : "<none>";
  }

  InsertionScene scene;
  std::unique_ptr<MacNativeInterface> m;
  EventLog events;
};

// A pointer as the system log prints it: a null pointer as 0x0.
inline std::string pointerText(const void* p) {
  if (!p) return "0x0";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%p", p);
  return buf;
}

}  // namespace corvane::testing_support
