// Log levels, most severe first; a level is enabled when it is at or below a threshold.
#pragma once

#include <optional>
#include <string_view>

namespace ostrel::log {

enum class Level : int { Panic = 0, Fatal = 1, Error = 2, Warning = 3, Info = 4, Debug = 5, Trace = 6 };

inline constexpr Level kAllLevels[] = {Level::Panic, Level::Fatal, Level::Error, Level::Warning,
                                       Level::Info,  Level::Debug, Level::Trace};

inline bool Enabled(Level level, Level threshold) { return static_cast<int>(level) <= static_cast<int>(threshold); }

// "panic", "fatal", "error", "warning", "info", "debug", "trace"; "unknown" otherwise.
std::string_view LevelName(Level level);

// A level name in any letter case; "warn" is accepted for warning.
std::optional<Level> ParseLevel(std::string_view name);

}  // namespace ostrel::log
