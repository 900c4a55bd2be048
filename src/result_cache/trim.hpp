// Keeps the local result store under its size cap by removing the blobs and
// records used longest ago.
#pragma once

#include <cstdint>
#include <string>

#include "util/error.hpp"

namespace ostrel::result_cache {

struct TrimReport {
    uint64_t keptBytes = 0;
    uint64_t removedBytes = 0;
    size_t removedFiles = 0;
};

// Removes files of `dir`/ac and `dir`/cas, oldest use first, until at most
// `maxBytes` remain. A file another run removed first is skipped; one that run
// still needs is then a miss for it, never a wrong result.
Result<TrimReport> TrimStore(const std::string& dir, uint64_t maxBytes);

}  // namespace ostrel::result_cache
