// The error an adapter's Execute returns when resources it needs are not
// available: the driver then marks the adapter "skipped" rather than "failed".
#pragma once

#include <string>
#include <vector>

#include "util/error.hpp"

namespace ostrel {

Error RequiredResourcesNotAvailableError(const std::string& adapterName, const std::vector<std::string>& keys);

// True only for the error itself, not for an error that wraps it.
bool IsRequiredResourcesNotAvailable(const Error& err);

}  // namespace ostrel
