/*
 * Checks that a digest fed in pieces equals the one computed over the whole text, and that changed
 * content gives a different hash. Both use a fixed sample text, so failures repeat exactly.
 */
#include "util/content_digest.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ostrel {
namespace {

std::string sample(size_t size) {
    std::string text;
    // Steps of 7 through 26 letters give a, h, o, v, c and repeat only after 26 bytes, so
    // neighbours differ.
    for (size_t i = 0; i < size; ++i) text += static_cast<char>('a' + (i * 7) % 26);
    return text;
}

// The writer hands its text over in pieces of any size; the sum is the text's.
TEST(ContentDigest, PiecesCutAnywhereGiveTheSumOfTheWhole) {
    for (size_t size : {0, 1, 7, 8, 9, 63, 64, 1000}) {
        const std::string text = sample(size);
        for (size_t piece : {1, 3, 8, 13, 500}) {
            SCOPED_TRACE(std::to_string(size) + " in pieces of " + std::to_string(piece));
            ContentDigest digest;
            // For size 0 nothing is added at all, and substr shortens the last piece: 9 bytes by 8
            // gives 8 and 1.
            for (size_t at = 0; at < text.size(); at += piece) digest.Add(std::string_view(text).substr(at, piece));
            EXPECT_EQ(digest.Finish(), ContentDigest::Of(text));
            // Finish is called a second time, so it must not disturb the result.
            EXPECT_EQ(digest.Finish().size, size);
        }
    }
}

// Every one-byte change, and trailing zero bytes, change the sum.
TEST(ContentDigest, AnyChangedByteChangesTheSum) {
    const std::string text = sample(100);
    const auto sum = ContentDigest::Of(text);
    for (size_t at = 0; at < text.size(); ++at) {
        for (char delta : {1, 32, -128}) {
            std::string changed = text;
            changed[at] = static_cast<char>(changed[at] + delta);
            EXPECT_NE(ContentDigest::Of(changed).hash, sum.hash) << at << " " << int(delta);
        }
    }
    EXPECT_NE(ContentDigest::Of(std::string(5, '\0')).hash, ContentDigest::Of(std::string(6, '\0')).hash);
    EXPECT_NE(ContentDigest::Of("ab").hash, ContentDigest::Of("ba").hash);
}

}  // namespace
}  // namespace ostrel
