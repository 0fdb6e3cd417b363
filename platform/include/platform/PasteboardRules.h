// The pasteboard rules of the AppKit facade that need no pasteboard: which
// item answers a string query, and what of a saved snapshot can be written
// back. Only implementations include it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AppKit.h"

namespace corvane::platform::pasteboard {

// The index of the first item that lists the type, or nothing. The
// pasteboard's own stringForType: answers something else: the text of every
// item that has the type, joined.
std::optional<size_t> firstItemWithType(const std::vector<std::vector<std::string>>& itemTypes,
                                        std::string_view type);

// The items as they can be written back: a representation keeps its type
// only if the name is non-empty, well-formed UTF-8 without NUL (else no
// pasteboard type can carry it); within an item the first representation of a
// type wins, as it is the one a query would have answered; an item left with
// no representation is dropped, as the pasteboard refuses an item without
// types. Order is kept throughout.
std::vector<Item> restorableItems(const std::vector<Item>& items);

}  // namespace corvane::platform::pasteboard
