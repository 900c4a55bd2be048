/*
 * Builds the console text of a log entry. Format appends to the caller's string piece by piece:
 * the time, the logger name in brackets, the bracketed extra names, the level label, the message
 * and a closing newline. The two name parts come from the fields "logger" and "extras", which may
 * hold text or other kinds of value, so both have a path for values that are not plain strings.
 * The level labels sit in a table that is built on first use and shared by later calls.
 */
#include "log/console_formatter.hpp"

#include <array>
#include <cctype>
#include <cstdlib>
#include <vector>

#include "log/time_format.hpp"

namespace ostrel::log {

namespace {

std::vector<std::string> extraNames(const Value& extras) {
    std::vector<std::string> names;
    if (const auto* text = extras.get_if<std::string>()) {
        size_t start = 0;
        while (true) {
            size_t comma = text->find(',', start);
            // Without another comma the count is npos minus start, which substr cuts off at the
            // end of the text. "a,,b" gives "a", "" and "b", and an empty text gives one empty
            // name.
            names.push_back(text->substr(start, comma - start));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    } else if (const auto* list = extras.get_if<std::vector<std::string>>()) {
        names = *list;
    } else if (const auto* values = extras.get_if<ValueList>()) {
        // Elements that are not strings are skipped, so a mixed list can yield fewer names than it
        // has elements, or none.
        for (const Value& v : *values) {
            if (const auto* s = v.get_if<std::string>()) names.push_back(*s);
        }
    }
    return names;
}

}  // namespace

bool ConsoleColor(bool terminal) {
    const char* noColor = std::getenv("NO_COLOR");
    return terminal && (noColor == nullptr || *noColor == '\0');
}

std::string_view ColorfulLevel(bool color, Level level) {
    // The names as console lines show them, made once.
    static const auto labels = [] {
        // One row per level plus a last one for values outside the enum. Column 0 is plain, column
        // 1 coloured; rows without a colour hold the same text in both.
        std::array<std::array<std::string, 2>, std::size(kAllLevels) + 1> table;
        for (size_t i = 0; i < table.size(); ++i) {
            std::string name(LevelName(static_cast<Level>(i)));
            for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            Level row = static_cast<Level>(i);
            const char* colour = row == Level::Panic || row == Level::Fatal || row == Level::Error ? "\x1b[31m"
                                 : row == Level::Warning                                           ? "\x1b[33m"
                                                                                                   : nullptr;
            table[i] = {name, colour != nullptr ? colour + name + "\x1b[0m" : name};
        }
        return table;
    }();
    // A negative level turns into a huge index here, so the one upper check below catches it too.
    size_t i = static_cast<size_t>(level);
    if (i >= std::size(kAllLevels)) i = std::size(kAllLevels);  // the row for "UNKNOWN"
    return labels[i][color ? 1 : 0];
}

std::string GetExtraLoggerNamesInfo(const Fields& fields) {
    const Value* extras = fields.find("extras");
    if (extras == nullptr) return "";
    std::vector<std::string> names = extraNames(*extras);
    if (names.empty()) return "";
    std::string out = " [";
    for (size_t i = 0; i < names.size(); ++i) {
        // Closes one bracket and opens the next: "a" and "b" become " [a] [b]".
        if (i > 0) out += "] [";
        out += names[i];
    }
    out += "]";
    return out;
}

Value GetFieldWithDefault(const Fields& fields, std::string_view name, Value fallback) {
    const Value* v = fields.find(name);
    return v != nullptr ? *v : fallback;
}

Status ConsoleFormatter::Format(const Entry& entry, std::string& out) const {
    AppendConsoleTime(entry.time, out);
    out += " [";
    // The common case, a text name, without copying the value.
    if (const std::string* name = entry.fields.FindString("logger")) {
        out += *name;
    } else {
        out += ToDisplay(GetFieldWithDefault(entry.fields, "logger", "unknown"));
    }
    out += ']';
    if (entry.fields.find("extras") != nullptr) out += GetExtraLoggerNamesInfo(entry.fields);
    out += ' ';
    out += ColorfulLevel(Color, entry.level);
    out += ": ";
    out += entry.message;
    // A message that already ends in a newline gets no second one, while an empty message leaves
    // the space after the colon last and does get it.
    if (out.empty() || out.back() != '\n') out += '\n';
    return {};
}

}  // namespace ostrel::log
