// Queries about the followed application's focused element: the element
// itself, whether it is anchorable, its bounds and its text.
#include <string>

#include "mac/Attributes.h"
#include "mac/MacNativeInterface.h"
#include "mac/Messaging.h"
#include "mac/Values.h"
#include "platform/CFRef.h"

namespace corvane {

namespace {

// Words style sheets use for fields that are showing hint text.
bool classListMarksEmpty(AXUIElementRef element) {
  CFRef<CFArrayRef> classes = copyAttribute<CFArrayRef>(element, CFSTR("AXDOMClassList"));
  if (!classes) return false;
  std::string joined;
  CFIndex count = CFArrayGetCount(classes.get());
  for (CFIndex i = 0; i < count; ++i) {
    // Members are as untrusted as the array: only strings are class names.
    CFTypeRef entry = CFArrayGetValueAtIndex(classes.get(), i);
    if (!entry || CFGetTypeID(entry) != CFStringGetTypeID()) continue;
    joined += CFStringToStd(static_cast<CFStringRef>(entry));
    joined += ' ';
  }
  for (const char* word : {"blank", "empty", "placeholder"})
    if (joined.find(word) != std::string::npos) return true;
  return false;
}

}  // namespace

CFRef<AXUIElementRef> MacNativeInterface::copyFocusedElement() {
  MessagingScope scope;
  if (!_currentApp) return {};
  CFRef<AXUIElementRef> focused = copyAttribute<AXUIElementRef>(_currentApp.get(), CFSTR("AXFocusedUIElement"));
  if (!focused) return {};
  pid_t pid = 0;
  // The host's own fields are never the target. An unreadable pid does not
  // disqualify the element.
  if (AXUIElementGetPid(focused.get(), &pid) == kAXErrorSuccess && pid == _ownPid) return {};
  return focused;
}

bool MacNativeInterface::hasAnchorableFocus() {
  MessagingScope scope;
  if (!_currentApp) return false;
  CFRef<AXUIElementRef> focused = copyAttribute<AXUIElementRef>(_currentApp.get(), CFSTR("AXFocusedUIElement"));
  if (!focused) return false;
  // Kept for the rest of the call or delivery: whoever asks next about the
  // same element (the evaluation for element events) reuses the verdict.
  return judge(focused.get(), *recordOf(focused.get()));
}

ElementBounds* MacNativeInterface::getFocusedElementBounds() {
  MessagingScope scope;
  CFRef<AXUIElementRef> element = copyFocusedElement();
  if (!element) return nullptr;
  // The frame came with the judgement's own read.
  std::shared_ptr<ElementRecord> record = recordOf(element.get());
  if (!judge(element.get(), *record)) return nullptr;
  if (!record->hasFrame()) return nullptr;
  const CGPoint position = *record->position;
  const CGSize size = *record->size;
  if (size.width == 0 && size.height == 0) return nullptr;
  if (!isFiniteFrame(position, size)) return nullptr;

  auto* bounds = new ElementBounds;
  bounds->x = position.x;
  bounds->y = position.y;
  bounds->width = size.width;
  bounds->height = size.height;
  return bounds;
}

std::string MacNativeInterface::getFocusedElementText() {
  MessagingScope scope;
  CFRef<AXUIElementRef> element = copyFocusedElement();
  if (!element) return {};
  // Checkboxes and sliders report numbers: no text.
  CFRef<CFStringRef> value = copyAttribute<CFStringRef>(element.get(), CFSTR("AXValue"));
  if (!value) return {};

  std::string text = CFStringToStd(value.get());
  std::string trimmed = trimWhitespace(text);

  // Many fields report their hint as their value while empty.
  if (!trimmed.empty()) {
    for (CFStringRef hint : {CFSTR("AXPlaceholderValue"), CFSTR("AXDescription"), CFSTR("AXTitle"), CFSTR("AXHelp")}) {
      CFRef<CFStringRef> hintValue = copyAttribute<CFStringRef>(element.get(), hint);
      if (!hintValue) continue;
      std::string hintText = trimWhitespace(CFStringToStd(hintValue.get()));
      if (!hintText.empty() && hintText == trimmed) return {};
    }
  }

  if (!text.empty()) {
    if (CFRef<CFNumberRef> count = copyAttribute<CFNumberRef>(element.get(), CFSTR("AXNumberOfCharacters"))) {
      long characters = -1;
      CFNumberGetValue(count.get(), kCFNumberLongType, &characters);
      if (characters == 0) return {};
    }
  }

  if (classListMarksEmpty(element.get())) return {};
  return text;
}

}  // namespace corvane
