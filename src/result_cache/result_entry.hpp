// One cached result: what a successful run left behind, stored as blobs under
// their digests and one action record under the key that names them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "result_cache/result_store.hpp"
#include "util/error.hpp"

namespace ostrel::result_cache {

struct OutputFile {
    std::string path;  // relative to the working directory
    unsigned mode = 0644;
    std::string bytes;
};

struct ResultEntry {
    std::string dataFile;  // as the program left it
    std::string out, err;  // the masked output, without the capture files' header line
    std::vector<OutputFile> outputs;
    double seconds = 0;  // how long the run took
};

// Blobs first, the record last, so a reader that finds the record finds its blobs.
Status SaveEntry(ResultStore& store, const std::string& key, const ResultEntry& entry);

// nullopt when the store has no whole, intact entry for `key`. A record or blob
// whose bytes do not match what names them is removed from the store (unless
// `removeDamaged` is false: a read-only cache), and `damaged` (when given) says which.
Result<std::optional<ResultEntry>> LoadEntry(ResultStore& store, const std::string& key, std::string* damaged = nullptr,
                                             bool removeDamaged = true);

}  // namespace ostrel::result_cache
