// Conversion of accessibility strings to UTF-8, white-space trimming and
// frame reading.
#include "ElementScene.h"

namespace corvane {
namespace {

using sim::Value;

class ValuesTest : public WindowTest<> {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    openWindow({.pid = 7100, .bundleId = "com.example.values", .name = "Values"}, {0, 0, 800, 600});
  }
  // The string as the platform hands it back from an attribute read, so that
  // texts with a NUL inside can be made.
  std::string readBack(const std::string& text, bool pointer = true) {
    sim::ElementId holder = sim::addElement(_window, "AXStaticText", {{"AXValue", Value::string(text)}});
    CFRef<AXUIElementRef> ref = scene::refTo(holder);
    CFRef<CFStringRef> value;
    EXPECT_EQ(AXUIElementCopyAttributeValue(ref.get(), CFSTR("AXValue"), reinterpret_cast<CFTypeRef*>(value.InitializeInto())),
              kAXErrorSuccess);
    // Which of the two conversion paths runs depends on this.
    EXPECT_EQ(CFStringGetCStringPtr(value.get(), kCFStringEncodingUTF8) != nullptr, pointer);
    return CFStringToStd(value.get());
  }
};

TEST_F(ValuesTest, StringsConvertOnBothPaths) {
  using namespace std::string_literals;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"plain", "plain"},
      {"café naïve", "café naïve"},
      {"emoji 😀 and 漢字", "emoji 😀 and 漢字"},
      {"before\0after"s, "before"},
      {"\0leading"s, ""},
  };
  for (bool pointer : {true, false}) {
    sim::setCStringPtrAvailable(pointer);
    for (const auto& [input, expected] : cases) {
      SCOPED_TRACE((pointer ? "internal bytes: " : "copied out: ") + expected);
      EXPECT_EQ(readBack(input, pointer), expected);
    }
  }
  sim::setCStringPtrAvailable(true);
}

TEST_F(ValuesTest, NullAndNonStringReferencesGiveEmpty) {
  EXPECT_EQ(CFStringToStd(nullptr), "");
  long n = 42;
  CFRef<CFNumberRef> number = CFRef<CFNumberRef>::adopt(CFNumberCreate(kCFAllocatorDefault, kCFNumberLongType, &n));
  EXPECT_EQ(CFStringToStd(reinterpret_cast<CFStringRef>(number.get())), "");
}

TEST(TrimWhitespaceTest, TrimsUnicodeWhiteSpaceAtBothEndsOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  two words \n", "two words"},
      {"inner  \t spaces", "inner  \t spaces"},
      {" \t\r\n  \n", ""},
      {"", ""},
      {"\xC2\xA0no-break", "no-break"},
      {"line\xE2\x80\xA8", "line"},
      {"\xE2\x80\xA9para\r\n", "para"},
      {"  \xE6\x96\x87\xE5\xAD\x97  ", "\xE6\x96\x87\xE5\xAD\x97"},
      {"  bad \xFF byte ", "  bad \xFF byte "},
      {"\xC3\x28 ", "\xC3\x28 "},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(trimWhitespace(input), expected) << input;
}

TEST_F(ValuesTest, FrameIsReadWhenBothAttributesArePresent) {
  struct Case {
    const char* name;
    const char* missing;  // attribute left out, or null
    bool result;
    CGPoint position;
    CGSize size;
  };
  const Case cases[] = {
      {"both, negative coordinates", nullptr, true, {-1440, -200.5}, {320, 26}},
      {"size only", "AXPosition", false, {0, 0}, {320, 26}},
      {"position only", "AXSize", false, {-1440, -200.5}, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::ElementId field = sim::addFramed(_window, "AXTextField", {-1440, -200.5, 320, 26});
    if (c.missing) sim::removeAttribute(field, c.missing);
    CFRef<AXUIElementRef> ref = scene::refTo(field);
    CGPoint position{1, 1};
    CGSize size{1, 1};
    EXPECT_EQ(getElementFrame(ref.get(), &position, &size), c.result);
    EXPECT_EQ(position.x, c.position.x);
    EXPECT_EQ(position.y, c.position.y);
    EXPECT_EQ(size.width, c.size.width);
    EXPECT_EQ(size.height, c.size.height);
  }
}

TEST_F(ValuesTest, UnreadableFrameLeavesZeros) {
  sim::ElementId field = sim::addFramed(_window, "AXTextField", {5, 6, 7, 8});
  sim::failAttribute(field, "AXPosition", kAXErrorCannotComplete);
  sim::failAttribute(field, "AXSize", kAXErrorInvalidUIElement);
  CFRef<AXUIElementRef> ref = scene::refTo(field);
  CGPoint position{1, 1};
  CGSize size{1, 1};
  EXPECT_FALSE(getElementFrame(ref.get(), &position, &size));
  EXPECT_EQ(position.x, 0);
  EXPECT_EQ(position.y, 0);
  EXPECT_EQ(size.width, 0);
  EXPECT_EQ(size.height, 0);

  // A value that is not a point (a size) is no position (size): the frame
  // counts as unread rather than as one at the screen's origin.
  struct OddFrame {
    const char* what;
    Value position;
    Value size;
  };
  const std::vector<OddFrame> odd = {
      {"position a string", Value::string("5,6"), Value::size(70, 80)},
      {"position a size", Value::size(5, 6), Value::size(70, 80)},
      {"size a point", Value::point(5, 6), Value::point(70, 80)},
      {"size a number", Value::point(5, 6), Value::real(70)},
  };
  for (const auto& row : odd) {
    SCOPED_TRACE(row.what);
    sim::ElementId element = sim::addFramed(_window, "AXTextField", {5, 6, 7, 8});
    sim::setAttribute(element, "AXPosition", row.position);
    sim::setAttribute(element, "AXSize", row.size);
    CFRef<AXUIElementRef> ref = scene::refTo(element);
    position = {1, 1};
    size = {1, 1};
    EXPECT_FALSE(getElementFrame(ref.get(), &position, &size));
    const bool positionIsPoint = row.position.is<sim::Point>();
    const bool sizeIsSize = row.size.is<sim::Size>();
    EXPECT_EQ(position.x, positionIsPoint ? row.position.as<sim::Point>().x : 0);
    EXPECT_EQ(size.width, sizeIsSize ? row.size.as<sim::Size>().width : 0);
  }
}

}  // namespace
}  // namespace corvane
