/*
 * Converts the "cache" member between JSON and CacheDeclaration. ReadCacheMember checks the shape
 * strictly and reports what is wrong, CacheMemberOf wraps it for raw text and drops the error, and
 * WriteCacheMember produces a form that ReadCacheMember accepts again.
 */
#include "result_cache/cache_member.hpp"

#include "util/message.hpp"

namespace ostrel::result_cache {
namespace {

Error badCache(std::string_view why) { return NewError("cannot read adapter config member \"cache\": %s", why); }

// Appends to `target`, treating a missing or null member as an empty list. Strings before a bad
// item stay in `target`, so the caller must drop the declaration on failure, as ReadCacheMember
// does.
Status readTexts(const OrderedJson& cache, const char* member, std::vector<std::string>& target) {
    auto it = cache.find(member);
    if (it == cache.end() || it->is_null()) return {};
    if (!it->is_array()) return fail(badCache(Sprintf("%q must be a list of strings", member)));
    for (const auto& item : *it) {
        if (!item.is_string()) return fail(badCache(Sprintf("%q must be a list of strings", member)));
        target.push_back(item.get<std::string>());
    }
    return {};
}

void writeTexts(JsonWriter& w, const char* member, const std::vector<std::string>& list) {
    // Leaving the member out loses nothing, since readTexts turns its absence back into an empty
    // list.
    if (list.empty()) return;
    w.Key(member).BeginArray();
    for (const auto& s : list) w.String(s);
    w.EndArray();
}

}  // namespace

Result<std::optional<CacheDeclaration>> ReadCacheMember(const OrderedJson& config) {
    const OrderedJson* j = FindMember(config, "cache");
    if (j == nullptr || j->is_null() || (j->is_boolean() && !j->get<bool>())) {
        return std::optional<CacheDeclaration>();
    }
    CacheDeclaration d;
    if (j->is_boolean()) {
        // False has returned above, so a boolean here is true.
        d.shorthand = true;
        return std::optional(d);
    }
    if (!j->is_object()) return fail(badCache("expected true or an object"));
    for (const auto& [name, value] : j->items()) {
        // A misspelt name such as "file" becomes an error here instead of a declaration that
        // quietly lacks its globs.
        if (name != "files" && name != "env" && name != "outputs" && name != "sensitive") {
            return fail(badCache(Sprintf("unknown member %q", name)));
        }
    }
    for (auto [member, target] : {std::pair{"files", &d.files}, {"env", &d.env}, {"outputs", &d.outputs}}) {
        if (auto read = readTexts(*j, member, *target); !read) return read.error();
    }
    if (auto sensitive = j->find("sensitive"); sensitive != j->end() && !sensitive->is_null()) {
        if (!sensitive->is_string() || sensitive->get<std::string>() != "hash") {
            return fail(badCache(Sprintf("\"sensitive\" must be \"hash\", got %s", sensitive->dump())));
        }
        d.hashSensitive = true;
    }
    return std::optional(d);
}

std::optional<CacheDeclaration> CacheMemberOf(std::string_view rawConfig) {
    auto config = ParseOrderedJson(rawConfig);
    if (!config || !config->is_object()) return std::nullopt;
    auto cache = ReadCacheMember(*config);
    // A malformed member and an absent one both end as nullopt here; a caller that needs the
    // reason must use ReadCacheMember.
    return cache ? *cache : std::nullopt;
}

void WriteCacheMember(JsonWriter& w, const std::optional<CacheDeclaration>& cache) {
    if (!cache) return;
    w.Key("cache");
    // The shorthand wins over the lists, which are then not written. A declaration with neither
    // shorthand nor contents becomes an empty object, which still reads back as a declaration.
    if (cache->shorthand) {
        w.Bool(true);
        return;
    }
    w.BeginObject();
    writeTexts(w, "files", cache->files);
    writeTexts(w, "env", cache->env);
    writeTexts(w, "outputs", cache->outputs);
    if (cache->hashSensitive) w.Key("sensitive").String("hash");
    w.EndObject();
}

}  // namespace ostrel::result_cache
