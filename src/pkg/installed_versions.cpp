/*
 * Decides which versions of a workflow are on disk by probing version folders for workflow.json
 * and matching the hits against a registry's labels. Existing does the filtering, Version and
 * AnyVersion reduce its result to one answer, and Requested picks between those two.
 * IsVersionInstalled and IsInstalled need no registry and pass file system errors on, where the
 * label-based lookups count a failure as not installed.
 */
#include "pkg/installed_versions.hpp"

#include <cstdlib>

#include "pkg/versions.hpp"
#include "util/file_system.hpp"
#include "util/text.hpp"

namespace ostrel::pkg {
namespace {

// An unknown label gives an empty string instead of an error, so comparing it with a non-empty
// version is simply false.
std::string labelEntry(const SubRegistry& reg, const std::string& label) {
    auto it = reg.labels.find(label);
    return it == reg.labels.end() ? std::string() : it->second;
}

}  // namespace

std::vector<VersionInfo> InstalledVersions::Existing(const std::string& name, const std::vector<std::string>& sorted,
                                                     const SubRegistry& reg, const std::string& defaultLabel) const {
    std::vector<VersionInfo> out;
    for (const auto& v : sorted) {
        // "v1.2.0" and "1.2.0" both lead to the folder 1.2.0, so sorted keys and plain versions
        // can be passed alike.
        std::string version = v.starts_with("v") ? v.substr(1) : v;
        auto dir = layout_.VersionDir(ItemKind::Workflow, name, version);
        if (!dir || !PathExists(JoinPath(*dir, "workflow.json"))) continue;
        out.push_back(VersionInfo{version, LowerAscii(labelEntry(reg, "latest")) == LowerAscii(version),
                                  LowerAscii(labelEntry(reg, defaultLabel)) == LowerAscii(version)});
    }
    return out;
}

InstalledVersion InstalledVersions::Version(const std::string& name, const std::string& version, const SubRegistry& reg,
                                            const std::string& defaultLabel) const {
    auto found = Existing(name, {version}, reg, defaultLabel);
    if (found.empty()) return InstalledVersion{false, version, false, false};
    return InstalledVersion{true, version, found.front().isLatest, found.front().isDefault};
}

InstalledVersion InstalledVersions::AnyVersion(const std::string& name, const SubRegistry& reg,
                                               const std::string& defaultLabel) const {
    auto dir = layout_.ItemDir(ItemKind::Workflow, name);
    if (!dir) return {};
    auto entries = ListDir(JoinPath(*dir, "versions"));
    if (!entries) return {};
    std::vector<std::string> names;
    for (const auto& e : *entries) names.push_back(e.name);
    // Filtering keeps the sorted order, which is why front() below is the highest installed
    // version. With 1.3.0 and 1.2.0 installed and the default label on 1.2.0 the answer is 1.2.0;
    // with the label on 1.4.0, which is absent, it is 1.3.0.
    auto existing = Existing(name, SortedVersions(names), reg, defaultLabel);
    for (const auto& v : existing)
        if (v.isDefault) return InstalledVersion{true, v.version, v.isLatest, true};
    if (existing.empty()) return {};
    return InstalledVersion{true, existing.front().version, existing.front().isLatest, false};
}

InstalledVersion InstalledVersions::Requested(const std::string& name, const std::string& version,
                                              const SubRegistry& reg) const {
    const char* env = std::getenv("OSTREL_DEFAULT_VERSION_LABEL");
    std::string defaultLabel = env != nullptr ? env : "";
    if (!version.empty()) {
        std::string resolved = VersionForLabel(reg, version);
        // A request that resolves to a version not on disk is reported as not installed; the
        // fallback below is for an empty or unresolvable request.
        if (!resolved.empty()) return Version(name, resolved, reg, defaultLabel);
    }
    return AnyVersion(name, reg, defaultLabel);
}

Result<bool> InstalledVersions::IsVersionInstalled(const std::string& name, const std::string& version) const {
    auto dir = layout_.VersionDir(ItemKind::Workflow, name, version);
    if (!dir) return dir.error();
    auto st = CheckPath(JoinPath(*dir, "workflow.json"));
    if (st) return true;
    // Absence is an answer; another failure leaves the question open and goes to the caller.
    if (IsNotExist(st.error())) return false;
    return st.error();
}

Result<bool> InstalledVersions::IsInstalled(const std::string& name) const {
    auto dir = layout_.ItemDir(ItemKind::Workflow, name);
    if (!dir) return dir.error();
    auto entries = ListDir(JoinPath(*dir, "versions"));
    if (!entries) {
        if (IsNotExist(entries.error())) return false;
        return entries.error();
    }
    for (const auto& e : *entries) {
        auto installed = IsVersionInstalled(name, e.name);
        if (!installed) return installed;
        if (*installed) return true;
    }
    return false;
}

}  // namespace ostrel::pkg
