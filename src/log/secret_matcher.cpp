#include "log/secret_matcher.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <utility>

namespace ostrel::log {

namespace {

constexpr uint32_t kNoState = std::numeric_limits<uint32_t>::max();
// Above this many table entries (4 bytes each) the sparse layout is used.
constexpr size_t kDenseEntries = size_t{1} << 21;

std::vector<std::string_view> views(const std::vector<std::string>& texts) { return {texts.begin(), texts.end()}; }

constexpr size_t kStartBytes = 4;
constexpr size_t kStartBits = size_t{1} << 16;

uint32_t startHash(const char* at) {
    uint32_t word = 0;
    std::memcpy(&word, at, sizeof word);
    return (word * 2654435761u) >> 16;
}

// The length of the prefix `a` and `b` share, eight bytes at a time: sorted,
// each of a value's spellings shares a long one with the one before it.
size_t commonPrefix(std::string_view a, std::string_view b) {
    const size_t shorter = std::min(a.size(), b.size());
    size_t at = 0;
    for (; at + sizeof(uint64_t) <= shorter; at += sizeof(uint64_t)) {
        uint64_t x = 0;
        uint64_t y = 0;
        std::memcpy(&x, a.data() + at, sizeof x);
        std::memcpy(&y, b.data() + at, sizeof y);
        if (x != y) break;
    }
    while (at < shorter && a[at] == b[at]) ++at;
    return at;
}

// The byte at `depth`, or -1 past the end: a text sorts before its extensions.
int byteAt(std::string_view text, size_t depth) {
    return depth < text.size() ? static_cast<unsigned char>(text[depth]) : -1;
}

// Sorts texts that all share their first `depth` bytes, as std::sort would, by
// three-way radix quicksort: a value's spellings share long prefixes, and this
// reads each shared byte about once instead of once for every comparison.
void sortTexts(std::string_view* first, std::string_view* last, size_t depth) {
    while (last - first > 1) {
        if (last - first < 12) {
            for (std::string_view* i = first + 1; i < last; ++i) {
                for (std::string_view* j = i; j > first && j[0].substr(depth) < j[-1].substr(depth); --j)
                    std::swap(j[0], j[-1]);
            }
            return;
        }
        const int a = byteAt(*first, depth);
        const int b = byteAt(first[(last - first) / 2], depth);
        const int c = byteAt(last[-1], depth);
        const int pivot = std::max(std::min(a, b), std::min(std::max(a, b), c));
        std::string_view* less = first;
        std::string_view* greater = last;
        for (std::string_view* i = first; i < greater;) {
            const int byte = byteAt(*i, depth);
            if (byte < pivot) {
                std::swap(*less++, *i++);
            } else if (byte > pivot) {
                std::swap(*i, *--greater);
            } else {
                ++i;
            }
        }
        // The equal ones go on at the next byte, unless they have ended (equal
        // texts). The largest part is sorted on here and the others by recursion,
        // which so never nests deeper than the logarithm of the count.
        struct Part {
            std::string_view* first;
            std::string_view* last;
            size_t depth;
        };
        const Part parts[] = {
            {first, less, depth}, {greater, last, depth}, {less, pivot < 0 ? less : greater, depth + 1}};
        size_t largest = 0;
        for (size_t k = 1; k < std::size(parts); ++k) {
            if (parts[k].last - parts[k].first > parts[largest].last - parts[largest].first) largest = k;
        }
        for (size_t k = 0; k < std::size(parts); ++k) {
            if (k != largest) sortTexts(parts[k].first, parts[k].last, parts[k].depth);
        }
        first = parts[largest].first;
        last = parts[largest].last;
        depth = parts[largest].depth;
    }
}

}  // namespace

SecretMatcher::SecretMatcher(const std::vector<std::string>& texts, Layout layout)
    : SecretMatcher(views(texts), layout) {}

SecretMatcher::SecretMatcher(std::vector<std::string_view> texts, Layout layout) {
    // Sorted, each text shares its path with the one before it up to their common
    // prefix, and each state's edges are made in ascending byte order.
    sortTexts(texts.data(), texts.data() + texts.size(), 0);
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    std::vector<uint32_t> ends{0};  // length of the text ending at each state, 0 for none
    std::vector<uint32_t> edgeParent;
    std::vector<unsigned char> edgeByte;
    std::vector<uint32_t> path{0};
    // At most a state a byte: reserved once, not regrown (and copied to fresh
    // pages) through the build.
    size_t length = 0;
    for (std::string_view text : texts) length += text.size();
    ends.reserve(length + 1);
    edgeParent.reserve(length);
    edgeByte.reserve(length);
    std::string_view previous;
    std::vector<uint64_t> starts(kStartBits / 64, 0);
    size_t startsSet = 0;
    bool startsAnywhere = false;  // a text shorter than a start
    for (std::string_view text : texts) {
        if (text.empty()) continue;
        const size_t common = commonPrefix(previous, text);
        // Sorted, a text begins as the one before it unless they part this early.
        if (text.size() < kStartBytes) {
            startsAnywhere = true;
        } else if (common < kStartBytes) {
            const uint32_t bit = startHash(text.data());
            startsSet += (starts[bit / 64] >> (bit % 64) & 1u) ^ 1u;
            starts[bit / 64] |= uint64_t{1} << (bit % 64);
        }
        path.resize(common + 1);
        for (size_t i = common; i < text.size(); ++i) {
            const auto state = static_cast<uint32_t>(ends.size());
            ends.push_back(0);
            edgeParent.push_back(path.back());
            edgeByte.push_back(static_cast<unsigned char>(text[i]));
            path.push_back(state);
        }
        ends[path.back()] = static_cast<uint32_t>(text.size());
        maxLength_ = std::max(maxLength_, text.size());
        previous = text;
    }
    // With many bits set, looking first would only add to each byte's cost.
    if (!startsAnywhere && startsSet <= kStartBits / 8) starts_ = std::move(starts);

    // Each state's edges side by side (a stable counting sort by parent). Edge e
    // was made with the state it leads to, state e + 1.
    const size_t states = ends.size();
    std::vector<uint32_t> edgeBegin(states + 1, 0);
    for (uint32_t parent : edgeParent) ++edgeBegin[parent + 1];
    for (size_t s = 0; s < states; ++s) edgeBegin[s + 1] += edgeBegin[s];
    std::vector<unsigned char> bytes(edgeByte.size());
    std::vector<uint32_t> targets(edgeParent.size());
    // Each state's next free place, counted up to where the next state's begin,
    // then moved one state on.
    for (size_t e = 0; e < edgeParent.size(); ++e) {
        const uint32_t at = edgeBegin[edgeParent[e]]++;
        bytes[at] = edgeByte[e];
        targets[at] = static_cast<uint32_t>(e + 1);
    }
    std::copy_backward(edgeBegin.begin(), edgeBegin.end() - 1, edgeBegin.end());
    edgeBegin[0] = 0;
    std::vector<uint32_t>().swap(edgeParent);
    std::vector<unsigned char>().swap(edgeByte);

    // Breadth-first order: a state's failure link is shallower than it.
    std::vector<uint32_t> order{0};
    order.reserve(states);
    for (size_t i = 0; i < order.size(); ++i) {
        for (uint32_t e = edgeBegin[order[i]]; e < edgeBegin[order[i] + 1]; ++e) order.push_back(targets[e]);
    }

    for (unsigned char c : bytes) {
        if (classOf_[c] == 0) classOf_[c] = static_cast<uint16_t>(classes_++);
    }
    if (layout == Layout::Table || (layout == Layout::BySize && states * classes_ <= kDenseEntries)) {
        buildDense(order, edgeBegin, bytes, targets, ends);
        return;
    }

    dense_ = false;
    edgeBegin_ = std::move(edgeBegin);
    edgeByte_ = std::move(bytes);
    edgeTarget_ = std::move(targets);
    failure_.assign(states, 0);
    matchLength_ = std::move(ends);
    for (uint32_t e = edgeBegin_[0]; e < edgeBegin_[1]; ++e) rootNext_[edgeByte_[e]] = edgeTarget_[e];
    for (uint32_t state : order) {
        // The longest text ending here is the state's own, else its suffix's.
        if (state != 0 && matchLength_[state] == 0) matchLength_[state] = matchLength_[failure_[state]];
        for (uint32_t e = edgeBegin_[state]; e < edgeBegin_[state + 1]; ++e) {
            const unsigned char byte = edgeByte_[e];
            uint32_t fallback = 0;
            if (state != 0) {
                uint32_t f = failure_[state];
                while (true) {
                    const uint32_t next = f == 0 ? rootNext_[byte] : edge(f, byte);
                    if (next != kNoState && (f != 0 || next != 0)) {
                        fallback = next;
                        break;
                    }
                    if (f == 0) break;
                    f = failure_[f];
                }
            }
            failure_[edgeTarget_[e]] = fallback;
        }
    }
}

size_t SecretMatcher::nextStart(std::string_view text, size_t at) const {
    const uint64_t* starts = starts_.data();
    for (; at + kStartBytes <= text.size(); ++at) {
        const uint32_t bit = startHash(text.data() + at);
        if ((starts[bit / 64] >> (bit % 64) & 1u) != 0) return at;
    }
    return at;
}

void SecretMatcher::buildDense(const std::vector<uint32_t>& order, const std::vector<uint32_t>& edgeBegin,
                               const std::vector<unsigned char>& edgeByte, const std::vector<uint32_t>& edgeTarget,
                               const std::vector<uint32_t>& ends) {
    // Bytes that occur in no text share class 0, which always leads back to the
    // root; the table has one column per distinct byte of the texts, not 256.
    // Rows are in breadth-first order, so the shallow states that ordinary text
    // keeps visiting share few cache lines. A state's row is its failure link's
    // row with its own edges over it.
    const size_t states = ends.size();
    std::vector<uint32_t> rowOf(states, 0);
    for (size_t i = 0; i < order.size(); ++i) rowOf[order[i]] = static_cast<uint32_t>(i);
    std::vector<uint32_t> next(states * classes_, 0);  // by row: the target's row
    std::vector<uint32_t> failure(states, 0);          // by row
    matchLength_.assign(states, 0);
    for (size_t row = 0; row < order.size(); ++row) {
        const uint32_t state = order[row];
        matchLength_[row] = ends[state];
        if (row != 0) {
            if (matchLength_[row] == 0) matchLength_[row] = matchLength_[failure[row]];
            std::copy_n(next.begin() + failure[row] * classes_, classes_, next.begin() + row * classes_);
        }
        for (uint32_t e = edgeBegin[state]; e < edgeBegin[state + 1]; ++e) {
            const size_t column = classOf_[edgeByte[e]];
            const uint32_t child = rowOf[edgeTarget[e]];
            failure[child] = row == 0 ? 0 : next[failure[row] * classes_ + column];
            next[row * classes_ + column] = child;
        }
    }
    table_.resize(next.size());
    for (size_t i = 0; i < next.size(); ++i) {
        const uint32_t target = next[i];
        table_[i] = static_cast<uint32_t>(target * classes_) << 1 | (matchLength_[target] != 0 ? 1u : 0u);
    }
}

uint32_t SecretMatcher::edge(uint32_t state, unsigned char byte) const {
    const unsigned char* first = edgeByte_.data() + edgeBegin_[state];
    const unsigned char* last = edgeByte_.data() + edgeBegin_[state + 1];
    const unsigned char* at = std::lower_bound(first, last, byte);
    return at != last && *at == byte ? edgeTarget_[at - edgeByte_.data()] : kNoState;
}

size_t SecretMatcher::advanceSparse(uint32_t& state, unsigned char byte) const {
    while (true) {
        if (state == 0) {
            state = rootNext_[byte];
            break;
        }
        if (const uint32_t next = edge(state, byte); next != kNoState) {
            state = next;
            break;
        }
        state = failure_[state];
    }
    return matchLength_[state];
}

namespace {

// The longest text ending at `end` covers every shorter one that does; it may
// reach back over stretches found before.
void record(std::vector<Span>& spans, size_t end, size_t length) {
    size_t begin = end - length;
    while (!spans.empty() && spans.back().end > begin) {
        begin = std::min(begin, spans.back().begin);
        end = std::max(end, spans.back().end);
        spans.pop_back();
    }
    spans.push_back(Span{begin, end});
}

}  // namespace

void SecretMatcher::Scan(uint32_t& state, std::string_view text, size_t offset, std::vector<Span>& spans) const {
    if (maxLength_ == 0) return;
    // At the start state the automaton passes over the bytes before the next place
    // a text may begin: none begins in them, nor does a partial one that the state
    // would carry (it would begin with a start looked for). The last bytes, where
    // a text going on in the next piece may begin, are always scanned.
    const bool skips = !starts_.empty();
    if (!dense_) {
        for (size_t i = 0; i < text.size(); ++i) {
            if (skips && state == kStart) i = nextStart(text, i);
            if (size_t length = advanceSparse(state, static_cast<unsigned char>(text[i])))
                record(spans, offset + i + 1, length);
        }
        return;
    }
    // The relay's per-byte cost: one table look-up.
    const uint32_t* table = table_.data();
    uint32_t row = state;
    for (size_t i = 0; i < text.size(); ++i) {
        if (skips && row == kStart) i = nextStart(text, i);
        const uint32_t step = table[row + classOf_[static_cast<unsigned char>(text[i])]];
        row = step >> 1;
        if ((step & 1u) == 0) continue;
        record(spans, offset + i + 1, matchLength_[row / classes_]);
    }
    state = row;
}

std::vector<Span> SecretMatcher::Find(std::string_view text) const {
    std::vector<Span> spans;
    uint32_t state = kStart;
    Scan(state, text, 0, spans);
    return spans;
}

bool SecretMatcher::Mask(std::string_view text, std::string& out) const {
    std::vector<Span> spans = Find(text);
    if (spans.empty()) return false;
    AppendMasked(text, spans, out);
    return true;
}

void AppendMasked(std::string_view text, const std::vector<Span>& spans, std::string& out) {
    size_t at = 0;
    for (const Span& span : spans) {
        out.append(text.substr(at, span.begin - at));
        out.append(kHiddenText);
        at = span.end;
    }
    out.append(text.substr(at));
}

}  // namespace ostrel::log
