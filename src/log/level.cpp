#include "log/level.hpp"

#include <algorithm>
#include <cctype>
#include <string>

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
    return "unknown";
}

std::optional<Level> ParseLevel(std::string_view name) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "warn") return Level::Warning;
    for (Level level : kAllLevels) {
        if (LevelName(level) == lower) return level;
    }
    return std::nullopt;
}

}  // namespace ostrel::log
