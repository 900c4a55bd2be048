// Masking one line or one log entry as it is shown: a secret is hidden however a
// JSON escape spells its characters, and in an entry read from a JSON line it is
// hidden in the decoded message and in every decoded field.
#pragma once

#include <string>
#include <string_view>

#include "log/entry.hpp"
#include "log/secret_matcher.hpp"

namespace ostrel::log {

// The stretches of `text` that hold a secret as it is or with any of its
// characters written as a JSON escape (\/, \", \n, \u00e4 or \u00E4, pairs).
std::vector<Span> FindSecrets(const SecretMatcher& matcher, std::string_view text);

// Appends `text` to `out` with those stretches replaced by "<HIDDEN>"; when there
// are none, `out` is left as it was and false is returned.
bool MaskText(const SecretMatcher& matcher, std::string_view text, std::string& out);

// Masks the message and every field of `entry` but `adapterName` and `logger`
// (the relay's routing): texts, the names of object members, and numbers whose
// printed form holds a secret, at any depth.
void MaskEntry(const SecretMatcher& matcher, Entry& entry);

}  // namespace ostrel::log
