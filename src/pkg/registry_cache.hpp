// The registries in the cache: the root registries in registries/, the
// sub-registry of each item (fetched when first needed, kept in memory), the
// download of a root registry and the refresh of them all.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pkg/item_kind.hpp"
#include "pkg/package_context.hpp"
#include "pkg/registry_types.hpp"
#include "util/error.hpp"

namespace ostrel::pkg {

class RegistryCache {
public:
    explicit RegistryCache(PackageContext& context) : ctx_(context) {}
    RegistryCache(const RegistryCache&) = delete;
    RegistryCache& operator=(const RegistryCache&) = delete;

    // Reads every root registry file again.
    Status Load();
    std::vector<OstrelRegistry> Loaded();

    // Downloads a root registry into registries/<its name>.json; a file that is
    // not a root registry is refused and not saved.
    Status Register(const std::string& url);
    // The root registry of OSTREL_REGISTRY_URL or the built-in one, then Load.
    Status RegisterDefault();
    // RegisterDefault when no root registry is loaded.
    Status EnsureRoot();
    // Downloads every root and sub-registry again; runs once per manager, later
    // calls return the first call's result.
    Status Refresh();

    Result<SubRegistry> Sub(ItemKind kind, const std::string& name, Fetch fetch);

    // Fetches `url` to `path`, replacing it whole or not at all.
    Status Download(const std::string& url, const std::string& path);

    // Reads the root registries in `dir` (made when missing) without touching any state.
    static Result<std::vector<OstrelRegistry>> ReadRoots(const std::string& dir);

private:
    Status refresh();
    Status fetchSub(ItemKind kind, const std::string& name, const std::string& path);

    PackageContext& ctx_;
    std::vector<OstrelRegistry> roots_;
    std::map<ItemKind, std::map<std::string, SubRegistry>> subs_;
    std::optional<Status> refreshResult_;
};

}  // namespace ostrel::pkg
