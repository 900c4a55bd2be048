#include "pkg/package_manager.hpp"

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "pkg/cache_lock.hpp"
#include "util/file_system.hpp"
#include "pkg/path_component.hpp"
#include "util/message.hpp"

namespace ostrel::pkg {
namespace {

std::string directoryOf(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }

}  // namespace

const Error& ErrWorkflowVersionNotFound() {
    static const Error err("workflow version not found");
    return err;
}

PackageManager::PackageManager(std::shared_ptr<Host> host) : host_(std::move(host)) {
    auto resolved = [&]() -> Result<std::string> {
        if (const char* env = std::getenv("OSTREL_CACHE_DIR"); env != nullptr && *env != '\0') {
            std::error_code ec;
            auto abs = std::filesystem::absolute(env, ec);
            if (ec)
                return fail(Sprintf("Failed to get the absolute path of %q set with env %s: %v", env,
                                    "OSTREL_CACHE_DIR", ec.message()));
            return abs.lexically_normal().string();
        }
        auto exe = host_->ExecutablePath();
        if (!exe) return fail(Sprintf("Failed to get executable path: %v", exe.error()));
        std::string exeDir = directoryOf(*exe);
        registriesDir_ = JoinPath(exeDir, "registries");
        if (_loadOstrelRegistries() && !registries_.empty()) return exeDir;
        auto home = host_->HomeDir();
        if (!home) return fail(Sprintf("Failed to get User Home directory: %v", home.error()));
        return JoinPath(*home, ".morvellan", "ostrel");
    }();
    registries_.clear();
    if (!resolved) {
        startupError_ = resolved.error();
        registriesDir_.clear();
        return;
    }
    baseDir_ = *resolved;
    registriesDir_ = JoinPath(baseDir_, "registries");
    workflowsDir_ = JoinPath(baseDir_, "workflows");
    toolsDir_ = JoinPath(baseDir_, "tools");
    adaptersDir_ = JoinPath(baseDir_, "adapters");
    for (const char* kind : {"adapter", "tool", "workflow"}) subRegistries_[kind];
}

std::string PackageManager::DefaultLabel() {
    std::lock_guard lock(mu_);
    return defaultLabel_;
}

void PackageManager::SetDefaultLabel(std::string label) {
    std::lock_guard lock(mu_);
    defaultLabel_ = std::move(label);
}

std::vector<OstrelRegistry> PackageManager::LoadedRegistries() {
    std::lock_guard lock(mu_);
    return registries_;
}

Status PackageManager::requireStarted() const {
    if (startupError_) return fail(*startupError_);
    return {};
}

Result<std::string> PackageManager::kindDir(const std::string& kind) const {
    if (auto st = requireStarted(); !st) return fail(st.error());
    if (kind == "workflow") return workflowsDir_;
    if (kind == "adapter") return adaptersDir_;
    if (kind == "tool") return toolsDir_;
    return fail(Sprintf("no registry for tracking %q type", kind));
}

Result<std::string> PackageManager::itemDir(const std::string& kind, const std::string& name) const {
    auto dir = kindDir(kind);
    if (!dir) return dir;
    if (auto st = CheckPathComponent(kind + " name", name); !st) return fail(st.error());
    return JoinPath(*dir, name);
}

Result<std::string> PackageManager::versionDir(const std::string& kind, const std::string& name,
                                               const std::string& version) const {
    auto dir = itemDir(kind, name);
    if (!dir) return dir;
    if (auto st = CheckPathComponent(kind + " version", version); !st) return fail(st.error());
    return JoinPath(*dir, "versions", version);
}

PackageManager& Packages() {
    static PackageManager* instance = new PackageManager(ProcessHost());  // lives for the process
    return *instance;
}

namespace {

// One operation of the process's package manager, under the cache lock so that
// other processes sharing the cache neither disturb it nor see it half done.
template <typename Operation>
auto underCacheLock(CacheLockMode mode, Operation&& operation) -> decltype(operation(Packages())) {
    PackageManager& packages = Packages();
    std::optional<CacheLock> lock;
    // Without a cache directory the operation fails with the start-up error.
    if (!packages.BaseDir().empty()) {
        auto taken = CacheLock::Acquire(packages.BaseDir(), mode);
        if (!taken) return fail(taken.error());
        lock.emplace(std::move(*taken));
    }
    return operation(packages);
}

constexpr CacheLockMode kReads = CacheLockMode::Shared;
constexpr CacheLockMode kWrites = CacheLockMode::Exclusive;

}  // namespace

std::string DefaultLabel() { return Packages().DefaultLabel(); }
void SetDefaultLabel(std::string label) { Packages().SetDefaultLabel(std::move(label)); }
Status _loadOstrelRegistries() {
    return underCacheLock(kReads, [](PackageManager& p) { return p._loadOstrelRegistries(); });
}
Status _downloadRegistry(const std::string& url) {
    return underCacheLock(kWrites, [&](PackageManager& p) { return p._downloadRegistry(url); });
}
Status _refreshOstrelRegistries() {
    return underCacheLock(kWrites, [](PackageManager& p) { return p._refreshOstrelRegistries(); });
}
Status installWorkflow(const std::string& name, const std::string& version, bool checkInstalled) {
    return underCacheLock(kWrites, [&](PackageManager& p) { return p.installWorkflow(name, version, checkInstalled); });
}
Status UpdateWorkflows() {
    return underCacheLock(kWrites, [](PackageManager& p) { return p.UpdateWorkflows(); });
}
Result<std::map<std::string, std::string>> GetToolsWithLabel(const std::string& tool, const std::string& label) {
    return underCacheLock(kReads, [&](PackageManager& p) { return p.GetToolsWithLabel(tool, label); });
}
Result<std::string> UseTools(const std::map<std::string, std::string>& tools, const std::string& logFile,
                             const std::string& runningVersion) {
    return underCacheLock(kWrites, [&](PackageManager& p) { return p.UseTools(tools, logFile, runningVersion); });
}
Status _purgeWorkflowAndTools() {
    return underCacheLock(kWrites, [](PackageManager& p) { return p._purgeWorkflowAndTools(); });
}
Status PurgeWorkflowExcept(const std::vector<WorkflowInfo>& keep) {
    return underCacheLock(kWrites, [&](PackageManager& p) { return p.PurgeWorkflowExcept(keep); });
}
Status PurgeToolExcept(const ToolInfo& keep) {
    return underCacheLock(kWrites, [&](PackageManager& p) { return p.PurgeToolExcept(keep); });
}
Status uninstallWorkflow(const std::string& name, const std::string& version) {
    return underCacheLock(kWrites, [&](PackageManager& p) { return p.uninstallWorkflow(name, version); });
}
Status listWorkflowAndTool(const std::vector<std::string>& args) {
    return underCacheLock(kReads, [&](PackageManager& p) { return p.listWorkflowAndTool(args); });
}
Result<std::vector<WorkflowInfo>> LookupWorkflowInCache(WorkflowManager& manager,
                                                        const std::vector<WorkflowInfo>& requests) {
    return underCacheLock(kReads, [&](PackageManager& p) { return p.LookupWorkflowInCache(manager, requests); });
}
Result<std::vector<WorkflowInfo>> LoadWorkflows(WorkflowManager& manager, const std::string& cacheDir,
                                                const WorkflowInfo& info) {
    return underCacheLock(kReads, [&](PackageManager& p) { return p.LoadWorkflows(manager, cacheDir, info); });
}

}  // namespace ostrel::pkg
