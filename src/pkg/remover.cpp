/*
 * Uninstalls or purges package versions from the cache, taking along dependencies and adapters
 * that lose their last user. Each public operation takes the cache lock and then the context
 * mutex, reads registries from the cache only, and reduces its request to keys to remove and keep.
 * Planning then builds the dependents maps and decides what goes; deletion starts once the plan is
 * complete. Tools have no part in the dependency analysis and are removed exactly as listed.
 */
#include "pkg/remover.hpp"

#include "log/logger.hpp"
#include "pkg/entry_removal.hpp"
#include "pkg/versions.hpp"
#include "util/file_system.hpp"
#include "util/message.hpp"

namespace ostrel::pkg {
namespace {

// The four public operations all end in deleting version directories, so each asks for exclusive
// access.
constexpr CacheLockMode kWrites = CacheLockMode::Exclusive;

// Used to ask whether every dependent is itself going away or under examination; with no
// dependents the answer is yes.
bool allIn(const KeySet& keys, const KeySet& a, const KeySet& b) {
    for (const auto& k : keys)
        if (!Has(a, k) && !Has(b, k)) return false;
    return true;
}

}  // namespace

// `workflows` is result and visited set in one, so a caller that passes a filled set skips the
// branches already walked. The key of `def` itself is not added unless a dependency leads back to
// it.
Result<KeySet> Remover::checkDependencies(const WorkflowDefinition& def, KeySet& workflows, KeySet& adapters) {
    for (const auto& a : def.Adapters)
        if (IsAdapterInstallable(a)) adapters.insert(a.Key());
    for (const auto& dep : def.Depends) {
        if (Has(workflows, dep.Key())) continue;
        workflows.insert(dep.Key());
        auto depDef = installer_.Definition(dep.Name, dep.Version);
        if (!depDef) {
            // The key stays in the set although its own dependencies can't be followed, so the
            // caller still treats it as needed.
            if (IsNotExist(depDef.error())) continue;
            return depDef.error();
        }
        if (auto st = checkDependencies(*depDef, workflows, adapters); !st) return st;
    }
    return adapters;
}

// Fills both maps from every version in the loaded registries that has a definition. Must run
// before the maps are consulted, as a key without an entry is taken to have no dependents.
Status Remover::buildDependencyMap() {
    for (const auto& root : registries_.Loaded()) {
        for (const auto& [name, url] : root.workflows) {
            auto reg = registries_.Sub(ItemKind::Workflow, name, Fetch::CachedOnly);
            if (!reg) return reg.error();
            for (const auto& [version, entry] : reg->versions) {
                auto def = installer_.Definition(name, version);
                if (!def) {
                    if (IsNotExist(def.error())) continue;
                    return def.error();
                }
                KeySet workflows, adapters;
                if (auto st = checkDependencies(*def, workflows, adapters); !st) return st.error();
                for (const auto& a : adapters) adapterDependents_[a].insert(def->Key());
                // The set holds the whole chain, not just direct dependencies. With P needing Q
                // and Q needing R, P is recorded under both Q and R, so a later test on R sees P
                // without walking upwards.
                for (const auto& w : workflows) {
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

// Works in three steps: accept the requested keys and gather what they need, then test the
// gathered workflows, then the gathered adapters. The last two need the complete sets from the
// first, since a dependency shared by two removed workflows goes only if both are known.
Result<Remover::Removal> Remover::workflowsToRemove(const KeySet& remove, const KeySet& keep) {
    if (auto st = buildDependencyMap(); !st) return st.error();
    KeySet neededWorkflows, neededAdapters;
    Removal out;
    for (const auto& key : remove) {
        // Callers may pass overlapping sets; skipping here also stops a kept version from adding
        // its dependencies to the candidates.
        if (Has(keep, key)) continue;
        auto def = installer_.Definition(key.Item, key.Version);
        if (!def) {
            if (IsNotExist(def.error())) continue;
            return def.error();
        }
        if (auto st = checkDependencies(*def, neededWorkflows, neededAdapters); !st) return st.error();
        log::Info("uninstalling %s %q version %q", "workflow", key.Item, key.Version);
        out.workflows.insert(key);
    }
    for (const auto& key : neededWorkflows) {
        if (Has(keep, key)) continue;
        auto it = workflowDependents_.find(key);
        // Dependents within neededWorkflows count as leaving. That holds because a candidate which
        // must stay has a dependent outside both sets, and that same dependent is recorded under
        // everything further down the chain.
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
                // One remaining dependent is enough to keep an adapter. If removed P@1 and kept
                // P@2 both use Q, Q is in neededWorkflows and in keep, and the first condition
                // preserves Q's adapter.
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

// Tools bypass planning, and `keep` doesn't protect them, so the caller must leave the version to
// be kept out of `tools`.
Status Remover::removeWorkflowsAndTools(const KeySet& workflows, const KeySet& tools, const KeySet& keep) {
    auto removal = workflowsToRemove(workflows, keep);
    if (!removal) return removal.error();
    auto removeAll = [&](ItemKind kind, const KeySet& keys) -> Status {
        for (const auto& key : keys) {
            auto dir = ctx_.layout.VersionDir(kind, key.Item, key.Version);
            if (!dir) return dir.error();
            if (kind == ItemKind::Tool && PathExists(*dir))
                log::Info("uninstalling %s %q version %q", "tool", key.Item, key.Version);
            // Stops at the first error; whatever was deleted before it stays deleted, and later
            // kinds are not touched.
            if (auto st = RemoveVersionDir(ctx_.layout, kind, key.Item, key.Version); !st) return st;
        }
        return {};
    };
    if (auto st = removeAll(ItemKind::Workflow, removal->workflows); !st) return st;
    if (auto st = removeAll(ItemKind::Adapter, removal->adapters); !st) return st;
    return removeAll(ItemKind::Tool, tools);
}

Status Remover::Uninstall(const std::string& name, const std::string& version) {
    // The cache lock comes before the mutex in each public operation; keep that order so that two
    // of them can't wait on each other. The private methods lock nothing and rely on both being
    // held.
    auto cacheLock = ctx_.LockCache(kWrites);
    if (!cacheLock) return cacheLock.error();
    std::lock_guard lock(ctx_.mu);
    auto reg = registries_.Sub(ItemKind::Workflow, name, Fetch::CachedOnly);
    if (!reg) {
        if (IsNotExist(reg.error()))
            return fail(Sprintf("The workflow %q is not found in registry: %v", name, reg.error()));
        return reg.error();
    }
    KeySet remove;
    if (!version.empty()) {
        std::string resolved = VersionForLabel(*reg, version);
        if (resolved.empty())
            return fail(NewError("%w: the workflow %q does not have a version named %q in registry",
                                 ErrWorkflowVersionNotFound(), name, version));
        auto dir = ctx_.layout.VersionDir(ItemKind::Workflow, name, resolved);
        if (!dir) return dir.error();
        // A single version must exist on disk, so asking for one that isn't installed is an error
        // rather than a silent success.
        if (!PathExists(*dir)) return fail(Sprintf("%q workflow version %q is not installed", name, resolved));
        remove.insert(KeyItem{name, resolved});
    } else {
        // All registry versions are listed, installed or not; those without a definition fall out
        // during planning.
        for (const auto& [v, entry] : reg->versions) remove.insert(KeyItem{name, v});
    }
    // With nothing to keep, the requested versions go even if another workflow depends on them.
    return removeWorkflowsAndTools(remove, {}, {});
}

// Splits the registry's versions around the one the label resolves to. A label that resolves to
// nothing is an error, which prevents every version from landing in `remove`.
Result<Remover::Segregated> Remover::segregateVersions(ItemKind kind, const std::string& name,
                                                       const std::string& givenLabel) {
    auto reg = registries_.Sub(kind, name, Fetch::CachedOnly);
    if (!reg) return reg.error();
    std::string label = givenLabel.empty() ? ctx_.defaultLabel : givenLabel;
    std::string resolved = VersionForLabel(*reg, label);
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
        if (kind != ItemKind::Workflow) continue;
        auto def = installer_.Definition(name, version);
        if (!def) {
            if (IsNotExist(def.error())) continue;
            return def.error();
        }
        KeySet unusedAdapters;
        // Passing out.keep as the walk's set adds the kept version's dependencies to it directly.
        // One of them may be an older version of the same workflow, which is then in both sets.
        if (auto st = checkDependencies(*def, out.keep, unusedAdapters); !st) return st.error();
    }
    return out;
}

Status Remover::PurgeToolExcept(const ToolInfo& keep) {
    auto cacheLock = ctx_.LockCache(kWrites);
    if (!cacheLock) return cacheLock.error();
    std::lock_guard lock(ctx_.mu);
    auto seg = segregateVersions(ItemKind::Tool, keep.Name, keep.Version);
    if (!seg) return seg.error();
    // Nothing needs keeping here, as the kept tool version is already absent from seg->remove.
    return removeWorkflowsAndTools({}, seg->remove, {});
}

Status Remover::PurgeWorkflowsExcept(const std::vector<WorkflowInfo>& keep) {
    auto cacheLock = ctx_.LockCache(kWrites);
    if (!cacheLock) return cacheLock.error();
    std::lock_guard lock(ctx_.mu);
    KeySet remove, kept;
    for (const auto& info : keep) {
        auto seg = segregateVersions(ItemKind::Workflow, info.Name, info.Version);
        if (!seg) return seg.error();
        remove.insert(seg->remove.begin(), seg->remove.end());
        // Results are merged across all entries before anything is removed, so a dependency of one
        // kept workflow is protected from the removal of another.
        kept.insert(seg->keep.begin(), seg->keep.end());
    }
    return removeWorkflowsAndTools(remove, {}, kept);
}

Status Remover::PurgeAll() {
    auto cacheLock = ctx_.LockCache(kWrites);
    if (!cacheLock) return cacheLock.error();
    std::lock_guard lock(ctx_.mu);
    KeySet workflows, kept, tools;
    for (const auto& root : registries_.Loaded()) {
        for (const auto& [name, url] : root.workflows) {
            auto seg = segregateVersions(ItemKind::Workflow, name, "");
            if (!seg) return seg.error();
            workflows.insert(seg->remove.begin(), seg->remove.end());
            kept.insert(seg->keep.begin(), seg->keep.end());
        }
        for (const auto& [name, url] : root.tools) {
            auto seg = segregateVersions(ItemKind::Tool, name, "");
            if (!seg) return seg.error();
            tools.insert(seg->remove.begin(), seg->remove.end());
        }
    }
    // If P@2 is kept and needs Q@1 while Q's default label picks Q@3, Q@1 is in both sets. Erasing
    // it leaves it installed and lets it count as a live dependent.
    for (const auto& k : kept) workflows.erase(k);
    return removeWorkflowsAndTools(workflows, tools, kept);
}

}  // namespace ostrel::pkg
