// Loading a workflow's "depends" entries from the package cache. The package
// manager provides it; the resource manager only holds it, so it stays free of
// the package manager's code.
#pragma once

#include <string>
#include <vector>

#include "store/workflow.hpp"
#include "store/workflow_manager.hpp"
#include "util/error.hpp"

namespace ostrel {

class WorkflowLoader {
public:
    virtual ~WorkflowLoader() = default;
    // Looks `workflow` up in the cache under `cacheDir` and loads it into
    // `manager`; returns the requested workflow first, then what it loaded.
    virtual Result<std::vector<WorkflowInfo>> LoadWorkflows(WorkflowManager& manager, const std::string& cacheDir,
                                                            const WorkflowInfo& workflow) = 0;
};

}  // namespace ostrel
