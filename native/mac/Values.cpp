// Turning accessibility values into UTF-8 strings and frames.
#include "mac/Values.h"

#include <cmath>
#include <vector>

#include "mac/Attributes.h"
#include "platform/AppKit.h"

namespace corvane {

std::string CFStringToStd(CFStringRef string) {
  if (!string) return {};
  // Attribute values arrive untyped; reading another type's storage as
  // string bytes would be undefined, so anything but a string reads as empty.
  if (CFGetTypeID(string) != CFStringGetTypeID()) return {};

  if (const char* bytes = CFStringGetCStringPtr(string, kCFStringEncodingUTF8)) return std::string(bytes);

  CFIndex length = CFStringGetLength(string);
  CFIndex maxSize = CFStringGetMaximumSizeForEncoding(length, kCFStringEncodingUTF8);
  if (maxSize == kCFNotFound) return {};
  // One buffer sized from the encoding's maximum, so the text is converted once.
  std::vector<char> buffer(static_cast<size_t>(maxSize) + 1, '\0');
  if (!CFStringGetCString(string, buffer.data(), maxSize + 1, kCFStringEncodingUTF8)) return {};
  return std::string(buffer.data());
}

std::string trimWhitespace(const std::string& text) {
  // Bytes that are not UTF-8 cannot be trimmed by character class: hand them
  // back as they came rather than losing them.
  std::optional<std::string> trimmed = platform::trimWhitespaceAndNewlines(text);
  if (!trimmed) return text;
  return *trimmed;
}

bool getElementFrame(AXUIElementRef element, CGPoint* position, CGSize* size) {
  *position = CGPointZero;
  *size = CGSizeZero;

  // Both in one round trip. A value counts as read only when it is a point
  // (a size) and decodes: a position that is not one is no position, not the
  // screen's origin.
  AttributeBatch frame(element, {CFSTR("AXPosition"), CFSTR("AXSize")});
  std::optional<CGPoint> readPosition = frame.decoded<CGPoint>(0);
  if (readPosition) *position = *readPosition;
  std::optional<CGSize> readSize = frame.decoded<CGSize>(1);
  if (!readSize) return false;
  *size = *readSize;
  return readPosition.has_value();
}

bool isFiniteFrame(const CGPoint& position, const CGSize& size) {
  return std::isfinite(position.x) && std::isfinite(position.y) && std::isfinite(size.width) &&
         std::isfinite(size.height);
}

}  // namespace corvane
