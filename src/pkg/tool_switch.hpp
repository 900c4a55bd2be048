// `--use`: which tool versions a label names, installing them, and switching
// the running ostrel-cli to another version (a linked executable is repointed;
// otherwise the companion tool replaces it once this process has exited).
#pragma once

#include <map>
#include <string>

#include "pkg/installer.hpp"
#include "pkg/package_context.hpp"
#include "pkg/registry_cache.hpp"
#include "util/error.hpp"

namespace ostrel::pkg {

class ToolSwitch {
public:
    ToolSwitch(PackageContext& context, RegistryCache& registries, Installer& installer)
        : ctx_(context), registries_(registries), installer_(installer) {}

    // Tool name to the version `label` names (the default label when empty);
    // every tool, or only `tool` when given.
    Result<std::map<std::string, std::string>> WithLabel(const std::string& tool, const std::string& label);
    // Installs the tools; for a new ostrel-cli, the executable to run instead
    // (empty text when nothing is to be switched).
    Result<std::string> Use(const std::map<std::string, std::string>& tools, const std::string& logFile,
                            const std::string& runningVersion);

private:
    // Repoints a linked executable (then returns empty text), or copies the new
    // executable beside itself as "-copy" and returns the companion tool to start.
    Result<std::string> prepareReplacement(const std::string& running, const std::string& newExecutable,
                                           const std::map<std::string, Tool>& installed);

    PackageContext& ctx_;
    RegistryCache& registries_;
    Installer& installer_;
};

}  // namespace ostrel::pkg
