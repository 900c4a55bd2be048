// Gathers what an adapter's result cache key covers: its record, command,
// program and payload, data file, declared files and environment, platform.
#pragma once

#include <string>
#include <vector>

#include <optional>

#include "result_cache/action_key.hpp"
#include "result_cache/declaration.hpp"
#include "util/error.hpp"

namespace ostrel::result_cache {

struct KeyContext {
    std::string adapterId, adapterVersion;
    std::vector<std::string> command;  // as it runs, without the data file
    const CacheDeclaration* declaration = nullptr;
    std::string cacheDir, root, os, arch;
    // nullopt before the adapter starts (for the plan): the digest is then a note.
    std::optional<std::string> dataFileBytes;
    // Set when the data file holds sensitive values: the HMAC key for its digest.
    std::string sensitiveKey;
};

// What the data file's digest reads as before the adapter has started.
inline constexpr std::string_view kDataNotYetWritten = "written when the adapter starts";

Result<KeyInputs> GatherKeyInputs(const KeyContext& context);

// The directory globs and output paths are relative to ("." when it cannot be read).
std::string WorkingDirectory();

// The program a command's first word names: as a path when it has a slash
// (against `root` when relative), else through PATH.
Result<std::string> ResolveProgram(const std::string& word, const std::string& root);

}  // namespace ostrel::result_cache
