// A hint carried in an error's wrap chain: whoever logs the error adds, after it,
// a line saying what to do instead. The error's own text stays as it is.
#pragma once

#include <optional>
#include <string>

#include "util/error.hpp"

namespace ostrel {

Error WithHint(std::string text, std::string hint);
// The hint somewhere in `err`'s wrap chain.
std::optional<std::string> HintOf(const Error& err);

}  // namespace ostrel
