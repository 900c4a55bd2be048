// Finds where any of a fixed set of texts occurs, in one pass over the input
// whatever the number of texts: an Aho-Corasick automaton. A set of moderate size
// is laid out as a table of transitions over byte classes, so each input byte
// costs one table look-up; a large set (thousands of values, each in all its
// spellings) would make that table gigabytes, so it keeps each state's own edges
// and its failure link instead, still linear in the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/mask_text.hpp"

namespace ostrel::log {

// What every occurrence of a secret is replaced by.
inline constexpr std::string_view kHiddenText = kMaskText;

struct Span {
    size_t begin;
    size_t end;  // one past the last byte
    friend bool operator==(const Span&, const Span&) = default;
};

class SecretMatcher {
public:
    enum class Layout { BySize, Table, Links };

    // Empty texts are ignored; texts may repeat. The layout is chosen by the size
    // of the table unless a test asks for one.
    explicit SecretMatcher(std::vector<std::string_view> texts, Layout layout = Layout::BySize);
    explicit SecretMatcher(const std::vector<std::string>& texts, Layout layout = Layout::BySize);

    // The length of the longest text.
    size_t MaxLength() const { return maxLength_; }

    // The stretches of `text` covered by occurrences, in order; overlapping
    // occurrences make one stretch, touching ones stay apart.
    std::vector<Span> Find(std::string_view text) const;

    // Appends `text` to `out` with each stretch replaced by "<HIDDEN>". When
    // nothing occurs, `out` is left as it was and false is returned.
    bool Mask(std::string_view text, std::string& out) const;

    // For input that arrives in pieces: the state before any input.
    static constexpr uint32_t kStart = 0;
    // Moves `state` over `text`, which starts `offset` bytes into the input, and
    // adds the stretches found to `spans` (offsets into the input), merged with
    // those before as Find merges them.
    void Scan(uint32_t& state, std::string_view text, size_t offset, std::vector<Span>& spans) const;

private:
    void buildDense(const std::vector<uint32_t>& order, const std::vector<uint32_t>& edgeBegin,
                    const std::vector<unsigned char>& edgeByte, const std::vector<uint32_t>& edgeTarget,
                    const std::vector<uint32_t>& ends);
    // The first place from `at` where a text may begin, or where fewer bytes are
    // left than a start is long.
    size_t nextStart(std::string_view text, size_t at) const;
    uint32_t edge(uint32_t state, unsigned char byte) const;
    size_t advanceSparse(uint32_t& state, unsigned char byte) const;

    bool dense_ = true;
    // Dense: a transition is the next state's row offset shifted left by one, with
    // the low bit set when some text ends on arriving there.
    std::vector<uint32_t> table_;
    uint16_t classOf_[256] = {};
    size_t classes_ = 1;
    // Sparse: each state's edges sorted by byte, its failure link, and the root's
    // transitions in full.
    std::vector<uint32_t> edgeBegin_;
    std::vector<unsigned char> edgeByte_;
    std::vector<uint32_t> edgeTarget_;
    std::vector<uint32_t> failure_;
    uint32_t rootNext_[256] = {};
    // A bit for each hash of the first bytes of a text, so that input no text can
    // begin in is passed over without the automaton; empty when it would not pay.
    std::vector<uint64_t> starts_;
    // For states where a text ends: the length of the longest one.
    std::vector<uint32_t> matchLength_;
    size_t maxLength_ = 0;
};

// Appends `text` to `out` with `spans` (in order, apart) replaced by "<HIDDEN>".
void AppendMasked(std::string_view text, const std::vector<Span>& spans, std::string& out);

}  // namespace ostrel::log
