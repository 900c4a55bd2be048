// Identifiers of workflows and tools: name or name@version.
#pragma once

#include <string>
#include <string_view>

#include "util/error.hpp"

namespace ostrel {

struct WorkflowInfo {
    std::string Name;
    std::string Version;
    // The name alone without a version, else name@version.
    std::string String() const;
    friend bool operator==(const WorkflowInfo&, const WorkflowInfo&) = default;
};

struct ToolInfo {
    std::string Name;
    std::string Version;
    std::string String() const;
    friend bool operator==(const ToolInfo&, const ToolInfo&) = default;
};

// Lower-cased name; version (or label) of letters, digits and "." when "@" is given.
Result<WorkflowInfo> ParseWorkflowInfo(std::string_view text);
Result<ToolInfo> ParseToolInfo(std::string_view text);

}  // namespace ostrel
