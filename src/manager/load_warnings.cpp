/*
 * Turns what reading a state file or an adapter's data file left aside into log warnings. Most of
 * the functions walk one list and log a line per entry; the check of an adapter's results instead
 * filters its data file down to the values nobody took and names them in a single line. Nothing is
 * returned, so a caller cannot tell whether a warning was given.
 */
#include "manager/load_warnings.hpp"

#include <algorithm>
#include <set>

#include "log/logger.hpp"
#include "store/storage_schema.hpp"
#include "store/unknown_data_fields.hpp"
#include "store/unknown_members.hpp"
#include "util/mask_text.hpp"
#include "util/settings_variables.hpp"
#include "util/text.hpp"

namespace ostrel {

void WarnUnknownStateMembers(const std::string& path, const std::vector<JsonMember>& members) {
    for (const auto& unknown : FindUnknownStateMembers(members)) {
        // An empty place adds nothing, so the message then ends right after the member name and
        // the suggestion.
        const std::string place = unknown.place.empty() ? std::string() : " of " + unknown.place;
        log::Warn("%s: ignoring unknown member '%s'%s%s", path, unknown.member, place, DidYouMean(unknown.nearest));
    }
}

void WarnSettingCollisions(const std::string& path, const SchemaList& schema) {
    // Told in name order; the names differ.
    std::vector<std::pair<const std::string*, const settings::SettingVariable*>> collisions;
    for (const auto& declared : schema) {
        if (const auto* setting = settings::SettingForKey(declared.first))
            collisions.emplace_back(&declared.first, setting);
    }
    // The pairs hold pointers into `schema`, so the comparison goes through them to the names;
    // comparing the pointers themselves would order by address.
    std::ranges::sort(collisions, [](const auto& a, const auto& b) { return *a.first < *b.first; });
    for (const auto& [name, setting] : collisions) {
        log::Warn("%s: the resource '%s' cannot be set from the environment: %s configures ostrel-cli itself", path,
                  *name, setting->name);
    }
}

void WarnUnknownDataFields(const std::string& path, const StateFile& file) {
    for (const auto& unknown : file.UnknownDataFields) {
        log::Warn("%s: ignoring data member '%s' of resource '%s': the custom type '%s' has no such field%s", path,
                  unknown.field, unknown.resource, unknown.type, DidYouMean(unknown.nearest));
    }
}

void WarnMaskedValues(const std::string& path, const StateFile& file) {
    for (const auto& ns : file.MaskedValues) {
        log::Warn(
            "%s: not applying the value of resource '%s': it is %q, the text a masked state shows in place of "
            "a sensitive value",
            path, ns, std::string(kMaskText));
    }
}

// A value is dropped when it is set, is not one of the special schemas, was not taken and differs
// from what the run holds.
void WarnDroppedResults(const std::string& adapter, Storage& file, const ExpandedResources& taken, Storage& run) {
    std::set<std::string> adopted;
    for (const auto& resource : taken) adopted.insert(resource->GetNamespace());
    std::vector<std::string> dropped;
    for (const auto& resource : file.AllExpandedResources()) {
        if (!resource->IsSet()) continue;
        const std::string ns = resource->GetNamespace();
        if (SpecialValueSchemas().contains(ns)) continue;
        if (adopted.contains(ns)) continue;
        // An input handed over as 'a' and still 'a' in the file is skipped; had the adapter
        // changed it to 'b', it would be named here.
        if (auto given = run.Get(ns); given && *given == resource->GetValue()) continue;
        // Keeps each namespace once, in the order first met.
        if (std::ranges::find(dropped, ns) == dropped.end()) dropped.push_back(ns);
    }
    if (dropped.empty()) return;
    std::string names;
    for (const auto& ns : dropped) names += (names.empty() ? "" : ", ") + ns;
    log::Sub(adapter).Warn("ignoring values outside its 'out' patterns: %s", names);
}

}  // namespace ostrel
