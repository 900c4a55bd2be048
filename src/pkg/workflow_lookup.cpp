/*
 * Finds the cached version of a workflow and has the manager load it with its dependencies.
 * LoadWorkflows tries the version a label names or the request gives, and may fall back to the
 * highest version directory on disk. LookupInCache holds the cache lock while LoadWorkflows takes
 * it again, and VersionByLabel re-locks the context mutex, so both must allow nesting on one
 * thread.
 */
#include "pkg/workflow_lookup.hpp"

#include "log/logger.hpp"
#include "pkg/path_component.hpp"
#include "pkg/versions.hpp"
#include "util/file_system.hpp"
#include "util/message.hpp"
#include "util/text.hpp"

namespace ostrel::pkg {
namespace {

constexpr const char* kSource = "Package Manager";
constexpr CacheLockMode kReads = CacheLockMode::Shared;

}  // namespace

Result<std::vector<WorkflowInfo>> WorkflowLookup::LookupInCache(WorkflowManager& manager,
                                                                const std::vector<WorkflowInfo>& requests) {
    auto cacheLock = ctx_.LockCache(kReads);
    if (!cacheLock) return cacheLock.error();
    std::vector<WorkflowInfo> out;
    for (const auto& info : requests) {
        // A request that is not in the cache adds nothing, while an error drops the results
        // gathered so far.
        auto loaded = LoadWorkflows(manager, manager.CacheDir(), info);
        if (!loaded) return loaded;
        out.insert(out.end(), loaded->begin(), loaded->end());
    }
    return out;
}

Result<std::vector<WorkflowInfo>> WorkflowLookup::LoadWorkflows(WorkflowManager& manager, const std::string& cacheDir,
                                                                const WorkflowInfo& info) {
    auto cacheLock = ctx_.LockCache(kReads);
    if (!cacheLock) return cacheLock.error();
    // Held across the manager's load: dependencies re-enter on this thread, and
    // another thread must not load the same workflow in between.
    std::lock_guard lock(ctx_.mu);
    // Only names are compared, ignoring ASCII case, so a workflow loaded in another version also
    // ends the request here.
    for (const auto& loaded : manager.GetLoadedWorkflows())
        if (LowerAscii(loaded) == LowerAscii(info.Name)) return std::vector<WorkflowInfo>{info};

    if (auto st = CheckPathComponent("workflow name", info.Name); !st) return st.error();
    std::string workflowDir = JoinPath(cacheDir, "workflows", info.Name);
    if (auto st = CheckPath(workflowDir); !st) {
        if (IsNotExist(st.error())) return std::vector<WorkflowInfo>{};
        return fail(Sprintf("no workflow matching %q: %v", info.String(), st.error()));
    }
    auto byLabel = VersionByLabel(info.Name, info.Version);
    if (!byLabel) return fail(Sprintf("error getting workflow %q: %v", info.String(), byLabel.error()));
    // If the default label names 2.1.0, a request without a version becomes 2.1.0. A request for
    // "2.0.3" that is no label keeps its text, and with neither, `version` stays empty and the
    // latest directory is used.
    std::string version = info.Version;
    if (!byLabel->empty()) {
        log::Info("Found version %q in registry for workflow %q, trying to load it from local cache", *byLabel,
                  info.String());
        version = *byLabel;
    }

    auto loadVersion = [&](const std::string& v) -> Result<std::vector<WorkflowInfo>> {
        // `v` may come from the request, the registry or a directory name, so it is checked here,
        // before it becomes part of a path.
        if (auto st = CheckPathComponent("workflow version", v); !st) return st.error();
        std::string file = JoinPath(workflowDir, "versions", v, "workflow.json");
        auto deps = manager.ExtendFromStateFile(kSource, file,
                                                {.resolveDepends = true, .allResources = true, .loadResources = true});
        if (!deps) return deps;
        // Recorded only after a successful load, so a failed attempt does not make a later request
        // return early.
        manager.AddToLoadedWorkflows(info.Name);
        std::vector<WorkflowInfo> out{info};
        out.insert(out.end(), deps->begin(), deps->end());
        return out;
    };

    if (!version.empty()) {
        auto reg = registries_.Sub(ItemKind::Workflow, info.Name, Fetch::CachedOnly);
        if (!reg) return reg.error();
        if (!reg->versions.contains(version))
            return fail(Sprintf("could not find workflow %q with %q", info.Name, version));
        auto loaded = loadVersion(version);
        if (loaded) return loaded;
        const Error* inner = loaded.error().cause();
        // Falling back needs both a missing file as the cause and a request without a version. A
        // version the caller named is never replaced by another.
        if (!(inner != nullptr && IsNotExist(*inner) && info.Version.empty())) return loaded;
    }
    log::Info("Looking up the latest installed version of %s", info.String());
    auto latest = FindLatestVersionDir(workflowDir);
    if (!latest) return fail(NewError("error to find the latest version directory: %w", latest.error()));
    auto loaded = loadVersion(*latest);
    if (!loaded) return loaded;
    log::Info("Found the installed version %q for workflow %q, will use it to run this workflow", *latest,
              info.String());
    return loaded;
}

Result<std::string> WorkflowLookup::VersionByLabel(const std::string& name, const std::string& label) {
    std::lock_guard lock(ctx_.mu);
    auto reg = registries_.Sub(ItemKind::Workflow, name, Fetch::IfMissing);
    if (!reg) return reg.error();
    // An unknown label gives empty text, not an error; LoadWorkflows then treats the text as a
    // version key.
    auto it = reg->labels.find(label.empty() ? ctx_.defaultLabel : label);
    return it == reg->labels.end() ? std::string() : it->second;
}

}  // namespace ostrel::pkg
