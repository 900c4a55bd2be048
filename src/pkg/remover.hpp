// Uninstalling and purging: the workflows asked for, the dependencies and
// adapters nothing else needs any more, and tool versions.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "pkg/installer.hpp"
#include "pkg/key_set.hpp"
#include "pkg/package_context.hpp"
#include "pkg/registry_cache.hpp"
#include "store/workflow.hpp"
#include "util/error.hpp"

namespace ostrel::pkg {

class Remover {
public:
    Remover(PackageContext& context, RegistryCache& registries, Installer& installer)
        : ctx_(context), registries_(registries), installer_(installer) {}
    Remover(const Remover&) = delete;
    Remover& operator=(const Remover&) = delete;

    // One version (a label is resolved) or, with an empty version, every version.
    Status Uninstall(const std::string& name, const std::string& version);
    // Every version of the tool but the one `keep` names (the default label when empty).
    Status PurgeToolExcept(const ToolInfo& keep);
    // Every version of each workflow but the one named, and what only they needed.
    Status PurgeWorkflowsExcept(const std::vector<WorkflowInfo>& keep);
    // Every workflow and tool version but the default label's.
    Status PurgeAll();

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

    Result<KeySet> checkDependencies(const WorkflowDefinition& def, KeySet& workflows, KeySet& adapters);
    Status buildDependencyMap();
    Result<Removal> workflowsToRemove(const KeySet& remove, const KeySet& keep);
    Status removeWorkflowsAndTools(const KeySet& workflows, const KeySet& tools, const KeySet& keep);
    Result<Segregated> segregateVersions(ItemKind kind, const std::string& name, const std::string& label);

    PackageContext& ctx_;
    RegistryCache& registries_;
    Installer& installer_;
    Dependents workflowDependents_;
    Dependents adapterDependents_;
};

}  // namespace ostrel::pkg
