// Lets the resource manager load a workflow's "depends" from the package cache.
#pragma once

#include "manager/workflow_loader.hpp"

namespace ostrel::cli {

class PackageWorkflowLoader : public WorkflowLoader {
public:
    Result<std::vector<WorkflowInfo>> LoadWorkflows(WorkflowManager& manager, const std::string& cacheDir,
                                                    const WorkflowInfo& workflow) override;
};

}  // namespace ostrel::cli
