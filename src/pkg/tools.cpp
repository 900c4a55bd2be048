/*
 * Implements the tool operations of PackageManager, from label lookup through installation to
 * switching the running ostrel-cli, and the update pass over installed workflows. The three entry
 * points lock mu_ for their whole run, and prepareReplacement relies on UseTools holding it.
 * UseTools and UpdateWorkflows make sure of the root registry and refresh the registries before
 * they install, while GetToolsWithLabel only loads them. The first error ends each operation, and
 * work finished before it is not rolled back.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>
#include <re2/re2.h>

#include "log/logger.hpp"
#include "util/file_system.hpp"
#include "pkg/package_manager.hpp"
#include "util/message.hpp"
#include "util/process.hpp"
#include "util/semver.hpp"

namespace ostrel::pkg {
namespace {

constexpr const char* kCli = "ostrel-cli";
constexpr const char* kTessary = "tessary";

// Labels are searched first, then version keys, but the latter only if the caller asked for this
// one tool. With a label "stable" naming 2.0.1, "stable" gives 2.0.1 for any tool, while "2.0.1"
// itself needs `requested` to equal `tool`.
Result<std::string> _getVersionFromRegistry(const SubRegistry& reg, const std::string& tool, const std::string& label,
                                            const std::string& requested) {
    if (auto it = reg.labels.find(label); it != reg.labels.end()) return it->second;
    if (!requested.empty() && requested == tool) {
        if (reg.versions.contains(label)) return label;
        return fail(Sprintf("label/version %q not found for tool %q", label, tool));
    }
    return fail(Sprintf("label %q not found for tool %q", label, tool));
}

// Streams the file through a fixed buffer, so its size does not affect memory use. `to` is
// truncated and filled in place, so it may be used only after this returns success.
Status copyExecutable(const std::string& from, const std::string& to) {
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return fail(OsError("open", from, errno));
    // The mode is reduced by the umask and applies only when the file is created; an existing file
    // keeps its own.
    int out = open(to.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    if (out < 0) {
        // close may overwrite errno, so the reason open failed is saved first.
        int err = errno;
        close(in);
        return fail(OsError("open", to, err));
    }
    Status result;
    char buf[65536];
    while (result) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) result = fail(OsError("read", from, errno));
        // End of file (0) and a read error both leave the loop, but only the error has set
        // `result`.
        if (n <= 0) break;
        // write may take fewer bytes than offered. With n = 65536 and a first write of 40000, the
        // next one sends the remaining 25536 from buf + 40000.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                result = fail(OsError("write", to, errno));
                // This leaves only the inner loop; the failed `result` then ends the outer one.
                break;
            }
            done += w;
        }
    }
    close(in);
    // Some file systems report a failed write only at close, so its result counts too, unless an
    // earlier error is already held.
    if (close(out) != 0 && result) result = fail(OsError("close", to, errno));
    return result;
}

}  // namespace

// An empty `givenLabel` means the default label and an empty `tool` means every listed tool. One
// tool without the label fails the whole lookup, so a returned map is complete.
Result<std::map<std::string, std::string>> PackageManager::GetToolsWithLabel(const std::string& tool,
                                                                             const std::string& givenLabel) {
    std::lock_guard lock(mu_);
    std::string label = givenLabel.empty() ? defaultLabel_ : givenLabel;
    if (auto st = _loadOstrelRegistries(); !st) return fail(st.error());
    std::map<std::string, std::string> out;
    for (const auto& root : registries_) {
        for (const auto& [name, url] : root.tools) {
            if (!tool.empty() && name != tool) continue;
            auto reg = _getSubRegistry("tool", name, true);
            if (!reg) return fail(reg.error());
            auto version = _getVersionFromRegistry(*reg, name, label, tool);
            if (!version) return fail(version.error());
            out[name] = *version;
        }
    }
    return out;
}

// Returns the path of the new ostrel-cli, or empty text if the request is empty, leaves out
// ostrel-cli or resolves to the running version. Other tools are installed without further steps.
Result<std::string> PackageManager::UseTools(const std::map<std::string, std::string>& tools,
                                             const std::string& logFile, const std::string& runningVersion) {
    std::lock_guard lock(mu_);
    if (tools.empty()) return std::string();
    if (auto st = ensureRootRegistry(); !st) return fail(st.error());
    if (auto st = _refreshOstrelRegistries(); !st) return fail(st.error());
    std::map<std::string, Tool> installed;
    for (const auto& [name, version] : tools) {
        auto tool = _getTool(name, version, true);
        if (!tool) return fail(tool.error());
        installed[name] = *tool;
    }
    auto cli = installed.find(kCli);
    if (cli == installed.end()) return std::string();
    // The resolved version, so a label in the request still names a real directory.
    const std::string& version = cli->second.Version;
    // Both sides get the "v" prefix before the comparison. A lower version is not equal either, so
    // a downgrade continues below.
    if (CompareSemver("v" + runningVersion, "v" + version) == 0) {
        log::Info("already running the same version of %s", kCli);
        return std::string();
    }
    std::string newExecutable = JoinPath(cli->second.Directory, kCli);
    auto running = host_->ExecutablePath();
    if (!running) return fail(running.error());

    static const RE2 kInCache(R"([\\/]tools[\\/]ostrel-cli[\\/]versions[\\/]\d+\.\d+\.\d+[\\/])");
    // An executable under tools/ostrel-cli/versions/1.2.3/ is itself an installed version;
    // overwriting it would put another version's program in the 1.2.3 directory.
    bool inCache = RE2::PartialMatch(*running, kInCache);
    host_->Out() << "replaceTarget:  " << *running << " " << (inCache ? "true" : "false") << "\n";
    host_->Out().flush();
    if (inCache) {
        log::Info("Latest ostrel-cli executable downloaded to %q", newExecutable);
        return newExecutable;
    }
    auto tessary = prepareReplacement(*running, newExecutable, installed);
    if (!tessary) {
        log::Info("Latest ostrel-cli executable downloaded to %q", newExecutable);
        return fail(Sprintf("unable to replace current executable: %s", tessary.error().text()));
    }
    // Empty text means the link already points at the new executable, so no companion process is
    // needed.
    if (tessary->empty()) return newExecutable;
    log::Info("Download complete. Replacing ostrel-cli binary.");
    auto started = StartProcess(*tessary, {std::to_string(getpid()), newExecutable + "-copy", *running, logFile});
    if (!started) return fail(started.error());
    return newExecutable;
}

// Chooses by what `running` is: a link is replaced right here, while for anything else the new
// executable is copied and the companion's path returned for UseTools to start.
Result<std::string> PackageManager::prepareReplacement(const std::string& running, const std::string& newExecutable,
                                                       const std::map<std::string, Tool>& installed) {
    struct stat st {};
    if (lstat(running.c_str(), &st) != 0) return fail(OsError("lstat", running, errno));
    if (S_ISLNK(st.st_mode)) {
        if (unlink(running.c_str()) != 0) return fail(OsError("remove", running, errno));
        if (symlink(newExecutable.c_str(), running.c_str()) != 0) return fail(OsError("symlink", running, errno));
        log::Info("Updated symlink to point to latest ostrel-cli executable");
        return std::string();
    }
    Tool tessary;
    if (auto it = installed.find(kTessary); it != installed.end()) {
        tessary = it->second;
    } else {
        // The companion was not part of the request, so the default label decides its version.
        auto tool = _getTool(kTessary, defaultLabel_, true);
        if (!tool) return fail(tool.error());
        tessary = *tool;
    }
    if (auto copied = copyExecutable(newExecutable, Sprintf("%s-copy", newExecutable)); !copied)
        return fail(copied.error());
    return JoinPath(tessary.Directory, kTessary);
}

Status PackageManager::UpdateWorkflows() {
    std::lock_guard lock(mu_);
    if (auto st = ensureRootRegistry(); !st) return st;
    if (auto st = _refreshOstrelRegistries(); !st) return st;
    auto entries = ListDir(workflowsDir_);
    if (!entries) {
        // A missing workflows directory means that none are installed, which counts as success.
        if (IsNotExist(entries.error())) return {};
        return fail(entries.error());
    }
    for (const auto& e : *entries) {
        if (!e.isDir) continue;
        auto installed = checkWorkflowInstalled(e.name);
        if (!installed) return fail(installed.error());
        if (!*installed) continue;
        log::Info("Checking workflow %q for updates", e.name);
        // Asks for the default label, not the version installed now. A failure here leaves the
        // remaining workflows unvisited.
        if (auto st = installWorkflow(e.name, defaultLabel_, false); !st) return st;
    }
    return {};
}

}  // namespace ostrel::pkg
