// Putting text into the focused field of the followed application: written
// directly as its accessibility value, or pasted where that is not possible.
#include <string>

#include "mac/Helpers.h"
#include "mac/MacNativeInterface.h"

namespace corvane {

bool MacNativeInterface::injectText(const std::string& text) {
  MessagingScope scope;
  // The platform sees C strings: what follows an embedded NUL is never sent.
  const std::string visible(text.c_str());

  pid_t targetPid = 0;
  if (!_currentApp) {
    logLine("[Corvane:inject] no target app (currentApp=%p) — bailing", static_cast<const void*>(_currentApp.get()));
    return false;
  }
  AXUIElementGetPid(_currentApp.get(), &targetPid);
  if (targetPid <= 0) {
    logLine("[Corvane:inject] no target app (currentApp=%p) — bailing", static_cast<const void*>(_currentApp.get()));
    return false;
  }

  // The host's own window is never written: the text goes to the followed
  // application by paste instead.
  CFRef<AXUIElementRef> focused = copyAttribute<AXUIElementRef>(_currentApp.get(), CFSTR("AXFocusedUIElement"));
  pid_t elementPid = 0;
  if (focused && AXUIElementGetPid(focused.get(), &elementPid) == kAXErrorSuccess && elementPid == _ownPid)
    focused.reset();
  const bool haveElement = static_cast<bool>(focused);
  if (!haveElement) {
    logLine("[Corvane:inject] no focused element (target backgrounded?) — paste path targetPid=%d", targetPid);
    return synthesizePaste(targetPid, visible);
  }

  AXUIElementRef element = focused.get();
  const bool web = hasWebAreaAncestor(element);
  logLine("[Corvane:inject] focused element present web=%d targetPid=%d", web ? 1 : 0, targetPid);
  if (web) {
    // Web content ignores value writes or mangles them; the paste behaves
    // like typing.
    focused.reset();
    return synthesizePaste(targetPid, visible);
  }

  auto value = CFRef<CFStringRef>::adopt(
      CFStringCreateWithCString(kCFAllocatorDefault, visible.c_str(), kCFStringEncodingUTF8));
  if (!value) {
    focused.reset();
    return synthesizePaste(targetPid, visible);
  }
  AXError err = axSetAttributeValue(element, CFSTR("AXValue"), value.get());
  value.reset();
  if (err == kAXErrorSuccess) {
    focused.reset();
    logLine("[Corvane:inject] native kAXValue write ok");
    return true;
  }
  logLine("[Corvane:inject] native kAXValue write failed err=%d — paste fallback", static_cast<int>(err));
  focused.reset();
  return synthesizePaste(targetPid, visible);
}

}  // namespace corvane
