// Where the package cache lies and where each item and version goes in it.
//
// The base directory is OSTREL_CACHE_DIR when set; else the executable's own
// directory when a root registry lies beside it; else ~/.morvellan/ostrel. A
// failure to find it is kept and returned by every operation that needs it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "pkg/host.hpp"
#include "pkg/item_kind.hpp"
#include "util/error.hpp"

namespace ostrel::pkg {

class CacheLayout {
public:
    // `hasRootRegistry(dir)` tells whether `dir` holds a loadable root registry.
    static CacheLayout Resolve(Host& host, const std::function<bool(const std::string& dir)>& hasRootRegistry);

    // Empty when the base directory could not be found.
    const std::string& BaseDir() const { return baseDir_; }
    const std::string& RegistriesDir() const { return registriesDir_; }
    const std::string& WorkflowsDir() const { return workflowsDir_; }
    // The start-up error, if any.
    Status RequireStarted() const;

    Result<std::string> KindDir(ItemKind kind) const;
    // Names and versions must each be one path component.
    Result<std::string> ItemDir(ItemKind kind, const std::string& name) const;
    Result<std::string> VersionDir(ItemKind kind, const std::string& name, const std::string& version) const;

private:
    std::string baseDir_, registriesDir_, workflowsDir_, toolsDir_, adaptersDir_;
    std::optional<Error> startupError_;
};

}  // namespace ostrel::pkg
