#include "manager/load_warnings.hpp"

#include <algorithm>
#include <set>

#include "log/logger.hpp"
#include "store/storage_schema.hpp"
#include "store/unknown_data_fields.hpp"
#include "store/unknown_members.hpp"
#include "util/json_reader.hpp"
#include "util/json_record.hpp"
#include "util/text.hpp"

namespace ostrel {

void WarnUnknownStateMembers(const std::string& path, std::string_view text) {
    for (const auto& unknown : FindUnknownStateMembers(text)) {
        const std::string place = unknown.place.empty() ? std::string() : " of " + unknown.place;
        log::Warn("%s: ignoring unknown member '%s'%s%s", path, unknown.member, place, DidYouMean(unknown.nearest));
    }
}

void WarnUnknownDataFields(const std::string& path, std::string_view text, const Storage& against) {
    if (against.GetTypes().empty()) return;
    auto members = ReadJsonObjectMembers(text);
    if (!members) return;
    const auto data = std::ranges::find_if(*members, [](const JsonMember& m) { return MemberNameIs(m.name, "data"); });
    if (data == members->end()) return;
    auto value = ReadJsonValue(data->text);
    if (!value) return;
    for (const auto& unknown : FindUnknownDataFields(*value, against.Schema(), against.GetTypes())) {
        log::Warn("%s: ignoring data member '%s' of resource '%s': the custom type '%s' has no such field%s", path,
                  unknown.field, unknown.resource, unknown.type, DidYouMean(unknown.nearest));
    }
}

void WarnDroppedResults(const std::string& adapter, Storage& file, const ExpandedResources& taken, Storage& run) {
    std::set<std::string> adopted;
    for (const auto& resource : taken) adopted.insert(resource->GetNamespace());
    std::vector<std::string> dropped;
    for (const auto& resource : file.AllExpandedResources()) {
        if (!resource->IsSet()) continue;
        const std::string ns = resource->GetNamespace();
        if (SpecialValueSchemas().contains(ns)) continue;
        if (adopted.contains(ns)) continue;
        if (auto given = run.Get(ns); given && *given == resource->GetValue()) continue;
        if (std::ranges::find(dropped, ns) == dropped.end()) dropped.push_back(ns);
    }
    if (dropped.empty()) return;
    std::string names;
    for (const auto& ns : dropped) names += (names.empty() ? "" : ", ") + ns;
    log::Sub(adapter).Warn("ignoring values outside its 'out' patterns: %s", names);
}

}  // namespace ostrel
