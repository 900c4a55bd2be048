/*
 * Resolves labels and version keys against a sub-registry and picks the highest version among
 * directory names on disk. findLatestVersionDir hands those names to getSortedVersions, whose
 * results carry a leading "v".
 */
#include <algorithm>

#include "util/file_system.hpp"
#include "pkg/package_manager.hpp"
#include "util/message.hpp"
#include "util/semver.hpp"

namespace ostrel::pkg {

std::string _versionForLabel(const SubRegistry& reg, const std::string& labelOrVersion) {
    if (auto it = reg.labels.find(labelOrVersion); it != reg.labels.end()) return it->second;
    if (reg.versions.contains(labelOrVersion)) return labelOrVersion;
    // Empty text stands for "neither a label nor a version".
    return "";
}

std::vector<std::string> getSortedVersions(const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (const auto& n : names)
        if (IsValidSemver("v" + n)) out.push_back("v" + n);
    std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
        int c = CompareSemver(a, b);
        // Keys that compare equal fall back to text order, so the result does not depend on the
        // input order.
        return c != 0 ? c < 0 : a < b;
    });
    std::reverse(out.begin(), out.end());
    return out;
}

Result<std::string> findLatestVersionDir(const std::string& workflowDir) {
    auto entries = ListDir(JoinPath(workflowDir, "versions"));
    if (!entries) return fail(NewError("read workflow versions directory error: %w", entries.error()));
    if (entries->empty()) return fail("workflow versions directory is empty");
    std::vector<std::string> dirs;
    for (const auto& e : *entries)
        if (e.isDir) dirs.push_back(e.name);
    auto sorted = getSortedVersions(dirs);
    if (sorted.empty()) return fail("no workflow versions directory found");
    // Drops the added "v" to get the directory name back: 1.9.0 and 1.10.0 sort to v1.10.0 first,
    // giving 1.10.0.
    return sorted.front().substr(1);
}

}  // namespace ostrel::pkg
