/*
 * Downloads registries into the cache and serves them from memory. Root registries are fetched,
 * checked, saved and then loaded into roots_, whose item lists give the URLs for the
 * sub-registries kept in subs_. Both maps of state are guarded by the context's re-entrant mutex,
 * while the cache lock keeps other processes out during writes. Operations nest: Refresh holds the
 * exclusive cache lock while Download asks for it again and Load asks for a shared one, so
 * CacheLock has to allow nested holds within a process.
 */
#include "pkg/registry_cache.hpp"

#include <cstdlib>
#include <filesystem>

#include "log/logger.hpp"
#include "pkg/build_config.hpp"
#include "pkg/path_component.hpp"
#include "pkg/registry_reader.hpp"
#include "util/file_system.hpp"
#include "util/message.hpp"
#include "util/settings_variables.hpp"
#include "util/text.hpp"

namespace ostrel::pkg {
namespace {

constexpr CacheLockMode kReads = CacheLockMode::Shared;
constexpr CacheLockMode kWrites = CacheLockMode::Exclusive;

bool hasJsonExtension(const std::string& name) {
    auto dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    return LowerAscii(name.substr(dot)) == ".json";
}

// The switch names each kind and has no default, so a compiler that checks enum switches can point
// out a newly added kind.
const std::map<std::string, std::string>& itemsOfKind(const OstrelRegistry& r, ItemKind kind) {
    switch (kind) {
        case ItemKind::Tool: return r.tools;
        case ItemKind::Adapter: return r.adapters;
        case ItemKind::Workflow: break;
    }
    return r.workflows;
}

}  // namespace

// Gives all the registries or an error, not a partial list. Being free of any instance, it also
// lets PackageManager probe a directory while the layout is still being resolved.
Result<std::vector<OstrelRegistry>> RegistryCache::ReadRoots(const std::string& dir) {
    std::vector<OstrelRegistry> roots;
    if (auto st = MakeDirs(dir, 0750); !st) {
        // A cache that may be read but not changed holds no registries yet.
        if (IsBelowReadOnlyDir(dir)) return roots;
        return st.error();
    }
    auto entries = ListDir(dir);
    if (!entries) return entries.error();
    for (const auto& e : *entries) {
        if (e.isDir || !hasJsonExtension(e.name)) continue;
        std::string path = JoinPath(dir, e.name);
        auto bytes = ReadDataFile(path);
        if (!bytes) return bytes.error();
        OstrelRegistry reg;
        if (auto st = ReadRegistry(*bytes, reg); !st)
            return fail(Sprintf("error loading registry %q: %s", path, st.error().text()));
        reg.Path = path;
        roots.push_back(std::move(reg));
    }
    return roots;
}

Status RegistryCache::Load() {
    auto cacheLock = ctx_.LockCache(kReads);
    if (!cacheLock) return cacheLock.error();
    std::lock_guard lock(ctx_.mu);
    if (auto st = ctx_.layout.RequireStarted(); !st) return st;
    // Cleared before reading, so a failed load leaves no registries instead of outdated ones.
    // EnsureRoot then sees an empty list and registers the default again.
    roots_.clear();
    auto roots = ReadRoots(ctx_.layout.RegistriesDir());
    if (!roots) return roots.error();
    roots_ = std::move(*roots);
    return {};
}

// Returns a copy, so the caller can go through it without holding the mutex while another thread
// reloads.
std::vector<OstrelRegistry> RegistryCache::Loaded() {
    std::lock_guard lock(ctx_.mu);
    return roots_;
}

// Does not take the context's mutex itself. The fetched bytes are not parsed here; callers read
// the file afterwards through Load or Sub.
Status RegistryCache::Download(const std::string& url, const std::string& path) {
    // A reading operation may fetch a missing registry file: it writes alone.
    auto cacheLock = ctx_.LockCache(kWrites);
    if (!cacheLock) return cacheLock.error();
    // Written under a temporary name and renamed when complete: a failed fetch
    // never leaves a truncated file that later runs would read.
    if (auto made = MakeDirs(std::filesystem::path(path).parent_path().string(), 0750); !made) return made;
    auto file = AtomicFile::Create(path);
    if (!file) return file.error();
    auto st = ctx_.fetcher->GetDocument(url, [&](std::string_view chunk) { return file->Write(chunk); });
    if (!st) return st;
    return file->Commit();
}

// Saves the file but leaves roots_ alone, so a Load has to follow before the new registry is seen.
Status RegistryCache::Register(const std::string& url) {
    auto cacheLock = ctx_.LockCache(kWrites);
    if (!cacheLock) return cacheLock.error();
    std::lock_guard lock(ctx_.mu);
    if (auto st = ctx_.layout.RequireStarted(); !st) return st;
    auto body = ctx_.fetcher->GetText(url);
    if (!body) return body.error();
    auto reg = ParseOstrelRegistry(*body);
    if (!reg) return reg.error();
    // Both checks run before the folder is touched. The name becomes the file name, and a hidden
    // one would be skipped when the folder is listed.
    if (auto st = CheckRootRegistry(*reg, url); !st) return st;
    if (auto st = CheckVisiblePathComponent("registry name", reg->name); !st) return st;
    if (auto made = MakeDirs(ctx_.layout.RegistriesDir(), 0750); !made) return made;
    return WriteFileAtomically(JoinPath(ctx_.layout.RegistriesDir(), reg->name + ".json"), *body);
}

Status RegistryCache::RegisterDefault() {
    std::lock_guard lock(ctx_.mu);
    std::string url = kDefaultRegistryUrl;
    if (const char* env = settings::SettingValue(settings::kRegistryUrl)) {
        log::Debug("%s: %q", "OSTREL_REGISTRY_URL", env);
        log::Info("%q is set, will download registry using this URL", "OSTREL_REGISTRY_URL");
        url = env;
    } else {
        log::Info("%q is not set, will download default registry", "OSTREL_REGISTRY_URL");
    }
    if (auto st = Register(url); !st) return fail(wrap(st.error(), "error downloading default registry"));
    return Load();
}

Status RegistryCache::EnsureRoot() {
    std::lock_guard lock(ctx_.mu);
    // Tests the list in memory, so Load should have run first; otherwise a root registry already
    // on disk is not noticed and the default is fetched.
    if (!roots_.empty()) return {};
    log::Info("No existing registry found, will attempt to download default registry");
    return RegisterDefault();
}

Status RegistryCache::Refresh() {
    // Held over the whole run, so other processes that take the lock do not see new roots beside
    // old sub-registries. Failing to get it is not remembered, and the next call tries again.
    auto cacheLock = ctx_.LockCache(kWrites);
    if (!cacheLock) return cacheLock.error();
    std::lock_guard lock(ctx_.mu);
    // A failed refresh is remembered too, and is returned without another attempt.
    if (!refreshResult_) refreshResult_ = refresh();
    return *refreshResult_;
}

Status RegistryCache::refresh() {
    int count = 0;
    if (!roots_.empty()) {
        for (const auto& reg : roots_) {
            if (auto st = Download(reg.url, reg.Path); !st)
                return fail(Sprintf("Error updating %q registry: %s", reg.Path, st.error().text()));
            ++count;
        }
    } else {
        if (auto st = RegisterDefault(); !st) return st;
        count = 1;
    }
    // The roots are read again before their items are visited, since a new root file may add items
    // or move their URLs. From here on roots_ must not be reloaded, because the loops below hold
    // references into it.
    if (auto st = Load(); !st) return st;
    // Drops the old sub-registries, so that Sub parses each downloaded file instead of returning
    // what it had in memory.
    subs_.clear();
    for (const auto& reg : roots_) {
        for (ItemKind kind : kItemKinds) {
            for (const auto& [name, url] : itemsOfKind(reg, kind)) {
                auto dir = ctx_.layout.ItemDir(kind, name);
                if (!dir) return dir.error();
                std::string path = JoinPath(*dir, "registry.json");
                if (auto st = Download(url, path); !st)
                    return fail(Sprintf("error updating %q registry: %s", path, st.error().text()));
                // CachedOnly keeps Sub from downloading a second time; the call is there to parse
                // the file and fill subs_.
                if (auto sub = Sub(kind, name, Fetch::CachedOnly); !sub) return sub.error();
                ++count;
            }
        }
    }
    log::Info("Updated %d registry files", count);
    return {};
}

// Tries memory, then registry.json, then a download if fetch allows one. Changes made to the file
// by another process stay unseen once an entry is in memory, until refresh clears it.
Result<SubRegistry> RegistryCache::Sub(ItemKind kind, const std::string& name, Fetch fetch) {
    std::lock_guard lock(ctx_.mu);
    auto dir = ctx_.layout.ItemDir(kind, name);
    if (!dir) return dir.error();
    std::string path = JoinPath(*dir, "registry.json");
    auto& cache = subs_[kind];
    if (auto it = cache.find(name); it != cache.end()) return it->second;
    if (auto st = CheckPath(path); !st) {
        // The error from CheckPath is returned unchanged, so a caller can still tell a missing
        // registry with IsNotExist.
        if (fetch == Fetch::CachedOnly || !IsNotExist(st.error())) return st.error();
        if (auto fetched = fetchSub(kind, name, path); !fetched) return fetched.error();
    }
    auto bytes = ReadDataFile(path);
    if (!bytes) return bytes.error();
    SubRegistry reg;
    if (auto st = ReadRegistry(*bytes, reg); !st)
        return fail(Sprintf("error loading registry %q: %s", path, st.error().text()));
    cache[name] = reg;
    return reg;
}

// Runs under the mutex that Sub holds. It searches only the roots already loaded and does not
// register the default one.
Status RegistryCache::fetchSub(ItemKind kind, const std::string& name, const std::string& path) {
    if (roots_.empty()) return fail("no ostrel registry installed");
    for (const auto& reg : roots_) {
        for (const auto& [item, url] : itemsOfKind(reg, kind)) {
            // Expects name in lower case, as only the listed item is lowered. With several roots
            // listing the item, the earliest in roots_ supplies the URL, and a failed download
            // does not move on to the next.
            if (LowerAscii(item) == name) return Download(url, path);
        }
    }
    return fail(Sprintf("no %s named %q in registries", KindName(kind), name));
}

}  // namespace ostrel::pkg
