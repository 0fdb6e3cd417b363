// The facade's pasteboard rules: the item a string query answers from, and
// what of a saved snapshot is written back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/PasteboardRules.h"

namespace corvane::platform::pasteboard {
namespace {

const char* const kText = "public.utf8-plain-text";

TEST(PasteboardRulesTest, StringQueriesAnswerFromTheFirstItemWithTheType) {
  struct Case {
    const char* label;
    std::vector<std::vector<std::string>> types;
    std::optional<size_t> expected;
  };
  const Case cases[] = {
      {"no items", {}, std::nullopt},
      {"no item has it", {{"public.png"}, {"public.rtf"}}, std::nullopt},
      {"only a later item has it", {{"public.png"}, {"public.rtf", kText}}, 1},
      {"every item has it", {{kText}, {kText}}, 0},
      {"an item without types", {{}, {kText}}, 1},
      {"a prefix is not the type", {{"public.utf8-plain"}, {kText}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(firstItemWithType(c.types, kText), c.expected);
  }
}

TEST(PasteboardRulesTest, RestoreKeepsEveryUsableRepresentationInOrder) {
  const std::string png("\x89PNG\0\r\n", 7);
  std::vector<Item> saved = {
      {{{"public.png", png}, {kText, "caption"}, {"org.nspasteboard.TransientType", ""}}},
      {{{kText, "second \xE2\x80\x94 item"}}},
  };
  std::vector<Item> restored = restorableItems(saved);
  ASSERT_EQ(restored.size(), 2u);
  EXPECT_EQ(restored[0].representations, saved[0].representations);  // NUL bytes and empty data kept
  EXPECT_EQ(restored[1].representations, saved[1].representations);
}

TEST(PasteboardRulesTest, RestoreDropsWhatNoPasteboardCanCarry) {
  std::vector<Item> saved = {
      {{{"", "nameless"}, {kText, "first"}, {std::string("public.\0png", 11), "x"}, {kText, "second"}}},
      {{{"bad\xFFtype", "x"}}},  // left with nothing: the whole item goes
      {},
      {{{"public.rtf", "{\\rtf1}"}}},
  };
  std::vector<Item> restored = restorableItems(saved);
  ASSERT_EQ(restored.size(), 2u);
  ASSERT_EQ(restored[0].representations.size(), 1u);
  EXPECT_EQ(restored[0].representations[0], std::make_pair(std::string(kText), std::string("first")));
  ASSERT_EQ(restored[1].representations.size(), 1u);
  EXPECT_EQ(restored[1].representations[0].first, "public.rtf");
}

}  // namespace
}  // namespace corvane::platform::pasteboard
