// Keys of installed items (name or id, version) and sets of them.
#pragma once

#include <compare>
#include <set>
#include <string>

namespace ostrel::pkg {

struct KeyItem {
    std::string Item;
    std::string Version;
    friend auto operator<=>(const KeyItem&, const KeyItem&) = default;
};

using KeySet = std::set<KeyItem>;

inline bool Has(const KeySet& set, const KeyItem& key) { return set.contains(key); }

}  // namespace ostrel::pkg
