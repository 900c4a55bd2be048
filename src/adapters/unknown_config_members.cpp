/*
 * Compares the member names in an adapter's config, and in one object nested in it, with the names
 * its type reads, and logs a warning for each name that matches none. It changes nothing and
 * returns nothing.
 */
#include "adapters/unknown_config_members.hpp"

#include <algorithm>

#include "adapters/config_members.hpp"
#include "log/logger.hpp"
#include "util/text.hpp"

namespace ostrel::adapters {

namespace {

void warnUnknown(const log::FieldLogger& logger, const OrderedJson& object, std::span<const std::string_view> known,
                 std::string_view where) {
    for (const auto& [name, value] : object.items()) {
        if (std::ranges::any_of(known, [&](std::string_view k) { return MemberNameIs(name, k); })) continue;
        logger.Warn("ignoring unknown member '%s' of %s%s", name, where, DidYouMean(NearestName(name, known)));
    }
}

}  // namespace

void WarnUnknownConfigMembers(const AdapterConfig& config, const KnownConfigMembers& known) {
    auto parsed = ParseConfigObject(config.GetConfig());
    // A config that cannot be parsed is passed over silently, as there are no names to compare.
    if (!parsed) return;
    const auto logger = log::Sub(config.Name);
    warnUnknown(logger, *parsed, known.top, "its config");
    // An empty nested name means that the type has no inner object to check.
    if (known.nested.empty()) return;
    if (const OrderedJson* inner = FindMember(*parsed, known.nested); inner != nullptr && inner->is_object())
        warnUnknown(logger, *inner, known.inner, "its config's \"" + std::string(known.nested) + "\"");
}

}  // namespace ostrel::adapters
