// Queries about the followed application's focused element: the element
// itself, whether it is anchorable, its bounds and its text.
#include <string>

#include "mac/Helpers.h"
#include "mac/MacNativeInterface.h"

namespace corvane {

namespace {

// The attribute as an owned value, or null when it cannot be read.
CFRef<CFTypeRef> copyAttribute(AXUIElementRef element, CFStringRef attribute) {
  CFRef<CFTypeRef> value;
  if (AXUIElementCopyAttributeValue(element, attribute, value.InitializeIntoTypeRef()) != kAXErrorSuccess)
    value.reset();
  return value;
}

bool isA(const CFRef<CFTypeRef>& value, CFTypeID type) { return value && CFGetTypeID(value.get()) == type; }

// Decodes a point or size value; false when absent or not of that kind.
bool decodeAttribute(AXUIElementRef element, CFStringRef attribute, AXValueType type, void* out) {
  CFRef<CFTypeRef> value = copyAttribute(element, attribute);
  if (!isA(value, AXValueGetTypeID())) return false;
  return AXValueGetValue(value.as<AXValueRef>(), type, out);
}

// Words style sheets use for fields that are showing hint text.
bool classListMarksEmpty(AXUIElementRef element) {
  CFRef<CFTypeRef> value = copyAttribute(element, CFSTR("AXDOMClassList"));
  if (!isA(value, CFArrayGetTypeID())) return false;
  CFArrayRef classes = value.as<CFArrayRef>();
  std::string joined;
  CFIndex count = CFArrayGetCount(classes);
  for (CFIndex i = 0; i < count; ++i) {
    CFTypeRef entry = CFArrayGetValueAtIndex(classes, i);
    if (!entry || CFGetTypeID(entry) != CFStringGetTypeID()) continue;
    joined += CFStringToStd(static_cast<CFStringRef>(entry));
    joined += ' ';
  }
  for (const char* word : {"blank", "empty", "placeholder"})
    if (joined.find(word) != std::string::npos) return true;
  return false;
}

}  // namespace

AXUIElementRef MacNativeInterface::copyFocusedElement() {
  if (!_currentApp) return nullptr;
  CFRef<CFTypeRef> focused = copyAttribute(_currentApp.get(), CFSTR("AXFocusedUIElement"));
  // Every caller goes on to make element calls on the answer, so a value of
  // another type is no focused element.
  if (!isA(focused, AXUIElementGetTypeID())) return nullptr;
  AXUIElementRef element = static_cast<AXUIElementRef>(focused.get());
  pid_t pid = 0;
  // The host's own fields are never the target. An unreadable pid does not
  // disqualify the element.
  if (AXUIElementGetPid(element, &pid) == kAXErrorSuccess && pid == _ownPid) return nullptr;
  return static_cast<AXUIElementRef>(focused.release());
}

bool MacNativeInterface::hasAnchorableFocus() {
  if (!_currentApp) return false;
  CFRef<CFTypeRef> focused = copyAttribute(_currentApp.get(), CFSTR("AXFocusedUIElement"));
  if (!isA(focused, AXUIElementGetTypeID())) return false;
  return isTextInputElement(focused.as<AXUIElementRef>());
}

ElementBounds* MacNativeInterface::getFocusedElementBounds() {
  CFRef<AXUIElementRef> element = CFRef<AXUIElementRef>::adopt(copyFocusedElement());
  if (!element) return nullptr;
  if (!isTextInputElement(element.get())) return nullptr;

  // Read here rather than through getElementFrame: a value that does not
  // decode is missing, and the size is read even when the position is not.
  CGPoint position = CGPointZero;
  CGSize size = CGSizeZero;
  bool positionRead = decodeAttribute(element.get(), CFSTR("AXPosition"), kAXValueTypeCGPoint, &position);
  CFRef<CFTypeRef> sizeValue = copyAttribute(element.get(), CFSTR("AXSize"));
  if (!sizeValue) return nullptr;
  bool sizeRead = isA(sizeValue, AXValueGetTypeID()) &&
                  AXValueGetValue(sizeValue.as<AXValueRef>(), kAXValueTypeCGSize, &size);
  if (!positionRead || !sizeRead) return nullptr;
  if (size.width == 0 && size.height == 0) return nullptr;

  auto* bounds = new ElementBounds;
  bounds->x = position.x;
  bounds->y = position.y;
  bounds->width = size.width;
  bounds->height = size.height;
  return bounds;
}

std::string MacNativeInterface::getFocusedElementText() {
  CFRef<AXUIElementRef> element = CFRef<AXUIElementRef>::adopt(copyFocusedElement());
  if (!element) return {};
  CFRef<CFTypeRef> value = copyAttribute(element.get(), CFSTR("AXValue"));
  // Checkboxes and sliders report numbers: no text.
  if (!isA(value, CFStringGetTypeID())) return {};

  std::string text = CFStringToStd(value.as<CFStringRef>());
  std::string trimmed = trimWhitespace(text);

  // Many fields report their hint as their value while empty.
  if (!trimmed.empty()) {
    for (CFStringRef hint : {CFSTR("AXPlaceholderValue"), CFSTR("AXDescription"), CFSTR("AXTitle"), CFSTR("AXHelp")}) {
      CFRef<CFTypeRef> hintValue = copyAttribute(element.get(), hint);
      if (!isA(hintValue, CFStringGetTypeID())) continue;
      std::string hintText = trimWhitespace(CFStringToStd(hintValue.as<CFStringRef>()));
      if (!hintText.empty() && hintText == trimmed) return {};
    }
  }

  if (!text.empty()) {
    CFRef<CFTypeRef> count = copyAttribute(element.get(), CFSTR("AXNumberOfCharacters"));
    if (isA(count, CFNumberGetTypeID())) {
      long characters = -1;
      CFNumberGetValue(count.as<CFNumberRef>(), kCFNumberLongType, &characters);
      if (characters == 0) return {};
    }
  }

  if (classListMarksEmpty(element.get())) return {};
  return text;
}

}  // namespace corvane
