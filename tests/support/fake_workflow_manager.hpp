// A resource manager stand-in for the package tests: it records what it is asked
// to load and, like the real one, loads a file's "depends" back through the
// package manager (re-entering it on the same thread).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "pkg/package_manager.hpp"
#include "pkg/workflow_definition.hpp"
#include "store/workflow_manager.hpp"
#include "util/file_system.hpp"
#include "util/message.hpp"

namespace ostrel::testing {

// Stands in for the workflow manager with an in-memory list of loaded names and a reader for
// workflow files. ExtendFromStateFile parses one file and hands its dependencies to the package
// manager with this object as the target, so calls can come back here before the outer one has
// returned. The mutex guards the two lists and the bad-call count, which a test reads afterwards
// through Files and BadCalls.
class FakeWorkflowManager : public WorkflowManager {
public:
    FakeWorkflowManager(pkg::PackageManager& pm, std::string cacheDir) : pm_(pm), cacheDir_(std::move(cacheDir)) {}

    std::vector<std::string> GetLoadedWorkflows() override {
        std::lock_guard lock(mu_);
        return loaded_;
    }
    void AddToLoadedWorkflows(const std::string& name) override {
        std::lock_guard lock(mu_);
        loaded_.push_back(name);
    }
    std::string CacheDir() override { return cacheDir_; }

    Result<std::vector<WorkflowInfo>> ExtendFromStateFile(const std::string& source, const std::string& path,
                                                          const LoadOptions& options) override {
        {
            // The lock covers just this bookkeeping and is released before the dependencies load.
            // std::mutex is not recursive, so holding it across LoadWorkflows would deadlock once
            // a nested call came back to this object on the same thread.
            std::lock_guard lock(mu_);
            files_.push_back(path);
            // A mismatch is counted and the load still goes on, so a test has to check BadCalls
            // itself. One call adds at most 1, however many conditions fail.
            if (source != "Package Manager" || !options.resolveDepends || !options.allResources ||
                !options.loadResources || !options.patterns.empty())
                badCalls_++;
        }
        auto bytes = ReadWholeFile(path);
        if (!bytes) return fail(NewError("failed to load state/workflow file %s: %w", path, bytes.error()));
        auto def = pkg::ParseWorkflowDefinition(*bytes);
        if (!def) return fail(NewError("failed to load state file %s: %w", path, def.error()));
        std::vector<WorkflowInfo> out;
        // Results are joined in the order the file lists its dependencies, and the first failure
        // drops what was gathered. A file without dependencies gives an empty list, since the file
        // itself is not added.
        for (const auto& dep : def->Depends) {
            auto loaded = pm_.lookup.LoadWorkflows(*this, cacheDir_, WorkflowInfo{dep.Name, dep.Version});
            if (!loaded) return loaded.error();
            out.insert(out.end(), loaded->begin(), loaded->end());
        }
        return out;
    }

    std::vector<std::string> Files() {
        std::lock_guard lock(mu_);
        return files_;
    }
    int BadCalls() {
        std::lock_guard lock(mu_);
        return badCalls_;
    }

private:
    // Held by reference, so the package manager must outlive this object.
    pkg::PackageManager& pm_;
    std::string cacheDir_;
    std::mutex mu_;
    std::vector<std::string> loaded_;
    std::vector<std::string> files_;
    int badCalls_ = 0;
};

}  // namespace ostrel::testing
