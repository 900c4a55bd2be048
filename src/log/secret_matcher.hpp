// Finds where any of a fixed set of texts occurs, in one pass over the input
// whatever the number of texts: an Aho-Corasick automaton laid out as a table of
// transitions over byte classes, so each input byte costs one table look-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::log {

// What every occurrence of a secret is replaced by.
inline constexpr std::string_view kHiddenText = "<HIDDEN>";

struct Span {
    size_t begin;
    size_t end;  // one past the last byte
    friend bool operator==(const Span&, const Span&) = default;
};

class SecretMatcher {
public:
    // Empty texts are ignored.
    explicit SecretMatcher(const std::vector<std::string>& texts);

    // The length of the longest text.
    size_t MaxLength() const { return maxLength_; }

    // The stretches of `text` covered by occurrences, in order; overlapping
    // occurrences make one stretch, touching ones stay apart.
    std::vector<Span> Find(std::string_view text) const;

    // Appends `text` to `out` with each stretch replaced by "<HIDDEN>". When
    // nothing occurs, `out` is left as it was and false is returned.
    bool Mask(std::string_view text, std::string& out) const;

private:
    // A transition: the next state's row offset shifted left by one, with the low
    // bit set when some text ends on arriving there.
    std::vector<uint32_t> table_;
    // For states where a text ends: the length of the longest one.
    std::vector<uint32_t> matchLength_;
    uint16_t classOf_[256] = {};
    size_t classes_ = 1;
    size_t maxLength_ = 0;
};

// Appends `text` to `out` with `spans` (in order, apart) replaced by "<HIDDEN>".
void AppendMasked(std::string_view text, const std::vector<Span>& spans, std::string& out);

}  // namespace ostrel::log
