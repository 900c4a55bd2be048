/*
 * Turns workflow requests into loaded workflows from the local cache, and answers which versions
 * are installed. Loading resolves a request to a version through the labels in the workflow's
 * sub-registry, checks it against that registry and hands the version's workflow.json to the
 * workflow manager. The installed checks look at the directory tree instead, where a version
 * counts as installed once its directory holds workflow.json. Loading holds mu_ throughout and
 * takes it again in nested calls, so mu_ must be re-entrant.
 */
#include <cstdlib>

#include "log/logger.hpp"
#include "util/file_system.hpp"
#include "util/text.hpp"
#include "pkg/package_manager.hpp"
#include "pkg/path_component.hpp"
#include "util/message.hpp"

namespace ostrel::pkg {
namespace {

constexpr const char* kSource = "Package Manager";

// An unknown label gives an empty string rather than an error, and callers read that as "not a
// label".
std::string labelEntry(const SubRegistry& reg, const std::string& label) {
    auto it = reg.labels.find(label);
    return it == reg.labels.end() ? std::string() : it->second;
}

}  // namespace

// Results are joined in request order, each workflow followed by its dependencies. A workflow that
// is not in the cache adds nothing, while the first real failure ends the call and drops what was
// gathered so far, although the manager keeps what it has already loaded.
Result<std::vector<WorkflowInfo>> PackageManager::LookupWorkflowInCache(WorkflowManager& manager,
                                                                        const std::vector<WorkflowInfo>& requests) {
    std::vector<WorkflowInfo> out;
    for (const auto& info : requests) {
        auto loaded = LoadWorkflows(manager, manager.CacheDir(), info);
        if (!loaded) return loaded;
        out.insert(out.end(), loaded->begin(), loaded->end());
    }
    return out;
}

Result<std::vector<WorkflowInfo>> PackageManager::LoadWorkflows(WorkflowManager& manager, const std::string& cacheDir,
                                                                const WorkflowInfo& info) {
    // Held across the manager's load: dependencies re-enter on this thread, and
    // another thread must not load the same workflow in between.
    std::lock_guard lock(mu_);
    // A workflow counts as loaded by name alone, whatever its version and letter case. It is
    // returned without its dependencies, since those were reported by the call that loaded it.
    for (const auto& loaded : manager.GetLoadedWorkflows())
        if (LowerAscii(loaded) == LowerAscii(info.Name)) return std::vector<WorkflowInfo>{info};

    // The name is about to become part of a path, so it is checked before the first JoinPath.
    if (auto st = CheckPathComponent("workflow name", info.Name); !st) return fail(st.error());
    std::string workflowDir = JoinPath(cacheDir, "workflows", info.Name);
    if (auto st = CheckPath(workflowDir); !st) {
        // A missing directory means "not installed" and gives an empty list, so the caller can
        // tell it from a failure.
        if (IsNotExist(st.error())) return std::vector<WorkflowInfo>{};
        return fail(Sprintf("no workflow matching %q: %v", info.String(), st.error()));
    }
    // This may fetch the sub-registry when the cache has none, so a failed fetch fails the load
    // even if the workflow's files are present. With an empty version the default label is looked
    // up.
    auto byLabel = getWorkflowVersionByLabel(info.Name, info.Version);
    if (!byLabel) return fail(Sprintf("error getting workflow %q: %v", info.String(), byLabel.error()));
    std::string version = info.Version;
    if (!byLabel->empty()) {
        log::Info("Found version %q in registry for workflow %q, trying to load it from local cache", *byLabel,
                  info.String());
        version = *byLabel;
    }

    // Loads one version together with its dependencies. The name is recorded only after the state
    // file has loaded, so a failed attempt can be tried again with another version. The result
    // begins with the request as given, not with the resolved version.
    auto loadVersion = [&](const std::string& v) -> Result<std::vector<WorkflowInfo>> {
        if (auto st = CheckPathComponent("workflow version", v); !st) return fail(st.error());
        std::string file = JoinPath(workflowDir, "versions", v, "workflow.json");
        auto deps = manager.ExtendFromStateFile(
            kSource, file, {.resolveDepends = true, .allResources = true, .loadResources = true});
        if (!deps) return deps;
        manager.AddToLoadedWorkflows(info.Name);
        std::vector<WorkflowInfo> out{info};
        out.insert(out.end(), deps->begin(), deps->end());
        return out;
    };

    if (!version.empty()) {
        // No fetch is needed here, because the label lookup above has already put this
        // sub-registry in memory.
        auto reg = _getSubRegistry("workflow", info.Name, false);
        if (!reg) return fail(reg.error());
        if (!reg->versions.contains(version))
            return fail(Sprintf("could not find workflow %q with %q", info.Name, version));
        auto loaded = loadVersion(version);
        if (loaded) return loaded;
        const Error* inner = loaded.error().cause();
        // Only a request without a version may fall back, and only when the cause is a missing
        // file. Say the default label points to 2.1.0 but just 2.0.0 is on disk: an empty request
        // goes on to 2.0.0, while a request that names 2.1.0 or the label gets the error.
        if (!(inner != nullptr && IsNotExist(*inner) && info.Version.empty())) return loaded;
    }
    log::Info("Looking up the latest installed version of %s", info.String());
    auto latest = findLatestVersionDir(workflowDir);
    if (!latest) return fail(NewError("error to find the latest version directory: %w", latest.error()));
    auto loaded = loadVersion(*latest);
    if (!loaded) return loaded;
    log::Info("Found the installed version %q for workflow %q, will use it to run this workflow", *latest,
              info.String());
    return loaded;
}

Result<std::string> PackageManager::getWorkflowVersionByLabel(const std::string& name, const std::string& label) {
    std::lock_guard lock(mu_);
    auto reg = _getSubRegistry("workflow", name, true);
    if (!reg) return fail(reg.error());
    return labelEntry(*reg, label.empty() ? defaultLabel_ : label);
}

// Filters the candidates down to those with a workflow.json and keeps their order, which
// checkAllWorkflowVersions relies on. A leading "v" is dropped first, so "v1.2.0" is looked up,
// compared with the labels and reported as "1.2.0".
std::vector<versionInfo> PackageManager::getExistingVersions(const std::string& name,
                                                             const std::vector<std::string>& sorted,
                                                             const SubRegistry& reg, const std::string& defaultLabel) {
    std::vector<versionInfo> out;
    for (const auto& v : sorted) {
        std::string version = v.starts_with("v") ? v.substr(1) : v;
        auto dir = versionDir("workflow", name, version);
        if (!dir || !PathExists(JoinPath(*dir, "workflow.json"))) continue;
        out.push_back(versionInfo{version, LowerAscii(labelEntry(reg, "latest")) == LowerAscii(version),
                                  LowerAscii(labelEntry(reg, defaultLabel)) == LowerAscii(version)});
    }
    return out;
}

InstalledVersion PackageManager::checkWorkflowVersion(const std::string& name, const std::string& version,
                                                      const SubRegistry& reg, const std::string& defaultLabel) {
    auto found = getExistingVersions(name, {version}, reg, defaultLabel);
    if (found.empty()) return InstalledVersion{false, version, false, false};
    return InstalledVersion{true, version, found.front().isLatest, found.front().isDefault};
}

// The version under the default label wins wherever it stands in the order; failing that, the
// first one from getSortedVersions is taken. A directory that cannot be listed gives the same
// empty result as no installed version.
InstalledVersion PackageManager::checkAllWorkflowVersions(const std::string& name, const SubRegistry& reg,
                                                          const std::string& defaultLabel) {
    auto dir = itemDir("workflow", name);
    if (!dir) return {};
    auto entries = ListDir(JoinPath(*dir, "versions"));
    if (!entries) return {};
    std::vector<std::string> names;
    for (const auto& e : *entries) names.push_back(e.name);
    auto existing = getExistingVersions(name, getSortedVersions(names), reg, defaultLabel);
    for (const auto& v : existing)
        if (v.isDefault) return InstalledVersion{true, v.version, v.isLatest, true};
    if (existing.empty()) return {};
    return InstalledVersion{true, existing.front().version, existing.front().isLatest, false};
}

InstalledVersion PackageManager::_checkIfAnyVersionOfWorkflowInstalled(const std::string& name,
                                                                       const std::string& version,
                                                                       const SubRegistry& reg) {
    const char* env = std::getenv("OSTREL_DEFAULT_VERSION_LABEL");
    std::string defaultLabel = env != nullptr ? env : "";
    if (!version.empty()) {
        std::string resolved = _versionForLabel(reg, version);
        // A version or label that resolves is checked alone, with no fallback to other installed
        // versions. One that resolves to nothing goes on to the search over them all.
        if (!resolved.empty()) return checkWorkflowVersion(name, resolved, reg, defaultLabel);
    }
    return checkAllWorkflowVersions(name, reg, defaultLabel);
}

Result<bool> PackageManager::checkWorkflowVersionInstalled(const std::string& name, const std::string& version) {
    auto dir = versionDir("workflow", name, version);
    if (!dir) return fail(dir.error());
    auto st = CheckPath(JoinPath(*dir, "workflow.json"));
    if (st) return true;
    // Only a missing file means "not installed"; other errors, such as denied access, are passed
    // on.
    if (IsNotExist(st.error())) return false;
    return fail(st.error());
}

Result<bool> PackageManager::checkWorkflowInstalled(const std::string& name) {
    auto dir = itemDir("workflow", name);
    if (!dir) return fail(dir.error());
    auto entries = ListDir(JoinPath(*dir, "versions"));
    if (!entries) {
        if (IsNotExist(entries.error())) return false;
        return fail(entries.error());
    }
    for (const auto& e : *entries) {
        auto installed = checkWorkflowVersionInstalled(name, e.name);
        if (!installed) return installed;
        // One complete version is enough, so the scan stops here. Directories without
        // workflow.json are passed over.
        if (*installed) return true;
    }
    return false;
}

}  // namespace ostrel::pkg
