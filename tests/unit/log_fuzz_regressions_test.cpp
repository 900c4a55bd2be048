// Inputs the fuzz targets found, kept so the faults stay fixed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "log/adapter_relay.hpp"
#include "log/console_formatter.hpp"
#include "log/json_formatter.hpp"
#include "log/time_format.hpp"

namespace {

// Times beyond 64 bits of nanoseconds overflowed while being converted; they are
// valid RFC 3339 times and are now kept whole.
TEST(LogFuzzRegressions, TimesBeyondSixtyFourBitNanosecondsAreKeptWhole) {
    struct Case {
        const char* text;
        bool rfc3339;
        const char* shown;
    };
    const Case cases[] = {
        {"3084-01-02T03:04:05Z", true, "3084-01-02 03:04:05.0000 UTC"},
        {"9999-12-31T23:59:59.999999999+14:00", true, "9999-12-31 23:59:59.9999 +1400"},
        {"0001-01-01T00:00:00-12:00", true, "0001-01-01 00:00:00.0000 -1200"},
        {"1677-01-01T00:00:00Z", true, "1677-01-01 00:00:00.0000 UTC"},
        {"2261-12-31T23:59:59Z", true, "2261-12-31 23:59:59.0000 UTC"},
        {"1678-01-01T00:00:00Z", true, "1678-01-01 00:00:00.0000 UTC"},
        {"3084-01-02 03:04:05.0000 UTC", false, "3084-01-02 03:04:05.0000 UTC"},
        {"2024-01-02 03:04:05.0000 UTC", false, "2024-01-02 03:04:05.0000 UTC"},
    };
    for (const auto& c : cases) {
        auto parsed = c.rfc3339 ? ostrel::log::ParseRFC3339(c.text) : ostrel::log::ParseConsoleTime(c.text);
        ASSERT_TRUE(parsed.has_value()) << c.text;
        EXPECT_EQ(ostrel::log::FormatConsoleTime(*parsed), c.shown) << c.text;
    }
}

// Every committed input of the log line target parses and formats without fault.
TEST(LogFuzzRegressions, CommittedLogLineInputs) {
    const std::filesystem::path dir = std::filesystem::path(OSTREL_SOURCE_DIR) / "tests/fuzz/regressions/log_line_fuzz";
    int replayed = 0;
    for (const auto& file : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(file.path(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        auto entry = ostrel::log::ParseJSONToEntry(bytes.str());
        if (entry) {
            std::string out;
            EXPECT_TRUE(ostrel::log::JSONFormatter().Format(*entry, out)) << file.path();
            EXPECT_TRUE(ostrel::log::ConsoleFormatter(false).Format(*entry, out)) << file.path();
        }
        ++replayed;
    }
    EXPECT_GT(replayed, 0);
}

// The far-future line is an adapter record: its level is kept.
TEST(LogFuzzRegressions, FarFutureLineKeepsItsLevel) {
    auto entry = ostrel::log::ParseJSONToEntry(R"({"level":"warn","time":"3084-01-02T03:04:05Z","msg":"}","step":3})");
    ASSERT_TRUE(entry) << entry.error().text();
    EXPECT_EQ(entry->level, ostrel::log::Level::Warning);
    EXPECT_EQ(entry->message, "}");
}

}  // namespace
