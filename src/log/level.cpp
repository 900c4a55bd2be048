/*
 * Maps levels to their names and back; parsing compares against LevelName, so the switch is the
 * one place that spells the full names.
 */
#include "log/level.hpp"

#include <string>

#include "util/text.hpp"

namespace ostrel::log {

std::string_view LevelName(Level level) {
    switch (level) {
        case Level::Panic: return "panic";
        case Level::Fatal: return "fatal";
        case Level::Error: return "error";
        case Level::Warning: return "warning";
        case Level::Info: return "info";
        case Level::Debug: return "debug";
        case Level::Trace: return "trace";
    }
    // Reached by a number cast to Level that matches no enumerator, such as 7.
    return "unknown";
}

std::optional<Level> ParseLevel(std::string_view name) {
    const std::string lower = LowerAscii(name);
    if (lower == "warn") return Level::Warning;
    for (Level level : kAllLevels) {
        if (LevelName(level) == lower) return level;
    }
    return std::nullopt;
}

}  // namespace ostrel::log
