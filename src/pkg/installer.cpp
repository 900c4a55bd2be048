/*
 * Brings workflows, adapters and tools into the cache: a name and label are resolved to a version
 * through the registry, the version's folder is checked, and what is missing is fetched.
 * installWorkflow is the centre, calling InstallAdapter for adapters and itself for dependencies,
 * with InstallWorkflow and UpdateWorkflows as its locked entry points. Writers take the cache lock
 * first and ctx_.mu second. Because InstallAdapter and Definition lock again while a workflow
 * install already holds the locks, both locks must allow nested use by the same thread.
 */
#include "pkg/installer.hpp"

#include <filesystem>
#include <optional>

#include "log/logger.hpp"
#include "pkg/build_config.hpp"
#include "pkg/entry_removal.hpp"
#include "pkg/platform.hpp"
#include "pkg/versions.hpp"
#include "pkg/zip_payload.hpp"
#include "util/file_system.hpp"
#include "util/message.hpp"
#include "util/text.hpp"

namespace ostrel::pkg {
namespace {

constexpr CacheLockMode kWrites = CacheLockMode::Exclusive;

// A workflow file fetched under a temporary name beside its target, read from
// the bytes that arrived, and put in place only by Commit.
struct StagedWorkflow {
    AtomicFile file;
    WorkflowDefinition definition;
};

// Creates the version folder first, since the temporary file sits beside its target. A failed
// download or parse returns before the file is handed over, so a malformed workflow never reaches
// its final name; the folder itself stays behind for the caller to remove.
Result<StagedWorkflow> stageWorkflowFile(Fetcher& fetcher, const std::string& url, const std::string& path) {
    if (auto made = MakeDirs(std::filesystem::path(path).parent_path().string(), 0750); !made) return made.error();
    auto file = AtomicFile::Create(path);
    if (!file) return file.error();
    std::string body;
    // Each chunk goes both to the file and to memory, which lets the definition be parsed without
    // reading the uncommitted file back.
    auto fetched = fetcher.GetDocument(url, [&](std::string_view chunk) {
        body.append(chunk);
        return file->Write(chunk);
    });
    if (!fetched) return fetched.error();
    auto def = ParseWorkflowDefinition(body);
    if (!def) return def.error();
    return StagedWorkflow{std::move(*file), std::move(*def)};
}

}  // namespace

const Error& ErrWorkflowVersionNotFound() {
    static const Error err("workflow version not found");
    return err;
}

// Failing to determine the platform is an error, but an entry that lists no digest for it yields
// an empty string.
Result<std::string> Installer::platformDigest(const Downloadable& entry) const {
    auto sys = GetOSTypeAndArch();
    if (!sys) return sys.error();
    auto it = entry.sha256.find(GetPlatform(sys->osType, sys->arch));
    return it == entry.sha256.end() ? std::string() : it->second;
}

Status Installer::InstallWorkflow(const std::string& name, const std::string& version, WhenInstalled whenInstalled) {
    auto cacheLock = ctx_.LockCache(kWrites);
    if (!cacheLock) return cacheLock.error();
    std::lock_guard lock(ctx_.mu);
    return installWorkflow(name, version, whenInstalled);
}

// Expects the caller to hold the cache lock and ctx_.mu. It recurses through dependencies, so the
// registry steps at the top run again for each of them.
Status Installer::installWorkflow(const std::string& rawName, const std::string& version, WhenInstalled whenInstalled) {
    if (auto st = registries_.EnsureRoot(); !st) return st;
    if (auto st = registries_.Refresh(); !st) return st;
    std::string name = LowerAscii(rawName);
    auto reg = registries_.Sub(ItemKind::Workflow, name, Fetch::IfMissing);
    if (!reg) return reg.error();
    std::string label = version.empty() ? ctx_.defaultLabel : version;
    std::string resolved = VersionForLabel(*reg, label);
    if (resolved.empty())
        return fail(NewError("%w: the workflow %q does not have a version named %q in registry",
                             ErrWorkflowVersionNotFound(), name, version));
    if (whenInstalled == WhenInstalled::SayAndStop) {
        // With no version given, an installed version is enough to stop, even when the default
        // label has moved on: with 1.5.0 installed and the label on 2.0.0, the user is told about
        // --update and nothing is fetched. A named version stops the install only if that very
        // version is present.
        InstalledVersion found = installed_.Requested(name, version, *reg);
        if (found.installed) {
            if (version.empty()) {
                if (found.isLatest || found.isDefault)
                    log::Info("%s %s is already installed.", name, found.version);
                else
                    log::Info("%s %s is already installed. Please use --update to install the newer version.", name,
                              found.version);
                return {};
            }
            if (VersionForLabel(*reg, version) == found.version) {
                log::Info("%s %s is already installed.", name, found.version);
                return {};
            }
        }
    }
    const KeyItem key{name, resolved};
    // Marked before the dependencies are walked, so a cycle ends: if A needs B and B needs A, the
    // inner request for A returns success at once. It also spares a dependency shared by several
    // workflows from being processed twice.
    if (!visited_.insert(key).second) return {};
    auto dir = ctx_.layout.VersionDir(ItemKind::Workflow, name, resolved);
    if (!dir) return dir.error();
    const std::string file = JoinPath(*dir, "workflow.json");
    // Sampled before anything is staged, because it decides both where the definition comes from
    // and whether a failure may delete the version folder. A version that was already in place is
    // kept.
    const bool wasInstalled = PathExists(file);

    std::optional<AtomicFile> staged;
    // The staged file is moved to the outer optional so that it outlives this lambda and stays
    // uncommitted while adapters and dependencies are installed.
    auto definition = [&]() -> Result<WorkflowDefinition> {
        if (wasInstalled) return Definition(name, resolved);
        log::Info("Installing workflow %q version %q", name, resolved);
        auto entry = reg->versions.find(resolved);
        if (entry == reg->versions.end())
            return fail(Sprintf("no registry entry for workflow %q version %q", name, resolved));
        auto fetched = stageWorkflowFile(*ctx_.fetcher, entry->second.url, file);
        if (!fetched) return fetched.error();
        staged.emplace(std::move(fetched->file));
        definitions_[key] = fetched->definition;
        return std::move(fetched->definition);
    }();
    // Wrapped in a lambda so that an early return from any step still reaches the cleanup below.
    auto installEverything = [&]() -> Status {
        if (!definition) return definition.error();
        for (const auto& adapter : definition->Adapters) {
            if (!IsAdapterInstallable(adapter)) continue;
            if (auto st = InstallAdapter(adapter.Id, adapter.Version); !st) return st;
        }
        for (const auto& dep : definition->Depends) {
            // Complete makes the recursion look inside a dependency that is already installed and
            // fill in its missing adapters and dependencies, where SayAndStop would return early.
            if (auto st = installWorkflow(dep.Name, dep.Version, WhenInstalled::Complete); !st) return st;
        }
        // Last: only now does the version count as installed.
        if (staged) return staged->Commit();
        return {};
    };
    auto st = installEverything();
    // A workflow whose adapters or dependencies are missing would pass for
    // installed and never be completed: what this call fetched goes again.
    if (!st && !wasInstalled) {
        // Both records go so that a later call tries again instead of finding the key visited. The
        // staged file is dropped before its folder is removed. A failed removal is only logged,
        // leaving the install's own error as the result; adapters installed along the way remain.
        definitions_.erase(key);
        visited_.erase(key);
        staged.reset();
        if (auto removed = RemoveVersionDir(ctx_.layout, ItemKind::Workflow, name, resolved); !removed)
            log::Error(removed.error());
    }
    return st;
}

// Looks in memory first and reads workflow.json only on a miss, keeping the parsed result for the
// next call. The registry is consulted from the cache alone, so asking for a definition downloads
// nothing here.
Result<WorkflowDefinition> Installer::Definition(const std::string& name, const std::string& version) {
    std::lock_guard lock(ctx_.mu);
    auto reg = registries_.Sub(ItemKind::Workflow, name, Fetch::CachedOnly);
    if (!reg) return reg.error();
    std::string resolved = VersionForLabel(*reg, version);
    if (resolved.empty()) return fail(Sprintf("no version %q found for workflow %q", version, name));
    if (auto it = definitions_.find(KeyItem{name, resolved}); it != definitions_.end()) return it->second;
    auto dir = ctx_.layout.VersionDir(ItemKind::Workflow, name, resolved);
    if (!dir) return dir.error();
    const std::string file = JoinPath(*dir, "workflow.json");
    if (auto st = CheckPath(file); !st) return st.error();
    auto bytes = ReadDataFile(file);
    if (!bytes) return bytes.error();
    auto def = ParseWorkflowDefinition(*bytes);
    if (!def) return def.error();
    definitions_[KeyItem{name, resolved}] = *def;
    return def;
}

Status Installer::InstallAdapter(const std::string& id, const std::string& version) {
    auto cacheLock = ctx_.LockCache(kWrites);
    if (!cacheLock) return cacheLock.error();
    std::lock_guard lock(ctx_.mu);
    auto dir = ctx_.layout.VersionDir(ItemKind::Adapter, id, version);
    if (!dir) return dir.error();
    // A missing folder and an empty one both mean the adapter has yet to be installed, while a
    // folder with content counts as complete. An error other than absence stops here, before a
    // download could start on top of an unreadable folder.
    auto entries = ListDir(*dir);
    if (!entries && !IsNotExist(entries.error())) return entries.error();
    if (entries && !entries->empty()) return {};
    auto reg = registries_.Sub(ItemKind::Adapter, id, Fetch::IfMissing);
    if (!reg) return reg.error();
    // The version must be an exact registry key; unlike tools and workflows, adapters get no label
    // lookup.
    auto entry = reg->versions.find(version);
    if (entry == reg->versions.end()) return fail(Sprintf("no registry entry for adapter %q version %q", id, version));
    log::Info("Installing adapter %q version %q", id, version);
    auto digest = platformDigest(entry->second);
    if (!digest) return digest.error();
    return InstallZipPayload(*ctx_.fetcher, entry->second.url, *dir, *digest, kMaxUnpackBytes);
}

Result<Tool> Installer::GetTool(const std::string& name, const std::string& version, Fetch fetch) {
    // The exclusive cache lock is needed only when a download may follow. Holding it in an
    // optional outside the branch keeps it until the function returns, after ctx_.mu has been
    // released.
    std::optional<CacheLock> cacheLock;
    if (fetch == Fetch::IfMissing) {
        auto taken = ctx_.LockCache(kWrites);
        if (!taken) return taken.error();
        cacheLock = std::move(*taken);
    }
    std::lock_guard lock(ctx_.mu);
    auto reg = registries_.Sub(ItemKind::Tool, name, fetch);
    if (!reg) return reg.error();
    std::string resolved = VersionForLabel(*reg, version);
    if (resolved.empty()) return fail(Sprintf("no version %q found for tool %q", version, name));
    auto dir = ctx_.layout.VersionDir(ItemKind::Tool, name, resolved);
    if (!dir) return dir.error();
    Tool tool{name, resolved, "", *dir, ""};
    // The folder's existence alone marks a tool as installed. If it is absent, CachedOnly hands
    // the lookup error back and IfMissing goes on to download.
    auto st = CheckPath(*dir);
    if (st) return tool;
    if (fetch == Fetch::CachedOnly || !IsNotExist(st.error())) return st.error();
    log::Info("%q version %q is not installed", name, resolved);
    log::Info("Installing %q version %q", name, resolved);
    auto entry = reg->versions.find(resolved);
    if (entry == reg->versions.end()) return fail(Sprintf("no registry entry for tool %q version %q", name, resolved));
    auto digest = platformDigest(entry->second);
    if (!digest) return digest.error();
    if (auto installed = InstallZipPayload(*ctx_.fetcher, entry->second.url, *dir, *digest, kMaxUnpackBytes);
        !installed)
        return installed.error();
    log::Info("Successfully installed %q version %q", name, resolved);
    return tool;
}

Status Installer::UpdateWorkflows() {
    auto cacheLock = ctx_.LockCache(kWrites);
    if (!cacheLock) return cacheLock.error();
    std::lock_guard lock(ctx_.mu);
    if (auto st = registries_.EnsureRoot(); !st) return st;
    if (auto st = registries_.Refresh(); !st) return st;
    auto entries = ListDir(ctx_.layout.WorkflowsDir());
    if (!entries) {
        // No workflows folder means there is nothing to update, which is success.
        if (IsNotExist(entries.error())) return {};
        return entries.error();
    }
    for (const auto& e : *entries) {
        if (!e.isDir) continue;
        auto installed = installed_.IsInstalled(e.name);
        if (!installed) return installed.error();
        // A folder without a finished version is skipped, so an update does not turn the remains
        // of a broken install into a new one.
        if (!*installed) continue;
        log::Info("Checking workflow %q for updates", e.name);
        // With 1.0.0 installed and the default label on 1.2.0, this adds 1.2.0 and leaves 1.0.0 in
        // place. If 1.2.0 is already there, just its missing parts are installed. The first
        // failure ends the whole update.
        if (auto st = installWorkflow(e.name, ctx_.defaultLabel, WhenInstalled::Complete); !st) return st;
    }
    return {};
}

}  // namespace ostrel::pkg
