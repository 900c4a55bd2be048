/*
 * Turns each line an adapter prints into a log entry. The handler made by NewAdapterLogHandler
 * tries a likely JSON line with ParseJSONToEntry and sends the result on through LogEntryWithName;
 * what is not such a record is logged as plain text. On both paths masking comes before the entry
 * is logged and before a standard error line is kept in the tail. The stream writers at the end
 * wrap this handler, differing in the level of plain lines and in whether there is a tail.
 */
#include "log/adapter_relay.hpp"

#include "log/json_entry.hpp"
#include "log/relayed_lines.hpp"
#include "log/secret_text_mask.hpp"
#include "log/stderr_tail.hpp"
#include "log/time_format.hpp"

namespace ostrel::log {

namespace {

// Members an adapter's line must not set: they steer the relay, and an adapter naming
// another adapter (or none) would have its lines buffered elsewhere or dropped.
bool relayControl(std::string_view name) {
    return name == "adapterName" || name == "getLock" || name == "adapterComplete";
}

Result<Timestamp> parseTime(const std::string& text) {
    if (auto t = ParseConsoleTime(text)) return *t;
    if (auto t = ParseRFC3339(text)) return *t;
    return fail(Sprintf("parsing time %q: neither the log layout nor RFC 3339", text));
}

}  // namespace

// Fails when the line is not a JSON object, when level, time or msg is missing, or when the level
// or time cannot be read. The relay handler takes a failure as the sign to log the line as plain
// text.
Result<Entry> ParseJSONToEntry(std::string_view line, const FieldLogger* logger) {
    Result<ValueMap> members = DecodeJSONObject(line);
    if (!members) return members.error();

    Entry entry;

    // Gives null both for a missing member and for one that is not a string, so a level of 3 fails
    // just as no level does.
    auto textMember = [&members](const char* key) -> const std::string* {
        auto it = members->find(key);
        return it != members->end() ? it->second.get_if<std::string>() : nullptr;
    };
    const std::string* level = textMember("level");
    if (level == nullptr) return fail("can not find log level field in parsed structure log");
    std::optional<Level> parsedLevel = ParseLevel(*level);
    if (!parsedLevel) return fail(Sprintf("not a valid level: %q", *level));
    const std::string* time = textMember("time");
    if (time == nullptr) return fail("can not find log time field in parsed structure log");
    Result<Timestamp> parsedTime = parseTime(*time);
    if (!parsedTime) return parsedTime.error();
    const std::string* msg = textMember("msg");
    if (msg == nullptr) return fail("can not find log msg field in parsed structure log");

    entry.level = *parsedLevel;
    entry.time = *parsedTime;
    entry.message = *msg;
    std::vector<Fields::Item> copied;
    // Placed first: where a name repeats the last value wins, so a record's own `parsed` member
    // replaces this one.
    copied.emplace_back("parsed", true);
    for (auto& [key, value] : *members) {
        if (key == "level" || key == "time" || key == "msg" || relayControl(key)) continue;
        copied.emplace_back(key, std::move(value));
    }
    if (logger != nullptr) entry.fields = logger->GetFields();
    // The record's fields replace the logger's of the same name. The steering names were skipped
    // above, so the logger's adapterName survives and the buffer hook still finds the right
    // adapter.
    entry.fields.merge(Fields(std::move(copied)));
    return entry;
}

void LogEntryWithName(Entry entry, const std::string& name) {
    // Set after parsing, so a `logger` member in the record gives way to this name.
    entry.fields.set("logger", name);
    Write(std::move(entry));
}

LogHandler NewAdapterLogHandler(const std::string& adapterName, bool fromError, const SecretMask& secrets,
                                const std::string& marker) {
    FieldLogger logger = Sub(adapterName).WithField("adapterName", adapterName);
    if (!marker.empty()) logger = logger.WithField("replayed", Value(true));
    Level plain = fromError ? Level::Error : Level::Info;
    // Shared, since the handler may be copied: the tail is handed on once, when the
    // writer is done with it.
    auto tail = fromError ? std::make_shared<StderrTail>(adapterName) : nullptr;
    // The writer calls its handler under its lock, one line at a time.
    return [logger = std::move(logger), plain, adapterName, marker, tail, lines = &RelayedLineCounter(adapterName),
            view = SecretView(secrets), masked = std::string()](std::string_view line, const Timestamp& read) mutable {
        lines->fetch_add(1, std::memory_order_relaxed);
        const SecretMatcher* matcher = view.Current();
        // A JSON line is masked as it is shown: its decoded message and fields.
        if (MayBeJSONObject(line)) {
            // A line such as {"msg":"hi"} passes the quick test but has no level, so it falls
            // through to the plain path below.
            Result<Entry> entry = ParseJSONToEntry(line, &logger);
            if (entry) {
                if (matcher != nullptr) MaskEntry(*matcher, *entry);
                if (tail) {
                    // The tail keeps the line as printed while the log shows its decoded text, so
                    // the two are masked separately. The buffer is reused between lines and must
                    // be emptied first.
                    masked.clear();
                    tail->Keep(matcher != nullptr && MaskText(*matcher, line, masked) ? std::string_view(masked)
                                                                                      : line);
                }
                // Added after masking, so the marker itself stays as given.
                entry->message.insert(0, marker);
                LogEntryWithName(std::move(*entry), adapterName);
                return;
            }
        }
        if (matcher != nullptr) {
            masked.clear();
            // From here `line` views the handler's own buffer, which stays unchanged until a later
            // line is masked.
            if (MaskText(*matcher, line, masked)) line = masked;
        }
        if (tail) tail->Keep(line);
        // A plain line carries no time of its own, so it gets the moment it was read.
        logger.LogAt(plain, read, marker + std::string(line));
    };
}

std::unique_ptr<LogWriter> NewLoggerWriter(LogHandler handler) {
    return std::make_unique<LogWriter>(std::move(handler));
}

std::unique_ptr<LogWriter> NewStdoutWriter(const std::string& adapterName, const SecretMask& secrets) {
    return std::make_unique<LogWriter>(NewAdapterLogHandler(adapterName, false, secrets), &secrets);
}

std::unique_ptr<LogWriter> NewStderrWriter(const std::string& adapterName, const SecretMask& secrets) {
    return std::make_unique<LogWriter>(NewAdapterLogHandler(adapterName, true, secrets), &secrets);
}

}  // namespace ostrel::log
