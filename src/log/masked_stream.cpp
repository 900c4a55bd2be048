#include "log/masked_stream.hpp"

#include <algorithm>

namespace ostrel::log {

std::string_view MaskedStream::Write(std::string_view chunk) {
    const SecretMatcher* matcher = view_.Current();
    // The set only grows, so nothing is held while there is no matcher.
    if (matcher == nullptr) {
        total_ += chunk.size();
        released_ = total_;
        return chunk;
    }
    if (matcher != matcher_) {
        // A new set: what is held may begin one of its new texts.
        matcher_ = matcher;
        state_ = SecretMatcher::kStart;
        matcher->Scan(state_, held_, released_, spans_);
    }
    const uint64_t chunkStart = total_;
    matcher->Scan(state_, chunk, chunkStart, spans_);
    total_ += chunk.size();

    // An occurrence ending later starts within the last MaxLength() - 1 bytes, and
    // none reaches back over a line feed.
    uint64_t final = total_ - std::min<uint64_t>(total_ - released_, matcher->MaxLength() - 1);
    if (size_t feed = chunk.rfind('\n'); feed != std::string_view::npos) {
        final = std::max<uint64_t>(final, chunkStart + feed + 1);
    }
    if (held_.empty() && (spans_.empty() || spans_.front().begin >= final)) {
        // Nothing to replace: the ready part is the chunk's own bytes.
        const size_t cut = static_cast<size_t>(final - chunkStart);
        held_.assign(chunk.substr(cut));
        released_ = final;
        return chunk.substr(0, cut);
    }
    ready_.clear();
    release(final, chunk, chunkStart);
    std::string rest;
    const uint64_t restFrom = final;
    if (restFrom < chunkStart) rest.assign(held_, static_cast<size_t>(restFrom - (chunkStart - held_.size())));
    rest.append(chunk.substr(static_cast<size_t>(std::max(restFrom, chunkStart) - chunkStart)));
    held_.swap(rest);
    released_ = final;
    return ready_;
}

std::string_view MaskedStream::Finish() {
    ready_.clear();
    release(total_, {}, total_);
    held_.clear();
    released_ = total_;
    spans_.clear();
    openMarked_ = false;
    state_ = SecretMatcher::kStart;
    return ready_;
}

void MaskedStream::appendBytes(uint64_t from, uint64_t to, std::string_view chunk, uint64_t chunkStart) {
    const uint64_t heldStart = chunkStart - held_.size();
    if (from < chunkStart) {
        const uint64_t end = std::min(to, chunkStart);
        ready_.append(held_, static_cast<size_t>(from - heldStart), static_cast<size_t>(end - from));
        from = end;
    }
    if (from < to) ready_.append(chunk.substr(static_cast<size_t>(from - chunkStart), static_cast<size_t>(to - from)));
}

void MaskedStream::release(uint64_t final, std::string_view chunk, uint64_t chunkStart) {
    uint64_t at = released_;
    size_t done = 0;
    for (; done < spans_.size() && spans_[done].begin < final; ++done) {
        const Span& span = spans_[done];
        if (at < span.begin) {
            appendBytes(at, span.begin, chunk, chunkStart);
            openMarked_ = false;
        }
        if (!openMarked_) ready_.append(kHiddenText);
        openMarked_ = true;
        at = std::max<uint64_t>(at, std::min<uint64_t>(span.end, final));
        if (span.end > final) break;  // may still grow: its marker is out, the rest is skipped
        openMarked_ = false;
    }
    spans_.erase(spans_.begin(), spans_.begin() + static_cast<std::ptrdiff_t>(done));
    if (at < final) appendBytes(at, final, chunk, chunkStart);
}

}  // namespace ostrel::log
