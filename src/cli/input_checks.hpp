// Checks on words typed by the user before they reach the store or the package cache.
#pragma once

#include <string_view>

#include "util/error.hpp"

namespace ostrel::cli {

inline constexpr std::size_t kMaxKeyLength = 128;
inline constexpr std::size_t kMaxValueLength = 1024;

// A resource key: at most 128 bytes of letters, digits, "_" and ".".
Status ValidateKey(std::string_view key);
// A command-line resource value: at most 1024 bytes.
Status ValidateValue(std::string_view value);
// True for a non-empty word made only of characters other than ASCII letters and digits.
bool OnlySpecialCharacters(std::string_view word);
// Rejects a word made only of special characters; `role` names the word in the message.
Status ValidateInput(std::string_view word, std::string_view role);

}  // namespace ostrel::cli
