#include "store/workflow.hpp"

#include <utility>

#include "util/message.hpp"
#include "util/text.hpp"

namespace ostrel {

namespace {

bool versionChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.';
}

Result<std::pair<std::string, std::string>> parseNameVersion(std::string_view kind, std::string_view text) {
    const auto at = text.find('@');
    // Without an "@", `at` is npos and the whole text becomes the name.
    std::string name(text.substr(0, at));
    if (name.empty()) return fail(Sprintf("%s name should not be empty: %q", kind, text));
    std::string version;
    if (at != std::string_view::npos) {
        version = std::string(text.substr(at + 1));
        // An "@" demands a version, so "build@" fails. The split is at the first "@", so in
        // "a@b@c" the version is "b@c" and its second "@" is refused.
        bool ok = !version.empty();
        for (char c : version) ok = ok && versionChar(c);
        if (!ok) return fail(Sprintf("invalid version or label: %q", version));
    }
    return std::pair{LowerAscii(name), std::move(version)};
}

std::string nameAtVersion(const std::string& name, const std::string& version) {
    return version.empty() ? name : name + "@" + version;
}

}  // namespace

std::string WorkflowInfo::String() const { return nameAtVersion(Name, Version); }

std::string ToolInfo::String() const { return nameAtVersion(Name, Version); }

Result<WorkflowInfo> ParseWorkflowInfo(std::string_view text) {
    auto parsed = parseNameVersion("workflow", text);
    if (!parsed) return parsed.error();
    return WorkflowInfo{std::move(parsed->first), std::move(parsed->second)};
}

Result<ToolInfo> ParseToolInfo(std::string_view text) {
    auto parsed = parseNameVersion("tool", text);
    if (!parsed) return parsed.error();
    return ToolInfo{std::move(parsed->first), std::move(parsed->second)};
}

}  // namespace ostrel
