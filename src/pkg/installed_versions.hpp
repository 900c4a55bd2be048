// Which versions of a workflow are installed: a version counts only once its
// workflow.json is in place, which an install does last.
#pragma once

#include <string>
#include <vector>

#include "pkg/cache_layout.hpp"
#include "pkg/registry_types.hpp"
#include "util/error.hpp"

namespace ostrel::pkg {

struct VersionInfo {
    std::string version;
    bool isLatest = false;
    bool isDefault = false;
};

struct InstalledVersion {
    bool installed = false;
    std::string version;
    bool isLatest = false;
    bool isDefault = false;
};

class InstalledVersions {
public:
    explicit InstalledVersions(const CacheLayout& layout) : layout_(layout) {}

    // The installed ones among `sorted` (keys with "v" in front), with their labels.
    std::vector<VersionInfo> Existing(const std::string& name, const std::vector<std::string>& sorted,
                                      const SubRegistry& reg, const std::string& defaultLabel) const;
    InstalledVersion Version(const std::string& name, const std::string& version, const SubRegistry& reg,
                             const std::string& defaultLabel) const;
    // The installed version the default label names, else the highest installed one.
    InstalledVersion AnyVersion(const std::string& name, const SubRegistry& reg, const std::string& defaultLabel) const;
    // The version `version` names when it names one, else AnyVersion; the default
    // label comes from OSTREL_DEFAULT_VERSION_LABEL.
    InstalledVersion Requested(const std::string& name, const std::string& version, const SubRegistry& reg) const;

    Result<bool> IsVersionInstalled(const std::string& name, const std::string& version) const;
    Result<bool> IsInstalled(const std::string& name) const;

private:
    const CacheLayout& layout_;
};

}  // namespace ostrel::pkg
