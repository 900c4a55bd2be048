/*
 * Converts the "cache" member of an adapter's config to a CacheDeclaration and back. Reading fails
 * on unknown names and wrong types, and tells three forms apart: no declaration (nullopt), the
 * `true` shorthand and an object. Writing keeps the same three forms, with nothing written for
 * nullopt, so a written record reads back as the same declaration.
 */
#include "adapters/cache_member.hpp"

#include "adapters/config_members.hpp"
#include "util/message.hpp"

namespace ostrel::adapters {
namespace {

Error badCache(std::string_view why) { return NewError("cannot read adapter config member \"cache\": %s", why); }

}  // namespace

Result<std::optional<result_cache::CacheDeclaration>> ReadCacheMember(const OrderedJson& config) {
    const OrderedJson* j = FindMember(config, "cache");
    if (j == nullptr || j->is_null() || (j->is_boolean() && !j->get<bool>())) {
        return std::optional<result_cache::CacheDeclaration>();
    }
    result_cache::CacheDeclaration d;
    if (j->is_boolean()) {
        d.shorthand = true;
        return std::optional(d);
    }
    if (!j->is_object()) return fail(badCache("expected true or an object"));
    // Names are compared exactly, so a misspelt "file" fails here; the reads below look up only
    // the names they know and would pass over it.
    for (const auto& [name, value] : j->items()) {
        if (name != "files" && name != "env" && name != "outputs" && name != "sensitive") {
            return fail(badCache(Sprintf("unknown member %q", name)));
        }
    }
    for (auto [member, target] : {std::pair{"files", &d.files}, {"env", &d.env}, {"outputs", &d.outputs}}) {
        if (auto read = ReadStringList(*j, member, *target); !read) return read.error();
    }
    // Stays empty when the member is missing or null; that passes the check and leaves
    // hashSensitive false.
    std::string sensitive;
    if (auto read = ReadString(*j, "sensitive", sensitive); !read) return read.error();
    if (!sensitive.empty() && sensitive != "hash") {
        return fail(badCache(Sprintf("\"sensitive\" must be \"hash\", got %q", sensitive)));
    }
    d.hashSensitive = sensitive == "hash";
    return std::optional(d);
}

void WriteCacheMember(JsonWriter& w, const std::optional<result_cache::CacheDeclaration>& cache) {
    if (!cache) return;
    w.Key("cache");
    if (cache->shorthand) {
        w.Bool(true);
        return;
    }
    w.BeginObject();
    WriteStringListIfAny(w, "files", cache->files);
    WriteStringListIfAny(w, "env", cache->env);
    WriteStringListIfAny(w, "outputs", cache->outputs);
    if (cache->hashSensitive) w.Key("sensitive").String("hash");
    w.EndObject();
}

}  // namespace ostrel::adapters
