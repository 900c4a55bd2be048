// Output lines of adapter programs: the JSON log line parser and both line
// formats the parsed entry is written in.
#include <cstdint>
#include <string>
#include <string_view>

#include "log/adapter_relay.hpp"
#include "log/console_formatter.hpp"
#include "log/json_entry.hpp"
#include "log/json_formatter.hpp"
#include "log/logger.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    if (!ostrel::log::MayBeJSONObject(line)) return 0;
    (void)ostrel::log::DecodeJSONObject(line);

    auto entry = ostrel::log::ParseJSONToEntry(line);
    if (!entry) return 0;
    std::string out;
    (void)ostrel::log::JSONFormatter().Format(*entry, out);
    (void)ostrel::log::ConsoleFormatter(true).Format(*entry, out);
    (void)ostrel::log::ConsoleFormatter(false).Format(*entry, out);
    return 0;
}
