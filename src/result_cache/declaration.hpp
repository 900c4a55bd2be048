// What an adapter's "cache" member declares it depends on and writes.
#pragma once

#include <string>
#include <vector>

namespace ostrel::result_cache {

struct CacheDeclaration {
    std::vector<std::string> files;    // globs of input files
    std::vector<std::string> env;      // names of environment variables
    std::vector<std::string> outputs;  // globs of files it writes
    bool hashSensitive = false;        // "sensitive": "hash"
    bool shorthand = false;            // written as `true`
};

}  // namespace ostrel::result_cache
