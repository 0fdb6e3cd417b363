// The facade's pasteboard rules; see PasteboardRules.h.
#include "platform/PasteboardRules.h"

#include <algorithm>

#include "platform/Utf8.h"

namespace corvane::platform::pasteboard {

std::optional<size_t> firstItemWithType(const std::vector<std::vector<std::string>>& itemTypes,
                                        std::string_view type) {
  for (size_t i = 0; i < itemTypes.size(); ++i)
    if (std::find(itemTypes[i].begin(), itemTypes[i].end(), type) != itemTypes[i].end()) return i;
  return std::nullopt;
}

namespace {

bool isUsableTypeName(const std::string& type) {
  return !type.empty() && type.find('\0') == std::string::npos && isWellFormedUtf8(type);
}

}  // namespace

std::vector<Item> restorableItems(const std::vector<Item>& items) {
  std::vector<Item> out;
  for (const Item& item : items) {
    Item kept;
    for (const auto& rep : item.representations) {
      if (!isUsableTypeName(rep.first)) continue;
      bool seen = std::any_of(kept.representations.begin(), kept.representations.end(),
                              [&](const auto& earlier) { return earlier.first == rep.first; });
      if (!seen) kept.representations.push_back(rep);
    }
    if (!kept.representations.empty()) out.push_back(std::move(kept));
  }
  return out;
}

}  // namespace corvane::platform::pasteboard
