/*
 * Passes the resource manager's request for a workflow on to the package manager's lookup and
 * returns its result unchanged; Ostrel::createManager supplies the instance.
 */
#include "cli/package_workflow_loader.hpp"

#include "pkg/package_manager.hpp"

namespace ostrel::cli {

Result<std::vector<WorkflowInfo>> PackageWorkflowLoader::LoadWorkflows(WorkflowManager& manager,
                                                                       const std::string& cacheDir,
                                                                       const WorkflowInfo& workflow) {
    return pkg::Packages().lookup.LoadWorkflows(manager, cacheDir, workflow);
}

}  // namespace ostrel::cli
