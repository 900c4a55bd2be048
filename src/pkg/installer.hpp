// Installing workflows (with their adapters and dependencies), adapters and tools.
//
// A version is complete or absent: payloads are unpacked beside their version
// folder and renamed into place whole, and a workflow's own file is staged
// under a temporary name and put in place last, once everything it needs is
// installed, so a killed install leaves nothing that passes for installed.
#pragma once

#include <map>
#include <string>

#include "pkg/installed_versions.hpp"
#include "pkg/key_set.hpp"
#include "pkg/package_context.hpp"
#include "pkg/registry_cache.hpp"
#include "pkg/workflow_definition.hpp"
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

// What an install of a workflow does when a matching version is installed already.
enum class WhenInstalled {
    SayAndStop,  // "<name> <version> is already installed."
    Complete,    // install what it needs that is missing
};

class Installer {
public:
    Installer(PackageContext& context, RegistryCache& registries, const InstalledVersions& installed)
        : ctx_(context), registries_(registries), installed_(installed) {}
    Installer(const Installer&) = delete;
    Installer& operator=(const Installer&) = delete;

    Status InstallWorkflow(const std::string& name, const std::string& version, WhenInstalled whenInstalled);
    Status InstallAdapter(const std::string& id, const std::string& version);
    Result<Tool> GetTool(const std::string& name, const std::string& version, Fetch fetch);
    // Installs the default label's version of every installed workflow.
    Status UpdateWorkflows();

    // The definition of an installed workflow version (a label is resolved first).
    Result<WorkflowDefinition> Definition(const std::string& name, const std::string& version);

private:
    Status installWorkflow(const std::string& name, const std::string& version, WhenInstalled whenInstalled);
    Result<std::string> platformDigest(const Downloadable& entry) const;

    PackageContext& ctx_;
    RegistryCache& registries_;
    const InstalledVersions& installed_;
    std::map<KeyItem, WorkflowDefinition> definitions_;
    KeySet visited_;
};

}  // namespace ostrel::pkg
