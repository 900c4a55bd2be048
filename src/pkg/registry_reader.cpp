/*
 * Turns registry JSON into root or sub-registry records. ReadRegistry parses its text twice: the
 * first parse only supplies the variables, the second reads the record from the interpolated text.
 * ParseOstrelRegistry uses the same record reader on the text as it stands. CheckRootRegistry
 * works on a record already read, relying on a flag set during reading. When a read into a
 * caller's target fails, that target may already be partly filled.
 */
#include "pkg/registry_reader.hpp"

#include <re2/re2.h>

#include <vector>

#include "pkg/json_fields.hpp"
#include "pkg/platform.hpp"
#include "util/message.hpp"

namespace ostrel::pkg {
namespace {

Status readRegistryBase(const OrderedJson& j, Registry& r) {
    // The braced list runs all four reads before the loop looks at the first status, so a failure
    // in "name" does not stop the others; the error returned is the first in list order.
    for (auto st : {ReadOptionalString(j, "name", r.name), ReadOptionalString(j, "published", r.published),
                    ReadOptionalStringMap(j, "labels", r.labels), ReadOptionalStringMap(j, "variables", r.variables)})
        if (!st) return st;
    return {};
}

Status readRecord(const OrderedJson& j, OstrelRegistry& r) {
    if (auto st = readRegistryBase(j, r); !st) return st;
    for (auto st :
         {ReadOptionalString(j, "url", r.url), ReadOptionalStringMap(j, "tools", r.tools),
          ReadOptionalStringMap(j, "workflows", r.workflows), ReadOptionalStringMap(j, "adapters", r.adapters)})
        if (!st) return st;
    // A null member counts as absent, while an empty object such as "tools": {} sets the flag. The
    // maps alone could not tell these cases apart.
    for (const char* items : {"tools", "workflows", "adapters"}) {
        const OrderedJson* m = FindMember(j, items);
        r.hasItemMembers = r.hasItemMembers || (m != nullptr && !m->is_null());
    }
    return {};
}

Status readRecord(const OrderedJson& j, SubRegistry& r) {
    if (auto st = readRegistryBase(j, r); !st) return st;
    const OrderedJson* versions = FindMember(j, "versions");
    if (versions == nullptr || versions->is_null()) return {};
    if (!versions->is_object()) return fail(WrongJsonKind(*versions, "\"versions\"", "an object"));
    for (const auto& [key, entry] : versions->items()) {
        if (!entry.is_object() && !entry.is_null())
            return fail(WrongJsonKind(entry, Sprintf("the version \"%s\" of \"versions\"", key), "an object"));
        Downloadable d;
        for (auto st : {ReadOptionalString(entry, "url", d.url), ReadOptionalString(entry, "min", d.min),
                        ReadOptionalString(entry, "max", d.max), ReadOptionalStringMap(entry, "sha256", d.sha256)})
            if (!st) return st;
        // A version already in the target is replaced, and versions this record doesn't mention
        // stay.
        r.versions.insert_or_assign(key, std::move(d));
    }
    return {};
}

template <typename Record>
Status readInterpolated(std::string_view bytes, Record& target) {
    auto raw = ParseJsonObject(bytes, "the registry record");
    if (!raw) return raw.error();
    std::map<std::string, std::string> vars;
    if (auto st = ReadOptionalStringMap(*raw, "variables", vars); !st) return st;
    auto sys = GetOSTypeAndArch();
    if (!sys) return sys.error();
    // Set after the file's own variables are read, so the running platform replaces an "os" the
    // file defines.
    vars["os"] = GetPlatform(sys->osType, sys->arch);
    // Interpolation covers the whole text, member names and the "variables" object included, which
    // is why the result must be parsed again.
    auto text = InterpolateVariables(bytes, vars);
    if (!text) return text.error();
    auto j = ParseJsonObject(*text, "the registry record");
    if (!j) return j.error();
    return readRecord(*j, target);
}

}  // namespace

Result<std::string> InterpolateVariables(std::string_view bytes, const std::map<std::string, std::string>& vars) {
    static const RE2 kName("^[a-zA-Z_][a-zA-Z_0-9]*$");
    // Names are checked before any text is replaced, so one bad name fails the call even if the
    // text doesn't use it.
    for (const auto& [name, value] : vars) {
        if (!RE2::FullMatch(name, kName))
            return fail(
                Sprintf("variable must start with a letter or underscore and may only contain letters, "
                        "numbers, or underscores. Found %q",
                        name));
    }
    std::string out;
    out.reserve(bytes.size());
    size_t pos = 0;
    // With x=1, "a${x}b" gives start 1 and end 4, appends "a" and "1", and goes on at 5. The first
    // "}" closes a name, so "${a${b}}" looks up "a${b", finds nothing and leaves "}".
    while (pos < bytes.size()) {
        size_t start = bytes.find("${", pos);
        if (start == std::string_view::npos) break;
        size_t end = bytes.find('}', start + 2);
        if (end == std::string_view::npos) break;
        out.append(bytes.substr(pos, start - pos));
        auto it = vars.find(std::string(bytes.substr(start + 2, end - start - 2)));
        if (it != vars.end()) out.append(it->second);
        pos = end + 1;
    }
    // Copies the tail, including a "${" that has no "}". pos is at most the size, where substr
    // gives an empty view.
    out.append(bytes.substr(pos));
    return out;
}

Status ReadRegistry(std::string_view bytes, OstrelRegistry& target) { return readInterpolated(bytes, target); }
Status ReadRegistry(std::string_view bytes, SubRegistry& target) { return readInterpolated(bytes, target); }

Result<OstrelRegistry> ParseOstrelRegistry(std::string_view bytes) {
    auto j = ParseJsonObject(bytes, "the registry record");
    if (!j) return j.error();
    OstrelRegistry r;
    if (auto st = readRecord(*j, r); !st) return st.error();
    return r;
}

Status CheckRootRegistry(const OstrelRegistry& reg, const std::string& url) {
    // Both gaps are collected so that one message can report them together; at most two entries
    // arise, so front and back cover them.
    std::vector<std::string> lacking;
    if (reg.name.empty()) lacking.push_back("no \"name\"");
    if (!reg.hasItemMembers) lacking.push_back("no \"tools\", \"workflows\" or \"adapters\"");
    if (lacking.empty()) return {};
    std::string what = lacking.front();
    if (lacking.size() > 1) what += " and " + lacking.back();
    return fail(Sprintf("%q is not a root registry: it has %s", url, what));
}

}  // namespace ostrel::pkg
