/*
 * Plans and carries out the removal of installed workflow, adapter and tool versions. The entry
 * points take mu_, turn the request into sets of keys to remove and to keep, and hand them to one
 * shared routine. That routine first maps each dependency to its direct and indirect dependents,
 * then works out which dependencies and adapters lose their last user, and only then deletes
 * directories. When a key is in both sets, keeping wins.
 */
#include "log/logger.hpp"
#include "util/file_system.hpp"
#include "pkg/package_manager.hpp"
#include "util/message.hpp"

namespace ostrel::pkg {
namespace {

// True for an empty `keys`. Each key may be in either set; they need not all be in the same one.
bool allIn(const KeySet& keys, const KeySet& a, const KeySet& b) {
    for (const auto& k : keys)
        if (!Has(a, k) && !Has(b, k)) return false;
    return true;
}

}  // namespace

// Walks the dependencies depth first and adds what it finds to the caller's sets, which may
// already hold keys from earlier walks. The callers here use those sets and check the returned
// value only for an error.
Result<KeySet> PackageManager::_checkDependencies(const WorkflowDefinition& def, KeySet& workflows, KeySet& adapters) {
    for (const auto& a : def.Adapters)
        if (_isAdapterInstallable(a)) adapters.insert(a.Key());
    for (const auto& dep : def.Depends) {
        if (Has(workflows, dep.Key())) continue;
        // Inserted before the definition is loaded: the set doubles as the visited list, so a
        // cycle ends the recursion, and a dependency without a definition is still recorded.
        workflows.insert(dep.Key());
        auto depDef = _getWorkflowDefinition(dep.Name, dep.Version, false);
        if (!depDef) {
            if (IsNotExist(depDef.error())) continue;
            return fail(depDef.error());
        }
        if (auto st = _checkDependencies(*depDef, workflows, adapters); !st) return st;
    }
    return adapters;
}

// Records indirect dependents too. If A needs B and B needs C, C gets {A, B} and B gets {A}; an
// adapter of C gets {A, B, C}.
Status PackageManager::_buildDependencyMap() {
    for (const auto& root : registries_) {
        for (const auto& [name, url] : root.workflows) {
            auto reg = _getSubRegistry("workflow", name, false);
            if (!reg) return fail(reg.error());
            for (const auto& [version, entry] : reg->versions) {
                auto def = _getWorkflowDefinition(name, version, false);
                if (!def) {
                    // A version whose definition doesn't exist is passed over and so doesn't count
                    // as a dependent of anything.
                    if (IsNotExist(def.error())) continue;
                    return fail(def.error());
                }
                KeySet workflows, adapters;
                if (auto st = _checkDependencies(*def, workflows, adapters); !st) return fail(st.error());
                for (const auto& a : adapters) adapterDependents_[a].insert(def->Key());
                for (const auto& w : workflows) {
                    // The walk doesn't add its starting workflow by itself, so finding that key
                    // means a path led back to it: from A, A to B to A yields {B, A}.
                    if (w == def->Key())
                        return fail(Sprintf("Dependency cycle: workflow %q version %q depends on itself", def->Id.Name,
                                            def->Id.Version));
                    workflowDependents_[w].insert(def->Key());
                }
            }
        }
    }
    return {};
}

// Expects `keep` to hold the dependencies of the kept workflows as well, as _segregateVersions
// arranges, because the dependents test for workflows below doesn't look at `keep`.
Result<PackageManager::Removal> PackageManager::_calculateWorkflowsToRemove(const KeySet& remove, const KeySet& keep) {
    if (auto st = _buildDependencyMap(); !st) return fail(st.error());
    KeySet neededWorkflows, neededAdapters;
    Removal out;
    for (const auto& key : remove) {
        if (Has(keep, key)) continue;
        auto def = _getWorkflowDefinition(key.Item, key.Version, false);
        if (!def) {
            if (IsNotExist(def.error())) continue;
            return fail(def.error());
        }
        if (auto st = _checkDependencies(*def, neededWorkflows, neededAdapters); !st) return fail(st.error());
        log::Info("uninstalling %s %q version %q", "workflow", key.Item, key.Version);
        // A requested workflow is removed even if others depend on it; dependents are consulted
        // just for what it pulled in.
        out.workflows.insert(key);
    }
    for (const auto& key : neededWorkflows) {
        if (Has(keep, key)) continue;
        auto it = workflowDependents_.find(key);
        // If A is removed, A needs B, B needs C, and X also needs B, then X is among the
        // dependents of both B and C. X is in neither set, so both stay.
        if (it == workflowDependents_.end() || allIn(it->second, remove, neededWorkflows)) {
            log::Info("dependent workflow %q version %q is no longer needed and will be uninstalled", key.Item,
                      key.Version);
            out.workflows.insert(key);
        }
    }
    for (const auto& key : neededAdapters) {
        bool kept = false;
        if (auto it = adapterDependents_.find(key); it != adapterDependents_.end()) {
            for (const auto& dependent : it->second) {
                // `keep` is asked first because a kept workflow can also be in neededWorkflows,
                // when a removed version shares it. Its adapters must stay.
                if (Has(keep, dependent) || (!Has(remove, dependent) && !Has(neededWorkflows, dependent))) kept = true;
            }
        }
        if (!kept) {
            log::Info("adapter %q version %q is no longer needed and will be uninstalled.", key.Item, key.Version);
            out.adapters.insert(key);
        }
    }
    return out;
}

Status PackageManager::_removeWorkflowsAndTool(const KeySet& workflows, const KeySet& tools, const KeySet& keep) {
    // The plan is finished before the first deletion, so a cycle or a lookup error in planning
    // removes nothing.
    auto removal = _calculateWorkflowsToRemove(workflows, keep);
    if (!removal) return fail(removal.error());
    auto removeAll = [&](const std::string& kind, const KeySet& keys) -> Status {
        for (const auto& key : keys) {
            auto dir = versionDir(kind, key.Item, key.Version);
            if (!dir) return fail(dir.error());
            // Only tools are logged here, since planning has already logged workflows and
            // adapters. The existence test affects the message, not the removal.
            if (kind == "tool" && PathExists(*dir))
                log::Info("uninstalling %s %q version %q", "tool", key.Item, key.Version);
            if (auto st = RemoveTree(*dir); !st) return st;
        }
        return {};
    };
    // The first failure ends the run, and directories removed up to then are not restored.
    if (auto st = removeAll("workflow", removal->workflows); !st) return st;
    if (auto st = removeAll("adapter", removal->adapters); !st) return st;
    return removeAll("tool", tools);
}

Status PackageManager::uninstallWorkflow(const std::string& name, const std::string& version) {
    std::lock_guard lock(mu_);
    auto reg = _getSubRegistry("workflow", name, false);
    if (!reg) {
        if (IsNotExist(reg.error())) return fail(Sprintf("The workflow %q is not found in registry: %v", name, reg.error()));
        return fail(reg.error());
    }
    KeySet remove;
    if (!version.empty()) {
        std::string resolved = _versionForLabel(*reg, version);
        if (resolved.empty())
            return fail(NewError("%w: the workflow %q does not have a version named %q in registry",
                                 ErrWorkflowVersionNotFound(), name, version));
        auto dir = versionDir("workflow", name, resolved);
        if (!dir) return fail(dir.error());
        if (!PathExists(*dir)) return fail(Sprintf("%q workflow version %q is not installed", name, resolved));
        remove.insert(KeyItem{name, resolved});
    } else {
        // Unlike a named version, which must be present on disk, these are taken from the registry
        // unchecked; planning drops the ones that have no definition.
        for (const auto& [v, entry] : reg->versions) remove.insert(KeyItem{name, v});
    }
    return _removeWorkflowsAndTool(remove, {}, {});
}

// For versions 1.0 and 1.1 with a label resolving to 1.1, remove becomes {1.0} and keep {1.1}. For
// a workflow, keep also gains the dependencies of 1.1.
Result<PackageManager::Segregated> PackageManager::_segregateVersions(const std::string& kind, const std::string& name,
                                                                      const std::string& givenLabel) {
    auto reg = _getSubRegistry(kind, name, false);
    if (!reg) return fail(reg.error());
    std::string label = givenLabel.empty() ? defaultLabel_ : givenLabel;
    std::string resolved = _versionForLabel(*reg, label);
    if (resolved.empty())
        return fail(NewError("%w: the workflow %q does not have a version named %q in registry",
                             ErrWorkflowVersionNotFound(), name, label));
    Segregated out;
    for (const auto& [version, entry] : reg->versions) {
        if (version != resolved) {
            out.remove.insert(KeyItem{name, version});
            continue;
        }
        out.keep.insert(KeyItem{name, version});
        if (kind != "workflow") continue;
        auto def = _getWorkflowDefinition(name, version, false);
        if (!def) {
            if (IsNotExist(def.error())) continue;
            return fail(def.error());
        }
        // Adapters needn't be returned, since planning finds them again through the dependents of
        // each adapter.
        KeySet unusedAdapters;
        if (auto st = _checkDependencies(*def, out.keep, unusedAdapters); !st) return fail(st.error());
    }
    return out;
}

Status PackageManager::PurgeToolExcept(const ToolInfo& keep) {
    std::lock_guard lock(mu_);
    auto seg = _segregateVersions("tool", keep.Name, keep.Version);
    if (!seg) return fail(seg.error());
    // The workflow set is empty, yet the dependency map is still built, so a cycle among workflows
    // fails this call too.
    return _removeWorkflowsAndTool({}, seg->remove, {});
}

Status PackageManager::PurgeWorkflowExcept(const std::vector<WorkflowInfo>& keep) {
    std::lock_guard lock(mu_);
    KeySet remove, kept;
    for (const auto& info : keep) {
        auto seg = _segregateVersions("workflow", info.Name, info.Version);
        if (!seg) return fail(seg.error());
        // Naming versions 1 and 2 out of 1, 2 and 3 gives remove {1, 2, 3} and kept {1, 2}; just 3
        // is uninstalled as requested.
        remove.insert(seg->remove.begin(), seg->remove.end());
        kept.insert(seg->keep.begin(), seg->keep.end());
    }
    return _removeWorkflowsAndTool(remove, {}, kept);
}

Status PackageManager::_purgeWorkflowAndTools() {
    // Takes the lock itself, unlike the other underscore methods in this part, which take none.
    std::lock_guard lock(mu_);
    KeySet workflows, kept, tools;
    for (const auto& root : registries_) {
        for (const auto& [name, url] : root.workflows) {
            auto seg = _segregateVersions("workflow", name, "");
            if (!seg) return fail(seg.error());
            workflows.insert(seg->remove.begin(), seg->remove.end());
            kept.insert(seg->keep.begin(), seg->keep.end());
        }
        for (const auto& [name, url] : root.tools) {
            auto seg = _segregateVersions("tool", name, "");
            if (!seg) return fail(seg.error());
            tools.insert(seg->remove.begin(), seg->remove.end());
        }
    }
    // A version its own workflow discards may be a dependency of another workflow's kept version.
    // Taking it out makes it count as a remaining dependent when planning tests what is still
    // needed.
    for (const auto& k : kept) workflows.erase(k);
    return _removeWorkflowsAndTool(workflows, tools, kept);
}

}  // namespace ostrel::pkg
