/*
 * Checks the limits on keys, values and input words given on the command line, with the exact
 * error texts. Each validator gives either success or an error, and the tables pair inputs at and
 * just past a limit with the expected outcome.
 */
#include <gtest/gtest.h>

#include "cli/input_checks.hpp"

namespace ostrel::cli {
namespace {

// Unlike the format error, this text does not quote the key, so both cases that are too long share
// it.
const std::string kBadKeyLength =
    "The maximum allowed length of a key is 128 characters, one or more keys exceed the limit allowed";

TEST(ValidateKey, AcceptsTheAllowedCharactersUpToTheLimit) {
    struct Case {
        std::string key;
        std::string error;  // empty: accepted
    };
    const Case cases[] = {
        {"scan.project_name", ""},
        {"", ""},  // the empty key passes; the store then finds no resource
        {std::string(128, 'a'), ""},
        {std::string(129, 'a'), kBadKeyLength},
        {"a-b", "The keys 'a-b' have invalid format, Keys should be alphanumeric and can contain . or _"},
        {"a b", "The keys 'a b' have invalid format, Keys should be alphanumeric and can contain . or _"},
        {"caf\xc3\xa9",
         "The keys 'caf\xc3\xa9' have invalid format, Keys should be alphanumeric and can contain . or _"},
        {std::string(129, '-'), kBadKeyLength},  // the length is checked first
    };
    // The key is printed on failure, since the table rows carry no labels.
    for (const auto& c : cases) {
        auto r = ValidateKey(c.key);
        if (c.error.empty()) {
            EXPECT_TRUE(r.has_value()) << c.key;
        } else {
            // Must stop the test here, because error() is read next and exists only on failure.
            ASSERT_FALSE(r.has_value()) << c.key;
            EXPECT_EQ(r.error().text(), c.error);
        }
    }
}

TEST(ValidateValue, LimitIsCountedInBytes) {
    EXPECT_TRUE(ValidateValue(std::string(1024, 'v')).has_value());
    EXPECT_TRUE(ValidateValue("").has_value());
    auto over = ValidateValue(std::string(1025, 'v'));
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().text(),
              "The maximum allowed length of a value is 1024 characters, one or more values exceed the limit allowed");
    // 512 two-byte characters are 1024 bytes; one more is over.
    std::string twoByte;
    // 513 characters make 1026 bytes, over the limit of 1024 although the character count is far
    // below it.
    for (int i = 0; i < 513; ++i) twoByte += "\xc3\xa9";
    EXPECT_FALSE(ValidateValue(twoByte).has_value());
}

TEST(ValidateInput, RejectsWordsOfOnlySpecialCharacters) {
    // One ASCII letter or digit is enough, so "@1" passes while "@@" does not. The empty word
    // passes as well.
    const std::pair<std::string, bool> cases[] = {
        {"", true},   {"w", true},   {"w@1.0", true}, {"@1", true},
        {"-", false}, {"@@", false}, {"..", false},   {"\xc3\xa9", false},  // no ASCII letter or digit
    };
    for (const auto& [word, ok] : cases) {
        // The second argument names the input in the error text, as the expected message below
        // shows.
        auto r = ValidateInput(word, "label");
        EXPECT_EQ(r.has_value(), ok) << word;
        if (!r) {
            EXPECT_EQ(r.error().text(), "Bad input: label should not contain only special characters");
        }
    }
}

}  // namespace
}  // namespace ostrel::cli
