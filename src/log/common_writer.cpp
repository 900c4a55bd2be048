/*
 * Formats each entry into one line and hands it to an output, with JSON or console layout chosen
 * when the writer is built.
 */
#include "log/common_writer.hpp"

#include "log/console_formatter.hpp"
#include "log/json_formatter.hpp"

namespace ostrel::log {

std::vector<Level> CommonWriter::Levels() const {
    std::vector<Level> levels;
    // The result follows the order of kAllLevels.
    for (Level level : kAllLevels) {
        if (Enabled(level, level_)) levels.push_back(level);
    }
    return levels;
}

Status CommonWriter::Fire(const Entry& entry) {
    // One line per entry; reused so a busy writer does not allocate per line.
    thread_local std::string line;
    // The string is shared by all writers that run on this thread, so the previous line, perhaps
    // another writer's, must be cleared first.
    line.clear();
    Status formatted = FormatLine(entry, line);
    // An entry that cannot be formatted writes nothing, not even a partial line.
    if (!formatted) return formatted;
    return WriteLine(line);
}

std::shared_ptr<Hook> NewWriter(Level level, bool json, std::shared_ptr<Output> w, bool color) {
    std::unique_ptr<Formatter> formatter;
    if (json) {
        formatter = std::make_unique<JSONFormatter>();
    } else {
        formatter = std::make_unique<ConsoleFormatter>(color);
    }
    return std::make_shared<CommonWriter>(level, std::move(formatter), std::move(w));
}

std::shared_ptr<Hook> NewConsoleWriter(Level level, bool json) {
    return NewWriter(level, json, StandardOutput(), ConsoleColor(StandardOutputIsTerminal()));
}

std::shared_ptr<Hook> NewFileWriter(Level level, bool json, std::shared_ptr<Output> file) {
    // Colour is always off for files, whatever the terminal supports.
    return NewWriter(level, json, std::move(file), false);
}

}  // namespace ostrel::log
