// What the package manager reads from an installed workflow.json.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pkg/key_set.hpp"
#include "util/error.hpp"

namespace ostrel::pkg {

struct WorkflowId {
    std::string Name;
    std::string Version;
    KeyItem Key() const { return {Name, Version}; }
};

struct AdapterDef {
    std::string Name;
    std::string Id;
    std::string Version;
    std::string Type;
    KeyItem Key() const { return {Id, Version}; }
};

struct WorkflowDefinition {
    WorkflowId Id;  // the name and version the file gives itself
    std::vector<WorkflowId> Depends;
    std::vector<AdapterDef> Adapters;
    KeyItem Key() const { return Id.Key(); }
};

Result<WorkflowDefinition> ParseWorkflowDefinition(std::string_view bytes);

// Adapters without an id or a version are never installed.
inline bool IsAdapterInstallable(const AdapterDef& a) { return !a.Id.empty() && !a.Version.empty(); }

}  // namespace ostrel::pkg
