#include "log/masked_stream.hpp"

#include <algorithm>
#include <vector>

namespace ostrel::log {

std::string_view MaskedStream::Write(std::string_view chunk) {
    const SecretMatcher* matcher = view_.Current();
    // The set only grows, so nothing is held while there is no matcher.
    if (matcher == nullptr) return chunk;
    held_.append(chunk);
    std::vector<Span> spans = matcher->Find(held_);

    // Everything up to the last line feed is final; after it, an occurrence not yet
    // complete starts within the last max_length() - 1 bytes, and one found that
    // reaches over the cut may still grow, so it waits whole.
    size_t keep = std::min(held_.size(), matcher->MaxLength() - 1);
    size_t cut = held_.size() - keep;
    size_t feed = held_.rfind('\n');
    if (feed != std::string::npos) cut = std::max(cut, feed + 1);
    auto firstAfter = std::find_if(spans.begin(), spans.end(), [cut](const Span& s) { return s.end > cut; });
    if (firstAfter != spans.end()) cut = std::min(cut, firstAfter->begin);
    spans.erase(firstAfter, spans.end());

    ready_.clear();
    AppendMasked(std::string_view(held_).substr(0, cut), spans, ready_);
    held_.erase(0, cut);
    return ready_;
}

std::string_view MaskedStream::Finish() {
    ready_.clear();
    const SecretMatcher* matcher = view_.Current();
    if (matcher == nullptr || !matcher->Mask(held_, ready_)) ready_.swap(held_);
    held_.clear();
    return ready_;
}

}  // namespace ostrel::log
