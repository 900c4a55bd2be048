/*
 * Writes an entry as one line of JSON. Format gathers the fields and the three fixed members in a
 * list of views, sorts it by key and feeds it to the JSON writer. The views point into the entry
 * and into local strings, which must outlive the list.
 */
#include "log/json_formatter.hpp"

#include <algorithm>
#include <vector>

#include "log/time_format.hpp"
#include "util/json_writer.hpp"
#include "util/message.hpp"

namespace ostrel::log {

namespace {

bool fixedKey(std::string_view name) { return name == "time" || name == "msg" || name == "level"; }

struct Member {
    std::string_view key;
    const Value* value;  // null for the fixed keys, whose text is in `text`
    std::string_view text;
};

}  // namespace

Status JSONFormatter::Format(const Entry& entry, std::string& out) const {
    std::vector<Member> members;
    members.reserve(entry.fields.size() + 3);
    std::vector<std::string> renamed;
    renamed.reserve(3);  // at most one per fixed key, so the views stay valid
    for (const auto& [name, value] : entry.fields) {
        if (fixedKey(name)) {
            // Renaming comes before the sort because it moves the key: a field "msg" becomes
            // "fields.msg" and lands ahead of "level".
            renamed.push_back("fields." + name);
            members.push_back(Member{renamed.back(), &value, {}});
        } else {
            members.push_back(Member{name, &value, {}});
        }
    }
    // Kept in a named string because the "time" member only views it.
    std::string time = FormatConsoleTime(entry.time);
    members.push_back(Member{"level", nullptr, LevelName(entry.level)});
    members.push_back(Member{"msg", nullptr, entry.message});
    members.push_back(Member{"time", nullptr, time});
    std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.key < b.key; });

    JsonWriter w({.indent = false, .escape_html = true});
    w.BeginObject();
    for (const Member& m : members) {
        w.Key(m.key);
        if (m.value != nullptr) {
            w.Write(*m.value);
        } else {
            w.String(m.text);
        }
    }
    w.EndObject();
    Result<std::string> text = w.Finish();
    // `out` has not been touched yet, so a failure leaves no partial line behind.
    if (!text) return fail(Sprintf("failed to marshal fields to JSON, %s", text.error().text()));
    out += *text;
    out += '\n';
    return {};
}

}  // namespace ostrel::log
