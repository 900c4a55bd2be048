#include "log/secret_matcher.hpp"

#include <algorithm>
#include <deque>
#include <limits>

namespace ostrel::log {

namespace {

constexpr uint32_t kNoState = std::numeric_limits<uint32_t>::max();

}  // namespace

SecretMatcher::SecretMatcher(const std::vector<std::string>& texts) {
    // Bytes that occur in no text share class 0, which always leads back to the root;
    // the table then has one column per distinct byte of the texts, not 256.
    for (const auto& text : texts) {
        for (unsigned char c : text) {
            if (classOf_[c] == 0) classOf_[c] = static_cast<uint16_t>(classes_++);
        }
        maxLength_ = std::max(maxLength_, text.size());
    }

    // The trie, with states numbered in creation order and kNoState for no edge.
    std::vector<uint32_t> next(classes_, kNoState);
    std::vector<uint32_t> ends{0};  // length of the text ending at each state, 0 for none
    for (const auto& text : texts) {
        if (text.empty()) continue;
        uint32_t state = 0;
        for (unsigned char c : text) {
            size_t edge = state * classes_ + classOf_[c];
            if (next[edge] == kNoState) {
                next[edge] = static_cast<uint32_t>(ends.size());
                ends.push_back(0);
                next.resize(next.size() + classes_, kNoState);
            }
            state = next[edge];
        }
        ends[state] = static_cast<uint32_t>(text.size());
    }

    // Breadth first: each state's missing edges are those of its longest proper
    // suffix that is a state too, and it reports the longest text ending there.
    const size_t states = ends.size();
    std::vector<uint32_t> suffix(states, 0);
    matchLength_.assign(states, 0);
    std::deque<uint32_t> pending;
    for (size_t c = 0; c < classes_; ++c) {
        uint32_t& edge = next[c];
        if (edge == kNoState) {
            edge = 0;
        } else {
            pending.push_back(edge);
        }
    }
    for (uint32_t s = 0; s < states; ++s) matchLength_[s] = ends[s];
    while (!pending.empty()) {
        uint32_t state = pending.front();
        pending.pop_front();
        if (matchLength_[state] == 0) matchLength_[state] = matchLength_[suffix[state]];
        for (size_t c = 0; c < classes_; ++c) {
            uint32_t& edge = next[state * classes_ + c];
            uint32_t fallback = next[suffix[state] * classes_ + c];
            if (edge == kNoState) {
                edge = fallback;
            } else {
                suffix[edge] = fallback;
                pending.push_back(edge);
            }
        }
    }

    table_.resize(next.size());
    for (size_t i = 0; i < next.size(); ++i) {
        uint32_t target = next[i];
        table_[i] = static_cast<uint32_t>(target * classes_) << 1 | (matchLength_[target] != 0 ? 1u : 0u);
    }
}

std::vector<Span> SecretMatcher::Find(std::string_view text) const {
    std::vector<Span> spans;
    if (table_.empty()) return spans;
    const uint32_t* table = table_.data();
    uint32_t row = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t step = table[row + classOf_[static_cast<unsigned char>(text[i])]];
        row = step >> 1;
        if ((step & 1u) == 0) continue;
        // The longest text ending here covers every shorter one that does; it may
        // reach back over stretches found before.
        size_t end = i + 1;
        size_t begin = end - matchLength_[row / classes_];
        while (!spans.empty() && spans.back().end > begin) {
            begin = std::min(begin, spans.back().begin);
            spans.pop_back();
        }
        spans.push_back(Span{begin, end});
    }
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
