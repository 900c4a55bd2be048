// Small list helpers of the manager.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

inline bool ListContains(const std::vector<std::string>& list, std::string_view s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

// The list without repeats, first occurrences kept in order.
inline std::vector<std::string> WithoutRepeats(const std::vector<std::string>& list) {
    std::vector<std::string> out;
    for (const auto& s : list)
        if (!ListContains(out, s)) out.push_back(s);
    return out;
}

}  // namespace ostrel
