// `--list`: the tools and workflows the root registries offer, or the versions
// of one with their labels and whether they are installed, on standard output.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "pkg/item_kind.hpp"
#include "pkg/package_context.hpp"
#include "pkg/registry_cache.hpp"
#include "util/error.hpp"

namespace ostrel::pkg {

class Listing {
public:
    Listing(PackageContext& context, RegistryCache& registries) : ctx_(context), registries_(registries) {}

    // No argument lists every name; one argument lists that item's versions.
    Status List(const std::vector<std::string>& args);

private:
    struct ListDetails {
        std::string version;
        std::string status;
        std::vector<std::string> labels;
    };
    using ListMap = std::map<std::string, std::vector<ListDetails>>;
    Status addDetails(ItemKind kind, const std::string& name, ListMap& out);
    Status listOne(const std::vector<OstrelRegistry>& roots, const std::string& name);
    void listAll(const std::vector<OstrelRegistry>& roots);

    PackageContext& ctx_;
    RegistryCache& registries_;
};

}  // namespace ostrel::pkg
