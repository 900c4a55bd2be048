// Version keys: labels, sorting, the highest installed one.
#pragma once

#include <string>
#include <vector>

#include "pkg/registry_types.hpp"
#include "util/error.hpp"

namespace ostrel::pkg {

// The version a label or version key means in a sub-registry; a label wins.
std::string VersionForLabel(const SubRegistry& reg, const std::string& labelOrVersion);
// Version keys with "v" in front, valid ones only, highest first.
std::vector<std::string> SortedVersions(const std::vector<std::string>& names);
// The highest installed version key under workflowDir/versions.
Result<std::string> FindLatestVersionDir(const std::string& workflowDir);

}  // namespace ostrel::pkg
