// The time layouts of log lines: "2024-03-05 14:07:09.1234 CET" (fractions truncated
// to four digits), RFC 3339 on input, RFC 1123 for capture-file stamps.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "log/entry.hpp"

namespace ostrel::log {

void AppendConsoleTime(const Timestamp& t, std::string& out);
std::string FormatConsoleTime(const Timestamp& t);

// The console layout with exactly four digits of fractions. A zone abbreviation of the
// local zone means local time, "UTC" means UTC; any other keeps its text at offset zero.
std::optional<Timestamp> ParseConsoleTime(std::string_view text);
// "2024-03-05T14:07:09.5+01:00" or with "Z", "t" and "z" too, any year 0000 to 9999;
// an offset that is not the local one is shown as "+0100", "Z" as "UTC".
std::optional<Timestamp> ParseRFC3339(std::string_view text);

// "Tue, 05 Mar 2024 14:07:09 CET" in the local zone.
std::string FormatRFC1123(std::chrono::system_clock::time_point t);

}  // namespace ostrel::log
