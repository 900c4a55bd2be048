// Gathers what an adapter's result cache key covers: its record, command,
// program and payload, data file, declared files and environment, platform.
#pragma once

#include <string>
#include <vector>

#include "result_cache/action_key.hpp"
#include "result_cache/declaration.hpp"
#include "store/adapters.hpp"
#include "util/error.hpp"

namespace ostrel::adapters {

struct KeyContext {
    const AdapterConfig* record = nullptr;
    std::vector<std::string> command;  // as it runs, without the data file
    const result_cache::CacheDeclaration* declaration = nullptr;
    std::string cacheDir, root, os, arch;
    std::string dataFileBytes;
    // Set when the data file holds sensitive values: the HMAC key for its digest.
    std::string sensitiveKey;
};

Result<result_cache::KeyInputs> GatherKeyInputs(const KeyContext& context);

// The program a command's first word names: as a path when it has a slash
// (against `root` when relative), else through PATH.
Result<std::string> ResolveProgram(const std::string& word, const std::string& root);

}  // namespace ostrel::adapters
