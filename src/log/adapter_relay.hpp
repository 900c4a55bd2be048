// Turns an adapter's output lines into log entries.
//
// The runner of an adapter command: logs `WithField("getLock", name).Info("")`
// before starting it, copies each chunk of standard output into the capture file
// and then into NewStdoutWriter(name) (likewise for standard error), closes the
// capture files and flushes both writers (standard output first) after the child
// ends, and logs `WithField("adapterComplete", name).Info("")`.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "log/entry.hpp"
#include "log/line_writer.hpp"
#include "log/logger.hpp"
#include "log/secret_mask.hpp"
#include "util/error.hpp"

namespace ostrel::log {

// A line that is an adapter JSON log record becomes an entry with the record's level,
// time, message and other members; any other line is logged as it is, at error level
// for standard error and info level for standard output. Every secret in the line
// is replaced by "<HIDDEN>" first.
// A replay of recorded output gives a `marker`: it leads every message, and the
// entries carry the field `replayed` = true.
LogHandler NewAdapterLogHandler(const std::string& adapterName, bool fromError,
                                const SecretMask& secrets = RunSecrets(), const std::string& marker = {});

std::unique_ptr<LogWriter> NewLoggerWriter(LogHandler handler);
std::unique_ptr<LogWriter> NewStdoutWriter(const std::string& adapterName, const SecretMask& secrets = RunSecrets());
std::unique_ptr<LogWriter> NewStderrWriter(const std::string& adapterName, const SecretMask& secrets = RunSecrets());

// The entry of one adapter JSON log line, carrying the fields of `logger` (the
// process-wide logger's when none) and `parsed` = true.
Result<Entry> ParseJSONToEntry(std::string_view line, const FieldLogger* logger = nullptr);

// Logs a parsed entry at its own level and time with the field `logger` = `name`.
void LogEntryWithName(Entry entry, const std::string& name);

}  // namespace ostrel::log
