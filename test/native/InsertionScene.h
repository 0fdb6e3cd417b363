// The text-insertion tests on the desktop of Scene.h. Shared by the normal
// and the debug test binaries.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Scene.h"

namespace corvane::testing_support {

// The desktop unbuilt (its specs may still be adjusted) and, at the end, the
// instance destroyed and every deferred step drained before the live objects
// are compared.
class InsertionTest : public InstanceTest {
 protected:
  void TearDown() override {
    m.reset();
    sim::advance(5000);
    InstanceTest::TearDown();
  }

  void build() { scene.build(); }
  // A new desktop and an unbuilt scene, with no instance, for each row of a
  // table.
  void freshDesktop() {
    InstanceTest::freshDesktop();
    scene = {};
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

  DesktopScene scene;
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
