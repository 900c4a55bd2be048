/*
 * Compares the patterns that adapters read and write with the resources declared in the store, and
 * returns the mismatches as warning texts. PatternWarnings takes the adapters that RunsInStages
 * accepts, in their given order, reads before writes. It only collects: logging, or ending the
 * run, is left to the caller.
 */
#include "cli/pattern_warnings.hpp"

#include <algorithm>

#include "store/storage_schema.hpp"
#include "store/type_names.hpp"
#include "util/message.hpp"
#include "util/text.hpp"

namespace ostrel::cli {

namespace {

std::string nearestDeclared(const std::string& pattern, Storage& store) {
    const SchemaMap schemas = store.Schema();
    // These views point into the keys of `schemas`, which must therefore outlive the search.
    std::vector<std::string_view> known;
    known.reserve(schemas.size());
    for (const auto& [ns, schema] : schemas) known.push_back(ns);
    return DidYouMean(NearestName(pattern, known));
}

// The custom type of the object or list that `pattern` names exactly; empty for
// anything else.
std::string customTypeNamedBy(const std::string& pattern, const std::vector<ExpandedSchemaPtr>& matched,
                              const CustomTypes& types) {
    // A wildcard that happens to match a single resource is turned away by the name comparison,
    // which ignores ASCII case.
    if (matched.size() != 1 || LowerAscii(matched.front()->GetNamespace()) != LowerAscii(pattern)) return "";
    if (GetTypeFromTypes(types, matched.front()->Type) == nullptr) return "";
    // For a list, this leaves the type of its elements.
    return RemoveArrayPrefix(matched.front()->Type);
}

}  // namespace

// Only the adapter's stage is lowered, so `stages` must already be in lower case: an adapter in
// "Build" is found under "build", but not under "Build".
bool RunsInStages(const Adapter& adapter, const std::vector<std::string>& stages) {
    return adapter.GetType() != "default" && std::ranges::find(stages, LowerAscii(adapter.GetStage())) != stages.end();
}

std::vector<std::string> PatternWarnings(const std::vector<std::string>& stages,
                                         const std::vector<AdapterPtr>& adapters, Storage& store) {
    const CustomTypes& types = store.GetTypes();
    std::vector<std::string> warnings;
    for (const auto& adapter : adapters) {
        if (!RunsInStages(*adapter, stages)) continue;
        const std::string name = adapter->GetName();
        for (const auto& pattern : adapter->Consumes()) {
            // Skipped before the lookup, so that special values are not reported as undeclared.
            if (SpecialValueSchemas().contains(pattern)) continue;
            const auto matched = store.MatchExpandedSchemas(pattern);
            if (matched.empty()) {
                warnings.push_back(Sprintf("Adapter '%s' reads '%s', which matches no declared resource%s", name,
                                           pattern, nearestDeclared(pattern, store)));
            } else if (const std::string type = customTypeNamedBy(pattern, matched, types); !type.empty()) {
                // Decides both the wording and the form of the pattern suggested in its place.
                const bool list = matched.front()->IsArray();
                warnings.push_back(
                    Sprintf("Adapter '%s' reads '%s' by its exact name, but it is %s of the custom "
                            "type '%s', which cannot be read as a single value; read it through the "
                            "pattern '%s'",
                            name, pattern, list ? "a list" : "an object", type, CustomTypeReadPattern(pattern, list)));
            }
        }
        // A write only has to match something; the check for custom types applies to reads alone.
        for (const auto& pattern : adapter->Produces()) {
            if (!store.MatchExpandedSchemas(pattern).empty()) continue;
            warnings.push_back(
                Sprintf("Adapter '%s' writes '%s', which matches no declared resource: unless its data "
                        "file declares it, what it writes there is dropped%s",
                        name, pattern, nearestDeclared(pattern, store)));
        }
    }
    return warnings;
}

}  // namespace ostrel::cli
