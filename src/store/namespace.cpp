/*
 * Compares dotted namespaces segment by segment, ignoring ASCII case. The string forms accept
 * equal strings at once and otherwise split both sides and hand over to a segment rule. The rules
 * differ in which side may hold a wildcard and in whether both sides must have the same length.
 */
#include "store/namespace.hpp"

#include <algorithm>

#include "store/namespace_segments.hpp"
#include "util/text.hpp"

namespace ostrel {

namespace {

std::string underscoresToDots(std::string_view s) {
    std::string out(s);
    std::replace(out.begin(), out.end(), '_', '.');
    return out;
}

}  // namespace

std::string CleanNamespace(std::string_view ns) { return underscoresToDots(TrimSpace(ns)); }

std::pair<std::string, std::string> NextKey(std::string_view ns) {
    const auto dot = ns.find('.');
    if (dot == std::string_view::npos) return {std::string(ns), std::string()};
    return {std::string(ns.substr(0, dot)), std::string(ns.substr(dot + 1))};
}

int CountNamespaceSegments(std::string_view ns) {
    const std::string c = CleanNamespace(ns);
    return static_cast<int>(std::count(c.begin(), c.end(), '.'));
}

bool IsWildcardKey(std::string_view segment) { return segment == "*"; }

// Folds only A to Z; other bytes, including those of UTF-8 letters, must be identical, so sizes
// can be compared first.
bool SegmentsEqualFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

Segments SplitSegments(std::string_view ns) {
    Segments out;
    size_t start = 0;
    while (true) {
        const auto dot = ns.find('.', start);
        if (dot == std::string_view::npos) {
            // The tail is added even when empty, so "a." gives "a" and "", and the result has at
            // least one segment, which the calls to back() in ConflictMatchSegments need.
            out.emplace_back(ns.substr(start));
            return out;
        }
        out.emplace_back(ns.substr(start, dot - start));
        start = dot + 1;
    }
}

bool WildcardMatchedSegments(const Segments& name, const Segments& pattern) {
    if (name.size() != pattern.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        if (!IsWildcardKey(pattern[i]) && !SegmentsEqualFold(name[i], pattern[i])) return false;
    }
    return true;
}

bool ExactlyMatchSegments(const Segments& a, const Segments& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (!IsWildcardKey(a[i]) && !IsWildcardKey(b[i]) && !SegmentsEqualFold(a[i], b[i])) return false;
    }
    return true;
}

bool ConflictMatchSegments(const Segments& a, const Segments& b) {
    const bool bShorter = b.size() < a.size();
    const Segments& s = bShorter ? b : a;
    const Segments& l = bShorter ? a : b;
    for (size_t i = 0; i < s.size(); ++i) {
        if (IsWildcardKey(s[i]) || IsWildcardKey(l[i])) continue;
        if (!SegmentsEqualFold(s[i], l[i])) return false;
    }
    if (s.size() == l.size()) return true;
    // s is a prefix of l: a value there would also have to be an object.
    if (IsWildcardKey(s.back())) return true;
    // The last shared segment decides: "a.b" conflicts with "a.b.c" but not with "a.*.c", because
    // that wildcard need not stand for "b".
    return !IsWildcardKey(l[s.size() - 1]);
}

bool WildcardMatched(std::string_view name, std::string_view pattern) {
    // Only the pattern has its underscores turned into dots: the name "a_b" matches the pattern
    // "a_b" by this test alone, since splitting would compare one segment with two.
    if (name == pattern) return true;
    return WildcardMatchedSegments(SplitSegments(name), SplitSegments(underscoresToDots(pattern)));
}

bool SchemaNameExactlyMatch(std::string_view a, std::string_view b) {
    const std::string ca = CleanNamespace(a);
    const std::string cb = CleanNamespace(b);
    if (ca == cb) return true;
    return ExactlyMatchSegments(SplitSegments(ca), SplitSegments(cb));
}

bool ExpandedSchemaConflictMatch(std::string_view a, std::string_view b) {
    const std::string ca = CleanNamespace(a);
    const std::string cb = CleanNamespace(b);
    if (ca == cb) return true;
    return ConflictMatchSegments(SplitSegments(ca), SplitSegments(cb));
}

}  // namespace ostrel
