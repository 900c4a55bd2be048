// The install directory of an adapter package and the "${ADAPTER_PATH}" in its command.
#pragma once

#include <string>
#include <vector>

#include "store/adapters.hpp"
#include "util/error.hpp"

namespace ostrel::adapters {

// With an id in the record: checks that <CacheDir>/adapters/<id>/versions/<version>
// exists ("no adapter matching %q: %v" when it does not) and replaces the first
// "${ADAPTER_PATH}" of every command element with it. Without an id nothing happens.
Status SubstituteAdapterPath(const AdapterConfig& record, std::vector<std::string>& command);

}  // namespace ostrel::adapters
