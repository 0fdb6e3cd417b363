// Helpers for the element-analysis tests: references to desktop elements,
// a clean slate for the verdict de-duplication, and one judgement with the
// lines it wrote.
#pragma once

#include <string>
#include <vector>

#include "support/Fixture.h"

namespace corvane::scene {

// An owned reference to a desktop element, obtained the way the native code
// gets one: as an attribute value copied from its application element.
inline CFRef<AXUIElementRef> refTo(sim::ElementId element) {
  pid_t pid = sim::pidOf(element);
  sim::ElementId app = sim::appElement(pid);
  sim::setAttribute(app, "CorvaneTestRef", sim::Value::elementRef(element));
  CFRef<AXUIElementRef> appRef = CFRef<AXUIElementRef>::adopt(AXUIElementCreateApplication(pid));
  CFRef<CFTypeRef> value;
  AXUIElementCopyAttributeValue(appRef.get(), CFSTR("CorvaneTestRef"), value.InitializeIntoTypeRef());
  sim::removeAttribute(app, "CorvaneTestRef");
  return CFRef<AXUIElementRef>::adopt(static_cast<AXUIElementRef>(value.release()));
}

// The last verdict key is process-wide and never reset; storing a key no
// judgement produces makes the next verdict log whatever ran before.
inline void forgetLastVerdict() {
  static int n = 0;
  shouldLogAxDecision("test-separator|" + std::to_string(++n));
}

struct Judged {
  bool result = false;
  std::vector<std::string> lines;
};

// Judges the element after a clean slate; lines are those it wrote.
inline Judged judgeFresh(sim::ElementId element) {
  CFRef<AXUIElementRef> ref = refTo(element);
  forgetLastVerdict();
  sim::clearLog();
  Judged out;
  out.result = isTextInputElement(ref.get());
  out.lines = sim::logLines();
  return out;
}

// Judges the element as it stands, without touching the last verdict key.
inline bool judge(sim::ElementId element) {
  CFRef<AXUIElementRef> ref = refTo(element);
  return isTextInputElement(ref.get());
}

}  // namespace corvane::scene
