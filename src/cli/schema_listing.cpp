#include "cli/schema_listing.hpp"

#include <algorithm>

namespace ostrel::cli {

std::string SchemaListing(const SchemaMap& schemas) {
    std::size_t width = 0;
    for (const auto& [name, schema] : schemas) width = std::max(width, name.size());
    std::string out;
    // The map keeps its names in ascending byte order.
    for (const auto& [name, schema] : schemas) {
        out += name;
        out.append(width - name.size(), ' ');
        out += "\n  (";
        out += schema.Type;
        out += ") ";
        out += schema.Description;
        out += '\n';
    }
    return out;
}

}  // namespace ostrel::cli
