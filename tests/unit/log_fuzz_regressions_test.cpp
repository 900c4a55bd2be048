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

// Times beyond what the clock holds overflowed while being converted.
TEST(LogFuzzRegressions, TimesOutsideTheClockAreRefused) {
    struct Case {
        const char* text;
        bool rfc3339;
        bool accepted;
    };
    const Case cases[] = {
        {"3084-01-02T03:04:05Z", true, false},
        {"9999-12-31T23:59:59.999999999+14:00", true, false},
        {"0001-01-01T00:00:00-12:00", true, false},
        {"1677-01-01T00:00:00Z", true, false},
        {"2261-12-31T23:59:59Z", true, true},
        {"1678-01-01T00:00:00Z", true, true},
        {"3084-01-02 03:04:05.0000 UTC", false, false},
        {"2024-01-02 03:04:05.0000 UTC", false, true},
    };
    for (const auto& c : cases) {
        auto parsed = c.rfc3339 ? ostrel::log::ParseRFC3339(c.text) : ostrel::log::ParseConsoleTime(c.text);
        EXPECT_EQ(parsed.has_value(), c.accepted) << c.text;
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

// The far-future line is not an adapter record: it is relayed as plain text.
TEST(LogFuzzRegressions, FarFutureLineIsPlainText) {
    auto entry = ostrel::log::ParseJSONToEntry(R"({"level":"warn","time":"3084-01-02T03:04:05Z","msg":"}","step":3})");
    EXPECT_FALSE(entry);
}

}  // namespace
