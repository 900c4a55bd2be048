// What the loading can tell about the "in" and "out" patterns of the adapters a
// run will start, before any of them runs: a pattern that matches no declared
// resource, and an object or list of a custom type read by its exact name.
#pragma once

#include <string>
#include <vector>

#include "store/adapters.hpp"
#include "store/storage.hpp"

namespace ostrel::cli {

// Whether `adapter` runs in one of `stages` (lower case): what the plan and the
// warnings look at. Default adapters run only when a resource needs them.
bool RunsInStages(const Adapter& adapter, const std::vector<std::string>& stages);

// One message per finding, adapters in the given order.
std::vector<std::string> PatternWarnings(const std::vector<std::string>& stages,
                                         const std::vector<AdapterPtr>& adapters, Storage& store);

}  // namespace ostrel::cli
