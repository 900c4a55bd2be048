// What the result cache key of each planned adapter that declares "cache" is
// made of, as far as it is known before the run: the data file is not yet written.
#pragma once

#include <string>
#include <vector>

#include "cli/plan.hpp"

namespace ostrel::cli {

struct PlatformFacts {
    std::string cacheDir, os, arch;
};

void AddCacheKeys(RunPlan& plan, const std::vector<AdapterPtr>& adapters, const PlatformFacts& facts);

}  // namespace ostrel::cli
