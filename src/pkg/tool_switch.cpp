/*
 * Resolves labels to tool versions, installs requested versions and switches the running
 * ostrel-cli to a newly installed one. The map WithLabel builds has the shape Use takes, so a
 * caller can resolve first and install after. Use goes from the registries through the installer
 * and then, for ostrel-cli alone, leaves the executable as it is, repoints a link, or starts the
 * companion program. Both public methods take the cache lock before the context mutex, shared for
 * lookup and exclusive for installing, and prepareReplacement runs with Use's locks held.
 */
#include "pkg/tool_switch.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <re2/re2.h>
#include <cerrno>
#include <ostream>

#include "log/logger.hpp"
#include "util/file_system.hpp"
#include "util/message.hpp"
#include "util/process.hpp"
#include "util/semver.hpp"

namespace ostrel::pkg {
namespace {

constexpr const char* kCli = "ostrel-cli";
constexpr const char* kTessary = "tessary";

// A label wins over a version key of the same text. The version fallback opens only when
// `requested` names this very tool: if "1.4.0" is a version but no label, asking for it succeeds
// for a named tool and fails when all tools are listed, since `requested` is then empty.
Result<std::string> versionFromRegistry(const SubRegistry& reg, const std::string& tool, const std::string& label,
                                        const std::string& requested) {
    if (auto it = reg.labels.find(label); it != reg.labels.end()) return it->second;
    if (!requested.empty() && requested == tool) {
        if (reg.versions.contains(label)) return label;
        return fail(Sprintf("label/version %q not found for tool %q", label, tool));
    }
    return fail(Sprintf("label %q not found for tool %q", label, tool));
}

// Written whole under a temporary name, so the companion never starts a torn copy.
Status copyExecutable(const std::string& from, const std::string& to) {
    auto bytes = ReadWholeFile(from);
    if (!bytes) return bytes.error();
    return WriteFileAtomically(to, *bytes, 0755);
}

}  // namespace

Result<std::map<std::string, std::string>> ToolSwitch::WithLabel(const std::string& tool,
                                                                 const std::string& givenLabel) {
    auto cacheLock = ctx_.LockCache(CacheLockMode::Shared);
    if (!cacheLock) return cacheLock.error();
    std::lock_guard lock(ctx_.mu);
    std::string label = givenLabel.empty() ? ctx_.defaultLabel : givenLabel;
    if (auto st = registries_.Load(); !st) return st.error();
    std::map<std::string, std::string> out;
    for (const auto& root : registries_.Loaded()) {
        for (const auto& [name, url] : root.tools) {
            // A tool name that no registry lists leaves the map empty without an error, while a
            // matching tool that lacks the label ends the whole call.
            if (!tool.empty() && name != tool) continue;
            auto reg = registries_.Sub(ItemKind::Tool, name, Fetch::IfMissing);
            if (!reg) return reg.error();
            auto version = versionFromRegistry(*reg, name, label, tool);
            if (!version) return version.error();
            out[name] = *version;
        }
    }
    return out;
}

Result<std::string> ToolSwitch::Use(const std::map<std::string, std::string>& tools, const std::string& logFile,
                                    const std::string& runningVersion) {
    // A run without --use changes nothing, so it can run from a cache it cannot write.
    if (tools.empty()) return std::string();
    auto cacheLock = ctx_.LockCache(CacheLockMode::Exclusive);
    if (!cacheLock) return cacheLock.error();
    std::lock_guard lock(ctx_.mu);
    if (auto st = registries_.EnsureRoot(); !st) return st.error();
    if (auto st = registries_.Refresh(); !st) return st.error();
    std::map<std::string, Tool> installed;
    // The first failure returns at once and tools installed before it stay installed. The running
    // executable is untouched until this loop has finished.
    for (const auto& [name, version] : tools) {
        auto tool = installer_.GetTool(name, version, Fetch::IfMissing);
        if (!tool) return tool.error();
        installed[name] = *tool;
    }
    auto cli = installed.find(kCli);
    if (cli == installed.end()) return std::string();
    // The resolved version, so a label in the request still names a real directory.
    const std::string& version = cli->second.Version;
    // Only equality stops here, so an older version is switched to just as a newer one is.
    if (CompareSemver("v" + runningVersion, "v" + version) == 0) {
        log::Info("already running the same version of %s", kCli);
        return std::string();
    }
    std::string newExecutable = JoinPath(cli->second.Directory, kCli);
    auto running = ctx_.host->ExecutablePath();
    if (!running) return running.error();

    static const RE2 kInCache(R"([\\/]tools[\\/]ostrel-cli[\\/]versions[\\/]\d+\.\d+\.\d+[\\/])");
    // A path such as /c/tools/ostrel-cli/versions/1.2.3/ostrel-cli matches. That executable
    // belongs to its version directory, so it is left in place and the caller just gets the new
    // path.
    bool inCache = RE2::PartialMatch(*running, kInCache);
    ctx_.host->Out() << "replaceTarget:  " << *running << " " << (inCache ? "true" : "false") << "\n";
    ctx_.host->Out().flush();
    if (inCache) {
        log::Info("Latest ostrel-cli executable downloaded to %q", newExecutable);
        return newExecutable;
    }
    auto tessary = prepareReplacement(*running, newExecutable, installed);
    // The new version is already installed at this point, so its path is logged even though the
    // call fails.
    if (!tessary) {
        log::Info("Latest ostrel-cli executable downloaded to %q", newExecutable);
        return fail(Sprintf("unable to replace current executable: %s", tessary.error().text()));
    }
    if (tessary->empty()) return newExecutable;
    log::Info("Download complete. Replacing ostrel-cli binary.");
    auto started = StartProcess(*tessary, {std::to_string(getpid()), newExecutable + "-copy", *running, logFile});
    if (!started) return started.error();
    return newExecutable;
}

Result<std::string> ToolSwitch::prepareReplacement(const std::string& running, const std::string& newExecutable,
                                                   const std::map<std::string, Tool>& installed) {
    struct stat st {};
    // lstat looks at the path itself; stat would follow a link and the S_ISLNK test below could
    // not succeed.
    if (lstat(running.c_str(), &st) != 0) return fail(OsError("lstat", running, errno));
    if (S_ISLNK(st.st_mode)) {
        // symlink refuses a name that exists, so the old link has to go first.
        if (unlink(running.c_str()) != 0) return fail(OsError("remove", running, errno));
        if (symlink(newExecutable.c_str(), running.c_str()) != 0) return fail(OsError("symlink", running, errno));
        log::Info("Updated symlink to point to latest ostrel-cli executable");
        return std::string();
    }
    Tool tessary;
    // A companion version installed by this same request takes precedence over the one the default
    // label names.
    if (auto it = installed.find(kTessary); it != installed.end()) {
        tessary = it->second;
    } else {
        auto tool = installer_.GetTool(kTessary, ctx_.defaultLabel, Fetch::IfMissing);
        if (!tool) return tool.error();
        tessary = *tool;
    }
    // The "-copy" suffix must match the one Use builds for the companion's arguments.
    if (auto copied = copyExecutable(newExecutable, Sprintf("%s-copy", newExecutable)); !copied) return copied.error();
    return JoinPath(tessary.Directory, kTessary);
}

}  // namespace ostrel::pkg
