/*
 * Checks words by length and by character, and reports the first broken rule as an error; none of
 * the checks changes the word.
 */
#include "cli/input_checks.hpp"

#include "util/message.hpp"

namespace ostrel::cli {

namespace {

// Spelled out as ranges because std::isalnum depends on the locale and is undefined for negative
// char values.
bool isAsciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

Status ValidateKey(std::string_view key) {
    // 128 bytes pass and 129 fail; an empty key passes both checks.
    if (key.size() > kMaxKeyLength) {
        return fail("The maximum allowed length of a key is 128 characters, one or more keys exceed the limit allowed");
    }
    for (char c : key) {
        if (!isAsciiAlnum(c) && c != '_' && c != '.') {
            return fail(
                Sprintf("The keys '%s' have invalid format, Keys should be alphanumeric and can contain . or _", key));
        }
    }
    return {};
}

Status ValidateValue(std::string_view value) {
    if (value.size() > kMaxValueLength) {
        return fail(
            "The maximum allowed length of a value is 1024 characters, one or more values exceed the limit allowed");
    }
    return {};
}

bool OnlySpecialCharacters(std::string_view word) {
    // An empty word is not counted as special, so ValidateInput accepts it.
    if (word.empty()) return false;
    for (char c : word) {
        // One letter or digit is enough: "a--" passes, "--" does not.
        if (isAsciiAlnum(c)) return false;
    }
    return true;
}

Status ValidateInput(std::string_view word, std::string_view role) {
    if (OnlySpecialCharacters(word)) {
        return fail(Sprintf("Bad input: %s should not contain only special characters", role));
    }
    return {};
}

}  // namespace ostrel::cli
