// The package manager: the local cache of workflows, adapters and tools, the
// registries that say what can be installed, and the operations on both, as
// parts that share one PackageContext:
//
//   registries  root and sub-registries: load, register, refresh (RegistryCache)
//   installed   which workflow versions are installed (InstalledVersions)
//   installer   workflows with their adapters and dependencies, tools (Installer)
//   lookup      installed workflows loaded into a workflow manager (WorkflowLookup)
//   remover     uninstall and purge (Remover)
//   listing     --list (Listing)
//   tools       --use: tool versions by label, switching ostrel-cli (ToolSwitch)
//
// Each operation takes the cache lock itself: exclusive for changes, shared for reads.
#pragma once

#include <memory>
#include <string>

#include "pkg/fetcher.hpp"
#include "pkg/host.hpp"
#include "pkg/installed_versions.hpp"
#include "pkg/installer.hpp"
#include "pkg/listing.hpp"
#include "pkg/package_context.hpp"
#include "pkg/registry_cache.hpp"
#include "pkg/remover.hpp"
#include "pkg/tool_switch.hpp"
#include "pkg/workflow_lookup.hpp"

namespace ostrel::pkg {

class PackageManager {
public:
    // Resolves the cache directory; a failure is kept and returned by every
    // operation that needs the cache.
    explicit PackageManager(std::shared_ptr<Host> host, std::shared_ptr<Fetcher> fetcher = HttpsFetcher());
    PackageManager(const PackageManager&) = delete;
    PackageManager& operator=(const PackageManager&) = delete;

    const std::string& BaseDir() const { return context.layout.BaseDir(); }
    std::string DefaultLabel() { return context.DefaultLabel(); }
    void SetDefaultLabel(std::string label) { context.SetDefaultLabel(std::move(label)); }

    PackageContext context;
    RegistryCache registries;
    InstalledVersions installed;
    Installer installer;
    WorkflowLookup lookup;
    Remover remover;
    Listing listing;
    ToolSwitch tools;
};

// The command line's package manager, set up on first use.
PackageManager& Packages();

}  // namespace ostrel::pkg
