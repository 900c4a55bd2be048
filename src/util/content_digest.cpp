/*
 * Computes a 64-bit digest and the byte count of content given in pieces. Add mixes whole
 * eight-byte words into the state and holds up to seven leftover bytes for the next call, so the
 * way the content is split does not change the sum. Finish works on a copy, so more may be added
 * afterwards.
 */
#include "util/content_digest.hpp"

#include <cstring>

namespace ostrel {
namespace {

constexpr std::uint64_t kMultiplier = 0xBF58476D1CE4E5B9ULL;

// `bits` must lie between 1 and 63, since a shift by 64 is undefined.
constexpr std::uint64_t rotate(std::uint64_t x, int bits) { return (x << bits) | (x >> (64 - bits)); }

// The final avalanche of splitmix64: every input bit reaches every output bit.
constexpr std::uint64_t avalanche(std::uint64_t x) {
    x = (x ^ (x >> 30)) * kMultiplier;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

}  // namespace

void ContentDigest::mixWord(std::uint64_t word) {
    state_ = rotate(state_ ^ (word * kMultiplier), 29) * 0x9FB21C651E98DF25ULL;
}

void ContentDigest::Add(std::string_view piece) {
    size_ += piece.size();
    const char* at = piece.data();
    size_t left = piece.size();
    if (tailSize_ > 0) {
        // Fills the held word first: with 5 bytes held and 10 arriving, 3 complete it and the
        // other 7 become the new tail.
        const size_t take = std::min(left, sizeof tail_ - tailSize_);
        std::memcpy(tail_ + tailSize_, at, take);
        tailSize_ += take;
        at += take;
        left -= take;
        if (tailSize_ < sizeof tail_) return;
        std::uint64_t word = 0;
        std::memcpy(&word, tail_, sizeof word);
        mixWord(word);
        tailSize_ = 0;
    }
    for (; left >= sizeof(std::uint64_t); at += sizeof(std::uint64_t), left -= sizeof(std::uint64_t)) {
        std::uint64_t word = 0;
        std::memcpy(&word, at, sizeof word);
        mixWord(word);
    }
    std::memcpy(tail_, at, left);
    tailSize_ = left;
}

ContentDigest::Sum ContentDigest::Finish() const {
    std::uint64_t last = 0;
    std::memcpy(&last, tail_, tailSize_);
    ContentDigest copy = *this;
    // At most seven bytes are held, so their count is mixed in to tell a short tail from the same
    // tail followed by zero bytes.
    copy.mixWord(last ^ (static_cast<std::uint64_t>(tailSize_) << 56));
    return Sum{size_, avalanche(copy.state_ ^ size_)};
}

ContentDigest::Sum ContentDigest::Of(std::string_view text) {
    ContentDigest digest;
    digest.Add(text);
    return digest.Finish();
}

}  // namespace ostrel
