// The choices of one reading of a state file into a run.
#pragma once

#include <string>
#include <vector>

namespace ostrel {

// What a reading of a state file takes into the run besides its declarations and adapters.
struct LoadOptions {
    bool resolveDepends = false;          // look the file's "depends" up in the package cache too
    bool allResources = false;            // adopt every value, not only those matching `patterns`
    bool loadResources = false;           // adopt the file's values at all
    std::vector<std::string> patterns{};  // namespace patterns of the values to adopt
};

}  // namespace ostrel
