// The package manager: the local cache of workflows, adapters and tools, the
// registries that say what can be installed, and the operations on both.
//
// A PackageManager holds the process-wide state (directories, loaded root
// registries, sub-registry cache, default label, dependency maps, run-once
// refresh). The free functions at the end work on the process's own instance.
// Every operation takes one re-entrant lock, so overlapping LoadWorkflows calls
// from adapter threads (re-entered through the resource manager) stay consistent.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pkg/host.hpp"
#include "pkg/key_set.hpp"
#include "pkg/registry_types.hpp"
#include "pkg/workflow_definition.hpp"
#include "store/workflow.hpp"
#include "store/workflow_manager.hpp"
#include "util/error.hpp"

namespace ostrel::pkg {

// "workflow version not found"
const Error& ErrWorkflowVersionNotFound();

struct Tool {
    std::string Name;
    std::string Version;
    std::string Url;
    std::string Directory;
    std::string Sha256;
};

struct versionInfo {
    std::string version;
    bool isLatest = false;
    bool isDefault = false;
};

// What the installed-version checks report.
struct InstalledVersion {
    bool installed = false;
    std::string version;
    bool isLatest = false;
    bool isDefault = false;
};

// The version a label or version key means in a sub-registry; a label wins.
std::string _versionForLabel(const SubRegistry& reg, const std::string& labelOrVersion);
// Version keys with "v" in front, valid ones only, highest first.
std::vector<std::string> getSortedVersions(const std::vector<std::string>& names);
// The highest installed version key under workflowDir/versions.
Result<std::string> findLatestVersionDir(const std::string& workflowDir);

class PackageManager {
public:
    // Resolves the base directory and sets up the empty state; a failure is kept
    // and returned by every later registry load.
    explicit PackageManager(std::shared_ptr<Host> host);

    const std::string& BaseDir() const { return baseDir_; }
    std::string DefaultLabel();
    void SetDefaultLabel(std::string label);
    std::vector<OstrelRegistry> LoadedRegistries();

    // Registries and fetching.
    Status _loadOstrelRegistries();
    Status _downloadDefaultOstrelRegistry();
    Status _downloadRegistry(const std::string& url);
    Status _downloadFileToLocation(const std::string& url, const std::string& path);
    // Runs once per instance; later calls return the first call's result.
    Status _refreshOstrelRegistries();
    Result<SubRegistry> _getSubRegistry(const std::string& kind, const std::string& name, bool install);
    Status _installSubRegistry(const std::string& kind, const std::string& name, const std::string& path);

    // Installing.
    Status installWorkflow(const std::string& name, const std::string& version, bool checkInstalled);
    Result<WorkflowDefinition> _getWorkflowDefinition(const std::string& name, const std::string& version,
                                                      bool install);
    Status installAdapter(const std::string& id, const std::string& version);
    Result<Tool> _getTool(const std::string& name, const std::string& version, bool install);

    // Lookup and versions.
    Result<std::vector<WorkflowInfo>> LookupWorkflowInCache(WorkflowManager& manager,
                                                            const std::vector<WorkflowInfo>& requests);
    Result<std::vector<WorkflowInfo>> LoadWorkflows(WorkflowManager& manager, const std::string& cacheDir,
                                                    const WorkflowInfo& info);
    Result<std::string> getWorkflowVersionByLabel(const std::string& name, const std::string& label);
    std::vector<versionInfo> getExistingVersions(const std::string& name, const std::vector<std::string>& sorted,
                                                 const SubRegistry& reg, const std::string& defaultLabel);
    InstalledVersion checkWorkflowVersion(const std::string& name, const std::string& version, const SubRegistry& reg,
                                          const std::string& defaultLabel);
    InstalledVersion checkAllWorkflowVersions(const std::string& name, const SubRegistry& reg,
                                              const std::string& defaultLabel);
    InstalledVersion _checkIfAnyVersionOfWorkflowInstalled(const std::string& name, const std::string& version,
                                                           const SubRegistry& reg);
    Result<bool> checkWorkflowVersionInstalled(const std::string& name, const std::string& version);
    Result<bool> checkWorkflowInstalled(const std::string& name);

