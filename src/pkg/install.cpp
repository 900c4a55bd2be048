/*
 * Installs workflows, adapters and tools from their registries into version directories.
 * installWorkflow drives the work: it brings the registries up to date, resolves the version,
 * fetches the definition, then installs the adapters it lists and calls itself for each
 * dependency. Adapters and tools share the zip payload step. These methods take mu_ again while a
 * caller already holds it, so mu_ must be a recursive mutex.
 */
#include "log/logger.hpp"
#include "util/file_system.hpp"
#include "util/text.hpp"
#include "pkg/package_manager.hpp"
#include "pkg/platform.hpp"
#include "pkg/zip_payload.hpp"
#include "util/message.hpp"

namespace ostrel::pkg {

// An entry without a digest for this platform gives an empty string, not an error; only a failure
// to tell the platform is one.
Result<std::string> PackageManager::platformDigest(const Downloadable& entry) const {
    auto sys = GetOSTypeAndArch();
    if (!sys) return fail(sys.error());
    auto it = entry.sha256.find(GetPlatform(sys->osType, sys->arch));
    return it == entry.sha256.end() ? std::string() : it->second;
}

Status PackageManager::installWorkflow(const std::string& rawName, const std::string& version, bool checkInstalled) {
    std::lock_guard lock(mu_);
    if (auto st = ensureRootRegistry(); !st) return st;
    if (auto st = _refreshOstrelRegistries(); !st) return st;
    // The lower-case form is used from here on, for lookups, directories and the visited_ key
    // alike, so "Demo" and "demo" are one workflow.
    std::string name = LowerAscii(rawName);
    auto reg = _getSubRegistry("workflow", name, true);
    if (!reg) return fail(reg.error());
    // An empty version asks for the default label. The label is then resolved to a concrete
    // version, and an empty result means the registry has none.
    std::string label = version.empty() ? defaultLabel_ : version;
    std::string resolved = _versionForLabel(*reg, label);
    if (resolved.empty())
        return fail(NewError("%w: the workflow %q does not have a version named %q in registry",
                             ErrWorkflowVersionNotFound(), name, version));
    // Dependencies are installed with this check off, so one that is already on disk is still
    // walked and its own adapters and dependencies are completed.
    if (checkInstalled) {
        InstalledVersion found = _checkIfAnyVersionOfWorkflowInstalled(name, version, *reg);
        if (found.installed) {
            if (version.empty()) {
                if (found.isLatest || found.isDefault)
                    log::Info("%s %s is already installed.", name, found.version);
                else
                    log::Info("%s %s is already installed. Please use --update to install the newer version.", name,
                              found.version);
                return {};
            }
            // Some other version being installed does not stop an explicit request; the call ends
            // here only when the requested version resolves to the one found.
            if (_versionForLabel(*reg, version) == found.version) {
                log::Info("%s %s is already installed.", name, found.version);
                return {};
            }
        }
    }
    // Marked before its dependencies are followed, so a cycle ends: if A needs B and B needs A,
    // the second visit to A returns success here. The key holds the resolved version, so two
    // labels for one version count once.
    if (!visited_.insert(KeyItem{name, resolved}).second) return {};
    auto dir = versionDir("workflow", name, resolved);
    if (!dir) return fail(dir.error());
    // Must be read before the definition is fetched, because that step may download this very
    // file.
    const bool wasInstalled = PathExists(JoinPath(*dir, "workflow.json"));
    auto def = _getWorkflowDefinition(name, resolved, true);
    // A failed definition is reported from in here instead of returning at once, so that it
    // reaches the same clean-up as a failed adapter or dependency. The first failure stops the
    // rest.
    auto installDependencies = [&]() -> Status {
        if (!def) return fail(def.error());
        for (const auto& adapter : def->Adapters) {
            if (!_isAdapterInstallable(adapter)) continue;
            if (auto st = installAdapter(adapter.Id, adapter.Version); !st) return st;
        }
        for (const auto& dep : def->Depends) {
            if (auto st = installWorkflow(dep.Name, dep.Version, false); !st) return st;
        }
        return {};
    };
    auto st = installDependencies();
    // A workflow whose adapters or dependencies are missing would pass for
    // installed and never be completed: what this call fetched goes again.
    if (!st && !wasInstalled) {
        // The cached definition, the visited mark and the directory go together. A mark left
        // behind would make a retry return success at once, and a cached definition would spare
        // the download of the deleted file. A failed removal is only logged, so the caller gets
        // the original error. Adapters and dependencies that were already installed stay.
        definitions_.erase(KeyItem{name, resolved});
        visited_.erase(KeyItem{name, resolved});
        if (auto removed = RemoveTree(*dir); !removed) log::Error(removed.error());
    }
    return st;
}

// Looks in memory first, then on disk, and downloads only when `install` is set. `version` may be
// a label; the cache key and the directory use the version it resolves to.
Result<WorkflowDefinition> PackageManager::_getWorkflowDefinition(const std::string& name, const std::string& version,
                                                                  bool install) {
    std::lock_guard lock(mu_);
    auto reg = _getSubRegistry("workflow", name, install);
    if (!reg) return fail(reg.error());
    std::string resolved = _versionForLabel(*reg, version);
    if (resolved.empty()) return fail(Sprintf("no version %q found for workflow %q", version, name));
    if (auto it = definitions_.find(KeyItem{name, resolved}); it != definitions_.end()) return it->second;
    auto dir = versionDir("workflow", name, resolved);
    if (!dir) return fail(dir.error());
    std::string file = JoinPath(*dir, "workflow.json");
    if (auto st = CheckPath(file); !st) {
        // Only a missing file leads to a download; another failure, such as a denied directory, is
        // returned as it is.
        if (!IsNotExist(st.error()) || !install) return fail(st.error());
        log::Info("Installing workflow %q version %q", name, resolved);
        auto entry = reg->versions.find(resolved);
        if (entry == reg->versions.end())
            return fail(Sprintf("no registry entry for workflow %q version %q", name, resolved));
        if (auto fetched = _downloadFileToLocation(entry->second.url, file); !fetched)
            return fail(fetched.error());
    }
    auto bytes = ReadWholeFile(file);
    if (!bytes) return fail(bytes.error());
    auto def = ParseWorkflowDefinition(*bytes);
    if (!def) return fail(def.error());
    // Stored only after parsing succeeded, so a broken file is never served from memory.
    definitions_[KeyItem{name, resolved}] = *def;
    return def;
}

// Uses `version` as given, both for the directory and for the registry lookup; unlike workflows
// and tools, no label is resolved.
Status PackageManager::installAdapter(const std::string& id, const std::string& version) {
    std::lock_guard lock(mu_);
    auto dir = versionDir("adapter", id, version);
    if (!dir) return fail(dir.error());
    auto entries = ListDir(*dir);
    if (!entries && !IsNotExist(entries.error())) return fail(entries.error());
    // A directory with at least one visible entry counts as installed. A missing or empty one is
    // installed afresh, and other listing errors have already ended the call.
    if (entries && !entries->empty()) return {};
    auto reg = _getSubRegistry("adapter", id, true);
    if (!reg) return fail(reg.error());
    auto entry = reg->versions.find(version);
    if (entry == reg->versions.end()) return fail(Sprintf("no registry entry for adapter %q version %q", id, version));
    log::Info("Installing adapter %q version %q", id, version);
    auto digest = platformDigest(entry->second);
    if (!digest) return fail(digest.error());
    return _installZipPayload(entry->second.url, *dir, *digest);
}

Result<Tool> PackageManager::_getTool(const std::string& name, const std::string& version, bool install) {
    std::lock_guard lock(mu_);
    auto reg = _getSubRegistry("tool", name, install);
    if (!reg) return fail(reg.error());
    std::string resolved = _versionForLabel(*reg, version);
    if (resolved.empty()) return fail(Sprintf("no version %q found for tool %q", version, name));
    auto dir = versionDir("tool", name, resolved);
    if (!dir) return fail(dir.error());
    // Filled in before the check because the same value is returned whether the tool was there
    // already or is installed below.
    Tool tool{name, resolved, "", *dir, ""};
    auto st = CheckPath(*dir);
    // For a tool the existence of its version directory is enough; unlike for an adapter, its
    // content is not looked at.
    if (st) return tool;
    if (!install || !IsNotExist(st.error())) return fail(st.error());
    log::Info("%q version %q is not installed", name, resolved);
    log::Info("Installing %q version %q", name, resolved);
    auto entry = reg->versions.find(resolved);
    if (entry == reg->versions.end()) return fail(Sprintf("no registry entry for tool %q version %q", name, resolved));
    auto digest = platformDigest(entry->second);
    if (!digest) return fail(digest.error());
    // The digest passed on is empty when the registry records none for this platform.
    if (auto installed = _installZipPayload(entry->second.url, *dir, *digest); !installed)
        return fail(installed.error());
    log::Info("Successfully installed %q version %q", name, resolved);
    return tool;
}

}  // namespace ostrel::pkg
