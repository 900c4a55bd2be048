// Loading installed workflows from the cache into a workflow manager: the
// version a label names, else the highest installed one.
#pragma once

#include <string>
#include <vector>

#include "pkg/package_context.hpp"
#include "pkg/registry_cache.hpp"
#include "store/workflow.hpp"
#include "store/workflow_manager.hpp"
#include "util/error.hpp"

namespace ostrel::pkg {

class WorkflowLookup {
public:
    WorkflowLookup(PackageContext& context, RegistryCache& registries) : ctx_(context), registries_(registries) {}

    // LoadWorkflows for each request against the manager's cache directory.
    Result<std::vector<WorkflowInfo>> LookupInCache(WorkflowManager& manager,
                                                    const std::vector<WorkflowInfo>& requests);
    // Loads one workflow and its dependencies into `manager`; nothing when it is
    // not in the cache, just `info` when the manager has it already.
    Result<std::vector<WorkflowInfo>> LoadWorkflows(WorkflowManager& manager, const std::string& cacheDir,
                                                    const WorkflowInfo& info);
    // The version `label` (the default label when empty) names; empty when none.
    Result<std::string> VersionByLabel(const std::string& name, const std::string& label);

private:
    PackageContext& ctx_;
    RegistryCache& registries_;
};

}  // namespace ostrel::pkg
