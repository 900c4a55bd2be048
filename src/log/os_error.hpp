// Operating-system errors in the form "<op> <path>: <reason>", reason in lower case.
#pragma once

#include <string_view>

#include "util/error.hpp"

namespace ostrel::log {

// The error for `err` (an errno value); "does not exist" stays recognisable.
ostrel::Error OsError(std::string_view op, std::string_view path, int err);

}  // namespace ostrel::log
