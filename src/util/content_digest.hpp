// A fast digest of a byte stream, fed piece by piece, to tell whether a file
// still holds exactly what was written to it. It detects changes, not crafted
// collisions: a program that forges one only hides its own output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ostrel {

// The size and digest of all bytes given; pieces may be cut anywhere.
class ContentDigest {
public:
    void Add(std::string_view piece);

    struct Sum {
        std::uint64_t size = 0;
        std::uint64_t hash = 0;
        friend bool operator==(const Sum&, const Sum&) = default;
    };
    Sum Finish() const;

    // The sum of one whole text.
    static Sum Of(std::string_view text);

private:
    void mixWord(std::uint64_t word);

    std::uint64_t state_ = 0x9E3779B97F4A7C15ULL;
    std::uint64_t size_ = 0;
    // The bytes of a word not yet complete.
    unsigned char tail_[8] = {};
    size_t tailSize_ = 0;
};

}  // namespace ostrel
