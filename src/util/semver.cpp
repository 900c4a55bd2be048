/*
 * Splits a version text into views and compares the pieces as text, so numbers of any length work
 * without overflow. parse moves from front to back: each helper checks a piece and takes it off
 * the text, and whatever is left at the end makes the version invalid. Validation only asks
 * whether parse succeeds, while comparison parses both sides and stops at the first part that
 * differs. The views point into the caller's text, which must outlive them.
 */
#include "util/semver.hpp"

#include <optional>
#include <vector>

namespace ostrel {
namespace {

struct Parsed {
    std::string_view major, minor, patch;
    std::vector<std::string_view> pre;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isIdentChar(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }

bool isNumeric(std::string_view s) {
    for (char c : s)
        if (!isDigit(c)) return false;
    return !s.empty();
}

// Decimal without leading zeros; consumes it from the front of `s`.
std::optional<std::string_view> takeNumber(std::string_view& s) {
    size_t n = 0;
    while (n < s.size() && isDigit(s[n])) ++n;
    // "0" passes, "01" does not. On failure `s` is left as it was.
    if (n == 0 || (n > 1 && s[0] == '0')) return std::nullopt;
    auto num = s.substr(0, n);
    s.remove_prefix(n);
    return num;
}

// Dot-separated non-empty identifiers up to `stop` (or the end).
std::optional<std::vector<std::string_view>> takeIdents(std::string_view& s, char stop, bool numericRule) {
    std::vector<std::string_view> out;
    size_t end = s.find(stop);
    std::string_view part = s.substr(0, end);
    // The stop character stays in `s`, so after a pre-release the caller still sees the '+' that
    // opens the build part.
    s.remove_prefix(end == std::string_view::npos ? s.size() : end);
    while (true) {
        size_t dot = part.find('.');
        auto id = part.substr(0, dot);
        // The loop body runs even when the part is empty, so this rejects "v1.2.3-" as well as
        // "a..b" and "a.".
        if (id.empty()) return std::nullopt;
        for (char c : id)
            if (!isIdentChar(c)) return std::nullopt;
        // Set for pre-releases only: "-rc.01" is refused, "+01" is accepted.
        if (numericRule && isNumeric(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
        out.push_back(id);
        if (dot == std::string_view::npos) break;
        part.remove_prefix(dot + 1);
    }
    return out;
}

std::optional<Parsed> parse(std::string_view v) {
    if (v.empty() || v[0] != 'v') return std::nullopt;
    v.remove_prefix(1);
    // Parts not given stay "0", so v1, v1.0 and v1.0.0 compare equal.
    Parsed p{"0", "0", "0", {}};
    auto major = takeNumber(v);
    if (!major) return std::nullopt;
    p.major = *major;
    if (v.empty()) return p;
    if (v[0] != '.') return std::nullopt;
    v.remove_prefix(1);
    auto minor = takeNumber(v);
    if (!minor) return std::nullopt;
    p.minor = *minor;
    if (v.empty()) return p;
    if (v[0] != '.') return std::nullopt;
    v.remove_prefix(1);
    auto patch = takeNumber(v);
    if (!patch) return std::nullopt;
    p.patch = *patch;
    if (!v.empty() && v[0] == '-') {
        v.remove_prefix(1);
        auto pre = takeIdents(v, '+', true);
        if (!pre) return std::nullopt;
        p.pre = std::move(*pre);
    }
    if (!v.empty() && v[0] == '+') {
        v.remove_prefix(1);
        if (!takeIdents(v, '\0', false)) return std::nullopt;
    }
    if (!v.empty()) return std::nullopt;
    return p;
}

// Numbers without leading zeros compare by length first, then by text.
int compareNumbers(std::string_view a, std::string_view b) {
    // By text alone "10" would sort before "9"; the longer one is larger.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a == b ? 0 : (a < b ? -1 : 1);
}

int compareIdent(std::string_view a, std::string_view b) {
    bool na = isNumeric(a), nb = isNumeric(b);
    if (na && nb) return compareNumbers(a, b);
    // A numeric identifier is lower than one with letters or hyphens: "1" comes before "alpha".
    if (na != nb) return na ? -1 : 1;
    return a == b ? 0 : (a < b ? -1 : 1);
}

int comparePre(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
    if (a.empty() || b.empty()) {
        if (a.empty() && b.empty()) return 0;
        return a.empty() ? 1 : -1;  // a release is higher than its pre-releases
    }
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (int c = compareIdent(a[i], b[i]); c != 0) return c;
    // All shared identifiers are equal here, so the longer list is higher: "alpha" comes before
    // "alpha.1".
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

}  // namespace

bool IsValidSemver(std::string_view v) { return parse(v).has_value(); }

int CompareSemver(std::string_view a, std::string_view b) {
    auto pa = parse(a), pb = parse(b);
    if (!pa || !pb) {
        if (!pa && !pb) return 0;
        return pa ? 1 : -1;
    }
    if (int c = compareNumbers(pa->major, pb->major); c != 0) return c;
    if (int c = compareNumbers(pa->minor, pb->minor); c != 0) return c;
    if (int c = compareNumbers(pa->patch, pb->patch); c != 0) return c;
    return comparePre(pa->pre, pb->pre);
}

}  // namespace ostrel
