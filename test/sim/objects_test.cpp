// The desktop's object model: strict reference counting, live counts,
// equality, strings, numbers and containers.
#include <climits>
#include <cstring>
#include <set>
#include <thread>

#include "SimTest.h"

namespace corvane::sim::testing {
namespace {

using ObjectsTest = SimTest;
using ObjectsDeathTest = SimTest;

TEST_F(ObjectsDeathTest, ReleasePastZeroAbortsNamingTheType) {
  struct Case {
    const char* type;
    CFTypeRef (*make)();
  };
  const Case cases[] = {
      {"CFString", [] { return (CFTypeRef)CFStringCreateWithCString(nullptr, "x", kCFStringEncodingUTF8); }},
      {"CFNumber", [] {
         long v = 1;
         return (CFTypeRef)CFNumberCreate(nullptr, kCFNumberLongType, &v);
       }},
      {"AXUIElement", [] { return (CFTypeRef)AXUIElementCreateApplication(4242); }},
      {"AXValue", [] {
         CGPoint p{1, 2};
         return (CFTypeRef)AXValueCreate(kAXValueTypeCGPoint, &p);
       }},
      {"CFDictionary", [] { return (CFTypeRef)platform::createTrustPromptOptions(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_DEATH(
        {
          CFTypeRef obj = c.make();
          CFRelease(obj);
          CFRelease(obj);
        },
        std::string("over-release of ") + c.type);
  }
}

TEST_F(ObjectsDeathTest, NullAndReleasedObjectsAbort) {
  EXPECT_DEATH(CFRelease(nullptr), "CFRelease: NULL");
  EXPECT_DEATH(CFRetain(nullptr), "CFRetain: NULL");
  EXPECT_DEATH(CFGetTypeID(nullptr), "CFGetTypeID: NULL");
  EXPECT_DEATH(
      {
        CFStringRef s = CFStringCreateWithCString(nullptr, "gone", kCFStringEncodingUTF8);
        CFRelease(s);
        CFRetain(s);
      },
      "retain of released CFString");
  EXPECT_DEATH(
      {
        AXUIElementRef e = AXUIElementCreateApplication(1);
        CFRelease(e);
        CFTypeRef v;
        AXUIElementCopyAttributeValue(e, CFSTR("AXRole"), &v);
      },
      "use of released AXUIElement");
}

TEST_F(ObjectsDeathTest, AppKitObjectsAreEquallyStrict) {
  AppSpec spec;
  spec.pid = 700;
  addApp(spec);
  EXPECT_DEATH(
      {
        auto app = platform::RunningApplication::withProcessIdentifier(700);
        id raw = app.ref().get();
        objc_release(raw);
        objc_release(raw);
      },
      "over-release of NSRunningApplication");
  EXPECT_DEATH(objc_release(nullptr), "objc_release: NULL");
  EXPECT_DEATH(
      {
        void* outer = objc_autoreleasePoolPush();
        objc_autoreleasePoolPush();
        objc_autoreleasePoolPop(outer);
      },
      "not the innermost autorelease pool");
}

TEST_F(ObjectsTest, CallsFromAnotherThreadKeepCountsExact) {
  CFStringRef shared = CFStringCreateWithCString(nullptr, "shared", kCFStringEncodingUTF8);
  auto churn = [shared] {
    for (int i = 0; i < 20000; ++i) {
      CFRetain(shared);
      AXUIElementRef e = AXUIElementCreateApplication(1);
      CFRelease(e);
      CFRelease(shared);
    }
  };
  std::thread other(churn);
  churn();
  other.join();
  EXPECT_EQ(CFGetRetainCount(shared), 1);
  EXPECT_EQ(liveObjects("AXUIElement"), atStart("AXUIElement"));
  CFRelease(shared);
}

TEST_F(ObjectsTest, LiveCountsFollowWhatIsHeld) {
  CFStringRef a = CFStringCreateWithCString(nullptr, "a", kCFStringEncodingUTF8);
  EXPECT_EQ(liveObjects("CFString"), atStart("CFString") + 1);
  CFRetain(a);
  EXPECT_EQ(CFGetRetainCount(a), 2);
  CFRelease(a);
  EXPECT_EQ(liveObjects("CFString"), atStart("CFString") + 1);
  CFRelease(a);
  EXPECT_EQ(liveObjects("CFString"), atStart("CFString"));

  // Constants and booleans are immortal and never counted.
  long before = totalLiveObjects();
  CFStringRef k = CFSTR("constant");
  EXPECT_EQ(k, CFSTR("constant"));
  CFRetain(k);
  CFRelease(k);
  CFRelease(k);
  CFRelease(kCFBooleanTrue);
  EXPECT_EQ(totalLiveObjects(), before);
  EXPECT_EQ(text(k), "constant");
}

TEST_F(ObjectsTest, ArraysHoldTheirValuesUntilTheyDie) {
  ElementId app = addApp({.pid = 10});
  addWindow(app, {0, 0, 10, 10});
  addWindow(app, {0, 0, 20, 20});
  AXUIElementRef appRef = AXUIElementCreateApplication(10);
  CFTypeRef windows = nullptr;
  ASSERT_EQ(AXUIElementCopyAttributeValue(appRef, CFSTR("AXWindows"), &windows), kAXErrorSuccess);
  ASSERT_EQ(CFGetTypeID(windows), CFArrayGetTypeID());
  EXPECT_EQ(CFArrayGetCount((CFArrayRef)windows), 2);
  EXPECT_EQ(liveObjects("AXUIElement"), atStart("AXUIElement") + 3);
  CFTypeRef first = CFArrayGetValueAtIndex((CFArrayRef)windows, 0);
  EXPECT_EQ(CFGetTypeID(first), AXUIElementGetTypeID());
  EXPECT_EQ(CFGetRetainCount(first), 1);  // borrowed from the array
  CFRelease(windows);
  CFRelease(appRef);
  EXPECT_EQ(liveObjects("AXUIElement"), atStart("AXUIElement"));
  EXPECT_EQ(liveObjects("CFArray"), atStart("CFArray"));
}

TEST_F(ObjectsTest, CreatedArraysRetainTheirValues) {
  CFStringRef a = CFStringCreateWithCString(nullptr, "a", kCFStringEncodingUTF8);
  CFTypeRef values[] = {a, CFSTR("b")};
  CFArrayRef array = CFArrayCreate(nullptr, values, 2, &kCFTypeArrayCallBacks);
  CFRelease(a);
  ASSERT_EQ(CFArrayGetCount(array), 2);
  EXPECT_EQ(text((CFStringRef)CFArrayGetValueAtIndex(array, 0)), "a");
  EXPECT_EQ(liveObjects("CFString"), atStart("CFString") + 1);
  CFRelease(array);
  EXPECT_EQ(liveObjects("CFString"), atStart("CFString"));
  CFArrayRef empty = CFArrayCreate(nullptr, nullptr, 0, &kCFTypeArrayCallBacks);
  EXPECT_EQ(CFArrayGetCount(empty), 0);
  CFRelease(empty);
}

TEST_F(ObjectsDeathTest, ArrayCreationTakesOnlyLiveObjectsWithTheTypeCallbacks) {
  CFTypeRef one[] = {CFSTR("x")};
  EXPECT_DEATH(CFArrayCreate(nullptr, one, 1, nullptr), "CFArrayCreate: callbacks other than kCFTypeArrayCallBacks");
  EXPECT_DEATH(
      {
        CFStringRef gone = CFStringCreateWithCString(nullptr, "gone", kCFStringEncodingUTF8);
        CFRelease(gone);
        CFTypeRef values[] = {gone};
        CFArrayCreate(nullptr, values, 1, &kCFTypeArrayCallBacks);
      },
      "CFArrayCreate: use of released CFString");
}

TEST_F(ObjectsTest, ResetKeepsCountsOfObjectsStillHeld) {
  CFStringRef s = CFStringCreateWithCString(nullptr, "held", kCFStringEncodingUTF8);
  reset();
  EXPECT_EQ(liveObjects("CFString"), atStart("CFString") + 1);
  CFRelease(s);
}

TEST_F(ObjectsTest, EqualityByContentAndElementIdentity) {
  ElementId app = addApp({.pid = 20});
  ElementId win = addWindow(app, {0, 0, 1, 1});
  ElementId field = addFramed(win, "AXTextField", {1, 1, 1, 1});
  setAttribute(field, "AXLink", Value::elementRef(win));

  AXUIElementRef a1 = AXUIElementCreateApplication(20);
  AXUIElementRef a2 = AXUIElementCreateApplication(20);
  EXPECT_NE(a1, a2);
  EXPECT_TRUE(CFEqual(a1, a2));

  // The application reached as a window's parent is the same element.
  CFTypeRef windows = nullptr;
  ASSERT_EQ(AXUIElementCopyAttributeValue(a1, CFSTR("AXWindows"), &windows), kAXErrorSuccess);
  auto w = (AXUIElementRef)CFArrayGetValueAtIndex((CFArrayRef)windows, 0);
  CFTypeRef parent = nullptr;
  ASSERT_EQ(AXUIElementCopyAttributeValue(w, CFSTR("AXParent"), &parent), kAXErrorSuccess);
  EXPECT_TRUE(CFEqual(parent, a2));
  EXPECT_FALSE(CFEqual(parent, w));

  // Two pids without an application are still told apart.
  AXUIElementRef none1 = AXUIElementCreateApplication(9001);
  AXUIElementRef none2 = AXUIElementCreateApplication(9002);
  EXPECT_FALSE(CFEqual(none1, none2));
  EXPECT_FALSE(CFEqual(none1, a1));

  CFStringRef s1 = CFStringCreateWithCString(nullptr, "AXMoved", kCFStringEncodingUTF8);
  EXPECT_TRUE(CFEqual(s1, CFSTR("AXMoved")));
  EXPECT_FALSE(CFEqual(s1, CFSTR("AXResized")));
  long i = 3;
  double d = 3.0, h = 3.5;
  CFNumberRef ni = CFNumberCreate(nullptr, kCFNumberLongType, &i);
  CFNumberRef nd = CFNumberCreate(nullptr, kCFNumberDoubleType, &d);
  CFNumberRef nh = CFNumberCreate(nullptr, kCFNumberDoubleType, &h);
  EXPECT_TRUE(CFEqual(ni, nd));
  EXPECT_FALSE(CFEqual(ni, nh));
  EXPECT_FALSE(CFEqual(ni, s1));

  for (CFTypeRef r : {(CFTypeRef)a1, (CFTypeRef)a2, windows, parent, (CFTypeRef)none1, (CFTypeRef)none2,
                      (CFTypeRef)s1, (CFTypeRef)ni, (CFTypeRef)nd, (CFTypeRef)nh})
    CFRelease(r);
}

TEST_F(ObjectsTest, TypeIdsAreDistinct) {
  std::set<CFTypeID> ids = {CFStringGetTypeID(),   CFArrayGetTypeID(),      CFNumberGetTypeID(),
                            CFBooleanGetTypeID(),  CFDictionaryGetTypeID(), AXUIElementGetTypeID(),
                            AXObserverGetTypeID(), AXValueGetTypeID(),      CGEventGetTypeID(),
                            CGEventSourceGetTypeID()};
  EXPECT_EQ(ids.size(), 10u);
  EXPECT_EQ(CFGetTypeID(kCFBooleanFalse), CFBooleanGetTypeID());
  EXPECT_EQ(CFGetTypeID(CFSTR("x")), CFStringGetTypeID());
}

TEST_F(ObjectsTest, StringCreationRejectsInvalidUtf8) {
  struct Case {
    const char* name;
    const char* bytes;
    bool valid;
  };
  const Case cases[] = {
      {"ascii", "plain", true},
      {"two-byte", "caf\xC3\xA9", true},
      {"four-byte", "\xF0\x9F\x98\x80", true},
      {"lone continuation", "\x80", false},
      {"truncated", "\xE2\x82", false},
      {"overlong slash", "\xC0\xAF", false},
      {"overlong three-byte", "\xE0\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CFStringRef s = CFStringCreateWithCString(nullptr, c.bytes, kCFStringEncodingUTF8);
    EXPECT_EQ(s != nullptr, c.valid);
    if (s) {
      EXPECT_EQ(text(s), c.bytes);
      CFRelease(s);
    }
  }
  EXPECT_EQ(CFStringCreateWithCString(nullptr, "x", 0x0600), nullptr);
}

TEST_F(ObjectsTest, StringLengthsAndBuffers) {
  // "é" is one UTF-16 unit in two bytes; the emoji two units in four bytes.
  CFStringRef s = CFStringCreateWithCString(nullptr, "a\xC3\xA9\xF0\x9F\x98\x80", kCFStringEncodingUTF8);
  EXPECT_EQ(CFStringGetLength(s), 4);
  EXPECT_EQ(CFStringGetMaximumSizeForEncoding(4, kCFStringEncodingUTF8), 12);
  EXPECT_EQ(CFStringGetMaximumSizeForEncoding(LONG_MAX / 2, kCFStringEncodingUTF8), kCFNotFound);

  char buf[16];
  std::memset(buf, 'z', sizeof buf);
  EXPECT_FALSE(CFStringGetCString(s, buf, 7, kCFStringEncodingUTF8));  // needs 7 bytes + NUL
  EXPECT_TRUE(CFStringGetCString(s, buf, 8, kCFStringEncodingUTF8));
  EXPECT_STREQ(buf, "a\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_FALSE(CFStringGetCString(s, buf, sizeof buf, 0x0600));
  CFRelease(s);
}

TEST_F(ObjectsTest, CStringPtrFollowsTheSwitchAtCreation) {
  CFStringRef with = CFStringCreateWithCString(nullptr, "with", kCFStringEncodingUTF8);
  setCStringPtrAvailable(false);
  CFStringRef without = CFStringCreateWithCString(nullptr, "without", kCFStringEncodingUTF8);
  setCStringPtrAvailable(true);

  ASSERT_NE(CFStringGetCStringPtr(with, kCFStringEncodingUTF8), nullptr);
  EXPECT_STREQ(CFStringGetCStringPtr(with, kCFStringEncodingUTF8), "with");
  EXPECT_EQ(CFStringGetCStringPtr(without, kCFStringEncodingUTF8), nullptr);
  EXPECT_EQ(CFStringGetCStringPtr(with, 0x0600), nullptr);
  EXPECT_EQ(text(without), "without");

  setCStringPtrAvailable(false);
  EXPECT_STREQ(CFStringGetCStringPtr(CFSTR("constant"), kCFStringEncodingUTF8), "constant");
  reset();  // back to giving pointers
  CFStringRef after = CFStringCreateWithCString(nullptr, "after", kCFStringEncodingUTF8);
  EXPECT_NE(CFStringGetCStringPtr(after, kCFStringEncodingUTF8), nullptr);
  for (CFStringRef r : {with, without, after}) CFRelease(r);
}

TEST_F(ObjectsTest, NumbersConvertAndReportLoss) {
  double d = 3.5;
  CFNumberRef n = CFNumberCreate(nullptr, kCFNumberDoubleType, &d);
  long asLong = 0;
  EXPECT_FALSE(CFNumberGetValue(n, kCFNumberLongType, &asLong));
  EXPECT_EQ(asLong, 3);
  int asInt = 0;
  EXPECT_FALSE(CFNumberGetValue(n, kCFNumberIntType, &asInt));
  EXPECT_EQ(asInt, 3);
  double back = 0;
  EXPECT_TRUE(CFNumberGetValue(n, kCFNumberFloat64Type, &back));
  EXPECT_EQ(back, 3.5);
  CFRelease(n);

  long big = 1L << 40;
  CFNumberRef b = CFNumberCreate(nullptr, kCFNumberSInt64Type, &big);
  int32_t small = 0;
  EXPECT_FALSE(CFNumberGetValue(b, kCFNumberSInt32Type, &small));
  int64_t wide = 0;
  EXPECT_TRUE(CFNumberGetValue(b, kCFNumberCFIndexType, &wide));
  EXPECT_EQ(wide, big);
  double asDouble = 0;
  EXPECT_TRUE(CFNumberGetValue(b, kCFNumberCGFloatType, &asDouble));
  EXPECT_EQ(asDouble, static_cast<double>(big));
  CFRelease(b);

  int32_t i = -7;
  CFNumberRef ni = CFNumberCreate(nullptr, kCFNumberSInt32Type, &i);
  long l = 0;
  EXPECT_TRUE(CFNumberGetValue(ni, kCFNumberLongType, &l));
  EXPECT_EQ(l, -7);
  CFRelease(ni);
}

TEST_F(ObjectsTest, DictionariesLookUpKeysByContent) {
  CFDictionaryRef opts = platform::createTrustPromptOptions();
  EXPECT_EQ(CFDictionaryGetCount(opts), 1);
  CFStringRef key = CFStringCreateWithCString(nullptr, "AXTrustedCheckOptionPrompt", kCFStringEncodingUTF8);
  EXPECT_EQ(CFDictionaryGetValue(opts, key), kCFBooleanTrue);
  EXPECT_EQ(CFDictionaryGetValue(opts, CFSTR("other")), nullptr);
  CFRelease(key);
  CFRelease(opts);
}

TEST_F(ObjectsTest, AXValuesDecodeOnlyAsTheirOwnType) {
  CGPoint p{3, 4};
  AXValueRef v = AXValueCreate(kAXValueTypeCGPoint, &p);
  EXPECT_EQ(AXValueGetType(v), kAXValueTypeCGPoint);
  CGSize size{-1, -1};
  EXPECT_FALSE(AXValueGetValue(v, kAXValueTypeCGSize, &size));
  EXPECT_EQ(size.width, -1);  // nothing written
  CGPoint out{};
  EXPECT_TRUE(AXValueGetValue(v, kAXValueTypeCGPoint, &out));
  EXPECT_EQ(out.x, 3);
  EXPECT_EQ(out.y, 4);
  EXPECT_EQ(callCount("AXValueGetValue"), 2);
  CFRelease(v);

  AXError code = kAXErrorNoValue;
  AXValueRef error = AXValueCreate(kAXValueTypeAXError, &code);
  EXPECT_EQ(AXValueGetType(error), kAXValueTypeAXError);
  // Only the error's own four bytes are written.
  struct {
    AXError err;
    int32_t after;
  } decoded{kAXErrorSuccess, 77};
  EXPECT_TRUE(AXValueGetValue(error, kAXValueTypeAXError, &decoded.err));
  EXPECT_EQ(decoded.err, kAXErrorNoValue);
  EXPECT_EQ(decoded.after, 77);
  EXPECT_FALSE(AXValueGetValue(error, kAXValueTypeCGPoint, &out));
  CFRelease(error);
}

}  // namespace
}  // namespace corvane::sim::testing
