/*
 * Turns an item's kind, name and version into a directory of the package cache. Resolve picks the
 * base once and derives the other directories from it; a failure is stored in the layout and comes
 * back from the path methods. VersionDir builds on ItemDir and ItemDir on KindDir, so the stored
 * error is checked before anything is joined. Only strings are computed: nothing is created on
 * disk.
 */
#include "pkg/cache_layout.hpp"

#include <cstdlib>
#include <filesystem>

#include "pkg/path_component.hpp"
#include "util/file_system.hpp"
#include "util/message.hpp"
#include "util/settings_variables.hpp"

namespace ostrel::pkg {
namespace {

Result<std::string> baseDirectory(Host& host, const std::function<bool(const std::string&)>& hasRootRegistry) {
    if (const char* env = settings::SettingValue(settings::kCacheDir)) {
        // A relative setting is taken from the current working directory. The normalising below
        // works on the text alone: "/a/b/../c" becomes "/a/c" even when b is a link.
        std::error_code ec;
        auto abs = std::filesystem::absolute(env, ec);
        if (ec)
            return fail(Sprintf("Failed to get the absolute path of %q set with env %s: %v", env, "OSTREL_CACHE_DIR",
                                ec.message()));
        return abs.lexically_normal().string();
    }
    auto exe = host.ExecutablePath();
    if (!exe) return fail(Sprintf("Failed to get executable path: %v", exe.error()));
    std::string exeDir = std::filesystem::path(*exe).parent_path().string();
    // The callback is given the registries directory, but the base returned is its parent.
    if (hasRootRegistry(JoinPath(exeDir, "registries"))) return exeDir;
    auto home = host.HomeDir();
    if (!home) return fail(Sprintf("Failed to get User Home directory: %v", home.error()));
    return JoinPath(*home, ".morvellan", "ostrel");
}

}  // namespace

CacheLayout CacheLayout::Resolve(Host& host, const std::function<bool(const std::string& dir)>& hasRootRegistry) {
    CacheLayout layout;
    auto base = baseDirectory(host, hasRootRegistry);
    if (!base) {
        // The caller still gets a layout, with its directories left empty, so the failure surfaces
        // only when a path is asked for.
        layout.startupError_ = base.error();
        return layout;
    }
    layout.baseDir_ = *base;
    layout.registriesDir_ = JoinPath(*base, "registries");
    layout.workflowsDir_ = JoinPath(*base, "workflows");
    layout.toolsDir_ = JoinPath(*base, "tools");
    layout.adaptersDir_ = JoinPath(*base, "adapters");
    return layout;
}

Status CacheLayout::RequireStarted() const {
    if (startupError_) return fail(*startupError_);
    return {};
}

Result<std::string> CacheLayout::KindDir(ItemKind kind) const {
    if (auto st = RequireStarted(); !st) return st.error();
    switch (kind) {
        case ItemKind::Workflow: return workflowsDir_;
        case ItemKind::Adapter: return adaptersDir_;
        case ItemKind::Tool: return toolsDir_;
    }
    return fail("unknown item kind");
}

Result<std::string> CacheLayout::ItemDir(ItemKind kind, const std::string& name) const {
    auto dir = KindDir(kind);
    if (!dir) return dir;
    // Checked before joining, since a name with a separator would lead to some other directory.
    if (auto st = CheckPathComponent(std::string(KindName(kind)) + " name", name); !st) return st.error();
    return JoinPath(*dir, name);
}

Result<std::string> CacheLayout::VersionDir(ItemKind kind, const std::string& name, const std::string& version) const {
    auto dir = ItemDir(kind, name);
    if (!dir) return dir;
    if (auto st = CheckPathComponent(std::string(KindName(kind)) + " version", version); !st) return st.error();
    // With base "/c", workflow "demo" at version "1.2" gives "/c/workflows/demo/versions/1.2".
    return JoinPath(*dir, "versions", version);
}

}  // namespace ostrel::pkg
