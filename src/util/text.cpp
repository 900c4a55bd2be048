/*
 * Trims and lowers ASCII text and finds the known name closest to a mistyped one. NearestName
 * compares lowered copies through EditDistance but returns the candidate in its own spelling, or
 * an empty string, for which DidYouMean adds nothing to a message.
 */
#include "util/text.hpp"

#include <algorithm>
#include <numeric>
#include <vector>

namespace ostrel {

namespace {

// A fixed set, unlike std::isspace, which follows the locale.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

std::string_view TrimSpace(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

std::string LowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

size_t EditDistance(std::string_view a, std::string_view b) {
    // One row of the classic table, reused.
    std::vector<size_t> row(b.size() + 1);
    std::iota(row.begin(), row.end(), size_t{0});
    for (size_t i = 1; i <= a.size(); ++i) {
        // Keeps the previous row's value at j - 1, which row[j - 1] no longer holds once
        // overwritten.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::string NearestName(std::string_view name, std::span<const std::string_view> known) {
    constexpr size_t kMaxEdits = 2;
    constexpr size_t kMinPrefix = 3;
    const std::string lowered = LowerAscii(name);
    std::string_view best;
    size_t bestDistance = kMaxEdits + 1;
    std::string_view prefixed;
    for (std::string_view candidate : known) {
        const std::string other = LowerAscii(candidate);
        if (other == lowered) continue;
        const size_t distance = EditDistance(lowered, other);
        // The distance must also be below the shorter length: "ab" and "cd" are two edits apart
        // but share nothing. On a tie the earlier candidate stays.
        if (distance < bestDistance && distance < std::min(lowered.size(), other.size())) {
            best = candidate;
            bestDistance = distance;
        }
        const size_t shorter = std::min(lowered.size(), other.size());
        // Either name may be the prefix: "time" finds "timeout", three edits away. Used only when
        // no candidate is within two edits.
        if (prefixed.empty() && shorter >= kMinPrefix && lowered.compare(0, shorter, other, 0, shorter) == 0)
            prefixed = candidate;
    }
    return std::string(best.empty() ? prefixed : best);
}

std::string DidYouMean(std::string_view nearest) {
    return nearest.empty() ? std::string() : " (did you mean '" + std::string(nearest) + "'?)";
}

}  // namespace ostrel
