// UTF-8 checks and repair shared by the platform implementations: what
// Foundation would refuse, and what a log line keeps of bad input.
#include <gtest/gtest.h>

#include <string>

#include "platform/Utf8.h"

namespace corvane::platform {
namespace {

const std::string kFFFD = "\xEF\xBF\xBD";

struct Case {
  const char* label;
  std::string bytes;
  bool wellFormed;
  std::string repaired;
};

TEST(Utf8Test, WellFormedOrRepairedPerMaximalSubpart) {
  const Case cases[] = {
      {"empty", "", true, ""},
      {"ASCII", "abc", true, "abc"},
      {"NUL is a character", std::string("a\0b", 3), true, std::string("a\0b", 3)},
      {"em dash", "a \xE2\x80\x94 b", true, "a \xE2\x80\x94 b"},
      {"four bytes", "\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
      {"highest code point", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
      {"lone continuation", "a\x80z", false, "a" + kFFFD + "z"},
      {"invalid lead bytes", "\xC0\xC1\xF5\xFF", false, kFFFD + kFFFD + kFFFD + kFFFD},
      {"overlong two bytes", "\xC0\x80", false, kFFFD + kFFFD},
      {"overlong three bytes", "\xE0\x80\x80", false, kFFFD + kFFFD + kFFFD},
      {"surrogate", "\xED\xA0\x80", false, kFFFD + kFFFD + kFFFD},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, kFFFD + kFFFD + kFFFD + kFFFD},
      {"truncated at the end", "ok\xE2\x80", false, "ok" + kFFFD},
      {"truncated before ASCII", "\xF0\x9F\x98x", false, kFFFD + "x"},
      {"truncated before a lead byte", "\xE2\xE2\x80\x94", false, kFFFD + "\xE2\x80\x94"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(isWellFormedUtf8(c.bytes), c.wellFormed);
    EXPECT_EQ(repairUtf8(c.bytes), c.repaired);
    EXPECT_TRUE(isWellFormedUtf8(repairUtf8(c.bytes)));
  }
}

}  // namespace
}  // namespace corvane::platform
