// The judgement of whether an element is a text input the overlay may anchor
// to, and the de-duplication of its verdict lines.
#include <string>

#include "mac/Helpers.h"
#include "platform/CFRef.h"

namespace corvane {

namespace {

// The attribute's text, or empty when it cannot be read as a string.
std::string copyStringAttribute(AXUIElementRef element, CFStringRef attribute, bool* read = nullptr) {
  CFRef<CFStringRef> value = copyAttribute<CFStringRef>(element, attribute);
  if (read) *read = static_cast<bool>(value);
  return value ? CFStringToStd(value.get()) : std::string();
}

// Bundle identifier of the application owning the element, or empty.
std::string owningBundleId(AXUIElementRef element) {
  pid_t pid = 0;
  if (AXUIElementGetPid(element, &pid) != kAXErrorSuccess) return {};
  platform::RunningApplication app = platform::RunningApplication::withProcessIdentifier(pid);
  if (!app) return {};
  CFStringRef bundleId = app.bundleIdentifier();
  return bundleId ? CFStringToStd(bundleId) : std::string();
}

bool isEditable(AXUIElementRef element) {
  CFRef<CFBooleanRef> value = copyAttribute<CFBooleanRef>(element, CFSTR("AXIsEditable"));
  return value && CFBooleanGetValue(value.get());
}

bool judgeTextField(AXUIElementRef element, const std::string& role, const std::string& subrole) {
  std::string app = owningBundleId(element);
  // A browser's own fields (address bar, search) are never the target; only
  // fields inside page content are. The ancestor walk is paid in browsers only.
  if (isBrowserBundleId(app) && !hasWebAreaAncestor(element)) return false;

  CGPoint pos;
  CGSize size;
  getElementFrame(element, &pos, &size);

  if (size.width < 30 || size.height < 8) {
    if (shouldLogAxDecision("skip-small|" + role + "|" + subrole))
      logLine("[Corvane:skip] %s subrole=%s size=%.0fx%.0f pos=(%.0f,%.0f) — too small", role.c_str(), subrole.c_str(),
            size.width, size.height, pos.x, pos.y);
    return false;
  }
  if (role == "AXTextField" && size.height > 200) {
    if (shouldLogAxDecision("skip-tall|AXTextField|" + subrole))
      logLine("[Corvane:skip] AXTextField too tall %.0fpx — not a real text field", size.height);
    return false;
  }
  if (pos.x < -300 || pos.y < -300) {
    if (shouldLogAxDecision("skip-offscreen|" + role + "|" + subrole))
      logLine("[Corvane:skip] %s subrole=%s size=%.0fx%.0f pos=(%.0f,%.0f) — off-screen", role.c_str(),
            subrole.c_str(), size.width, size.height, pos.x, pos.y);
    return false;
  }
  if (shouldLogAxDecision("accept|" + role + "|" + subrole + "|" + app))
    logLine("[Corvane:accept] %s subrole=%s size=%.0fx%.0f pos=(%.0f,%.0f) app=%s", role.c_str(), subrole.c_str(),
          size.width, size.height, pos.x, pos.y, app.c_str());
  return true;
}

bool judgeWebArea(AXUIElementRef element) {
  if (!isEditable(element)) return false;

  CGPoint pos;
  CGSize size;
  getElementFrame(element, &pos, &size);

  if (size.height > 300) {
    if (shouldLogAxDecision("skip-tall|AXWebArea"))
      logLine("[Corvane:skip] AXWebArea editable size=%.0fx%.0f — too tall", size.width, size.height);
    return false;
  }
  if (size.height < 20 || size.width < 100) {
    if (shouldLogAxDecision("skip-small|AXWebArea"))
      logLine("[Corvane:skip] AXWebArea editable size=%.0fx%.0f — too small", size.width, size.height);
    return false;
  }
  if (pos.x < -300 || pos.y < -300) {
    if (shouldLogAxDecision("skip-offscreen|AXWebArea"))
      logLine("[Corvane:skip] AXWebArea editable pos=(%.0f,%.0f) — off-screen", pos.x, pos.y);
    return false;
  }
  if (shouldLogAxDecision("accept|AXWebArea"))
    logLine("[Corvane:accept] AXWebArea editable size=%.0fx%.0f pos=(%.0f,%.0f)", size.width, size.height, pos.x,
          pos.y);
  return true;
}

}  // namespace

bool isTextInputElement(AXUIElementRef element) {
  if (!element) return false;
  bool roleRead = false;
  std::string role = copyStringAttribute(element, CFSTR("AXRole"), &roleRead);
  if (!roleRead) return false;
  std::string subrole = copyStringAttribute(element, CFSTR("AXSubrole"));

  if (role == "AXTextField" || role == "AXTextArea") return judgeTextField(element, role, subrole);
  if (role == "AXWebArea") return judgeWebArea(element);

  // The frame costs two more round trips and only feeds the line, so it is
  // read only when the line is written.
  if (shouldLogAxDecision("skip-role|" + role + "|" + subrole)) {
    CGPoint pos;
    CGSize size;
    getElementFrame(element, &pos, &size);
    logLine("[Corvane:skip] unrecognized role=%s subrole=%s size=%.0fx%.0f pos=(%.0f,%.0f)", role.c_str(),
          subrole.c_str(), size.width, size.height, pos.x, pos.y);
  }
  return false;
}

bool shouldLogAxDecision(const std::string& key) {
  static const bool debug = readAxDebugSwitch();
  if (debug) return true;
  // Process-wide on purpose: a verdict repeated by any caller logs once.
  // Every caller runs under nativeMutex(), which is what guards it.
  static std::string lastKey;
  if (key == lastKey) return false;
  lastKey = key;
  return true;
}

}  // namespace corvane