    // Uninstall and purge.
    Status uninstallWorkflow(const std::string& name, const std::string& version);
    Status PurgeToolExcept(const ToolInfo& keep);
    Status PurgeWorkflowExcept(const std::vector<WorkflowInfo>& keep);
    Status _purgeWorkflowAndTools();

    // Listing, printed to the host's standard output.
    Status listWorkflowAndTool(const std::vector<std::string>& args);

    // Tool switching and update.
    Result<std::map<std::string, std::string>> GetToolsWithLabel(const std::string& tool, const std::string& label);
    Result<std::string> UseTools(const std::map<std::string, std::string>& tools, const std::string& logFile,
                                 const std::string& runningVersion);
    Status UpdateWorkflows();

private:
    using Dependents = std::map<KeyItem, KeySet>;
    struct Removal {
        KeySet workflows;
        KeySet adapters;
    };
    struct Segregated {
        KeySet remove;
        KeySet keep;
    };

    Status requireStarted() const;
    Result<std::string> kindDir(const std::string& kind) const;
    Result<std::string> itemDir(const std::string& kind, const std::string& name) const;
    Result<std::string> versionDir(const std::string& kind, const std::string& name, const std::string& version) const;
    Status ensureRootRegistry();
    Status refresh();
    Result<std::string> platformDigest(const Downloadable& entry) const;

    Result<KeySet> _checkDependencies(const WorkflowDefinition& def, KeySet& workflows, KeySet& adapters);
    Status _buildDependencyMap();
    Result<Removal> _calculateWorkflowsToRemove(const KeySet& remove, const KeySet& keep);
    Status _removeWorkflowsAndTool(const KeySet& workflows, const KeySet& tools, const KeySet& keep);
    Result<Segregated> _segregateVersions(const std::string& kind, const std::string& name, const std::string& label);

    struct ListDetails {
        std::string version;
        std::string status;
        std::vector<std::string> labels;
    };
    using ListMap = std::map<std::string, std::vector<ListDetails>>;
    Status _updateListDetails(const std::string& kind, const std::string& name, ListMap& out);
    Status _listSingleWorkflowAndTool(const std::string& name);
    void _listAllWorkflowAndTools();

    // Repoints a linked executable (then returns empty text), or copies the new
    // executable beside itself as "-copy" and returns the companion tool to start.
    Result<std::string> prepareReplacement(const std::string& running, const std::string& newExecutable,
                                           const std::map<std::string, Tool>& installed);

    std::recursive_mutex mu_;
    std::shared_ptr<Host> host_;
    std::string baseDir_, registriesDir_, workflowsDir_, toolsDir_, adaptersDir_;
    std::optional<Error> startupError_;
    std::vector<OstrelRegistry> registries_;
    std::map<std::string, std::map<std::string, SubRegistry>> subRegistries_;
    std::string defaultLabel_;
    std::optional<Status> refreshResult_;
    std::map<KeyItem, WorkflowDefinition> definitions_;
    KeySet visited_;
    Dependents workflowDependents_;
    Dependents adapterDependents_;
};

// The process's own package manager, set up on first use.
PackageManager& Packages();

std::string DefaultLabel();
void SetDefaultLabel(std::string label);
Status _loadOstrelRegistries();
Status _downloadRegistry(const std::string& url);
Status _refreshOstrelRegistries();
Status installWorkflow(const std::string& name, const std::string& version, bool checkInstalled);
Status UpdateWorkflows();
Result<std::map<std::string, std::string>> GetToolsWithLabel(const std::string& tool, const std::string& label);
Result<std::string> UseTools(const std::map<std::string, std::string>& tools, const std::string& logFile,
                             const std::string& runningVersion);
Status _purgeWorkflowAndTools();
Status PurgeWorkflowExcept(const std::vector<WorkflowInfo>& keep);
Status PurgeToolExcept(const ToolInfo& keep);
Status uninstallWorkflow(const std::string& name, const std::string& version);
Status listWorkflowAndTool(const std::vector<std::string>& args);
Result<std::vector<WorkflowInfo>> LookupWorkflowInCache(WorkflowManager& manager,
                                                        const std::vector<WorkflowInfo>& requests);
Result<std::vector<WorkflowInfo>> LoadWorkflows(WorkflowManager& manager, const std::string& cacheDir,
                                                const WorkflowInfo& info);

}  // namespace ostrel::pkg
