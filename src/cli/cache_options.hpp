// The options of the result cache (--cache-mode, --cache-max-size,
// --remote-cache) and its trimming at the end of a run and on --purge.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "cli/startup_action.hpp"

namespace ostrel::cli {

void AddCacheOptions(std::map<std::string, std::unique_ptr<CLIOption>, std::less<>>& table);

// Trims the local result store under `cacheDir` to the size cap; a failure is a warning.
void TrimResultCache(const std::string& cacheDir);

}  // namespace ostrel::cli
