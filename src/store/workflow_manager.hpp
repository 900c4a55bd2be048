// What the package manager needs of the resource manager: the workflows loaded
// in this run, the cache directory, and loading an installed workflow file.
#pragma once

#include <string>
#include <vector>

#include "store/load_options.hpp"
#include "store/workflow.hpp"
#include "util/error.hpp"

namespace ostrel {

class WorkflowManager {
public:
    virtual ~WorkflowManager() = default;

    // Names of the workflows loaded in this run, in loading order.
    virtual std::vector<std::string> GetLoadedWorkflows() = 0;
    virtual void AddToLoadedWorkflows(const std::string& name) = 0;
    // The package cache base directory.
    virtual std::string CacheDir() = 0;
    // Loads the state file at `path` into the run; with `options.resolveDepends` its
    // "depends" are looked up in the package cache too. Returns the dependency
    // workflows that this loaded. May be called from several threads at once and
    // re-entered (a dependency's file is loaded inside the outer call).
    virtual Result<std::vector<WorkflowInfo>> ExtendFromStateFile(const std::string& source, const std::string& path,
                                                                  const LoadOptions& options) = 0;
};

}  // namespace ostrel
