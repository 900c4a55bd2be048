/*
 * Tests the reading and writing of log times: the console layout, RFC 3339, RFC 1123 and the stamp
 * derived from it. Parsing gives an instant in UTC plus an optional zone, and formatting uses both
 * to show the time as it was written. The parse tests compare these two parts or a refusal, and
 * further tests send parsed times back through the formatter. The expected values take Central
 * European time as the local zone.
 */
#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "fixtures/log/capture.hpp"
#include "log/capture_files.hpp"
#include "log/time_format.hpp"

namespace ostrel::log {
namespace {

using namespace std::chrono;

// All times built here fall on 5 March 2024, when Central European time is one hour ahead of UTC:
// 14:07 CET is written as utc(13, 7, ...).
system_clock::time_point utc(int hour, int minute, int second, nanoseconds fraction) {
    return sys_days{2024y / March / 5} + hours(hour) + minutes(minute) + seconds(second) + fraction;
}

// An empty want means that the text must be refused.
struct ParseCase {
    const char* text;
    std::optional<Timestamp> want;
};

TEST(TimeParsing, ConsoleLayout) {
    // No zone in the result stands for the local one, whose offset follows the date: 14:07 CET is
    // 13:07 UTC, and 12:00 CEST is 10:00 UTC. An abbreviation that is not known, such as PST,
    // keeps its name but counts as offset 0, so the hour stays 14. The fraction must have exactly
    // four digits.
    const ParseCase cases[] = {
        {"2024-03-05 14:07:09.1234 CET", Timestamp{utc(13, 7, 9, 123400us), std::nullopt}},
        {"2024-07-01 12:00:00.0000 CEST", Timestamp{sys_days{2024y / July / 1} + 10h, std::nullopt}},
        {"2024-03-05 14:07:09.1234 UTC", Timestamp{utc(14, 7, 9, 123400us), Zone{0, "UTC"}}},
        {"2024-03-05 14:07:09.1234 PST", Timestamp{utc(14, 7, 9, 123400us), Zone{0, "PST"}}},
        {"2024-03-05 14:07:09.123 CET", std::nullopt},
        {"2024-03-05 14:07:09.12345 CET", std::nullopt},
        {"2024-02-30 14:07:09.1234 CET", std::nullopt},
        {"2024-03-05 24:07:09.1234 CET", std::nullopt},
        {"2024-03-05T14:07:09.1234 CET", std::nullopt},
        {"2024-03-05 14:07:09.1234", std::nullopt},
        {"2024-03-05 14:07:09.1234 cet", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseConsoleTime(c.text), c.want) << c.text;
}

TEST(TimeParsing, RFC3339) {
    // An offset equal to the local one gives no zone, while -05:00 is kept as -18000 seconds
    // without a name and moves 14:07 to 19:07 UTC. Fraction digits after the ninth are dropped. A
    // point without digits and an offset without a colon are refused.
    const ParseCase cases[] = {
        {"2024-03-05T14:07:09Z", Timestamp{utc(14, 7, 9, 0ns), Zone{0, "UTC"}}},
        {"2024-03-05T14:07:09.5+01:00", Timestamp{utc(13, 7, 9, 500ms), std::nullopt}},
        {"2024-03-05T14:07:09.123456789123-05:00", Timestamp{utc(19, 7, 9, 123456789ns), Zone{-5 * 3600, ""}}},
        {"2024-03-05 14:07:09Z", std::nullopt},
        {"2024-03-05T14:07:09", std::nullopt},
        {"2024-03-05T14:07:09.+01:00", std::nullopt},
        {"2024-03-05T14:07:09+0100", std::nullopt},
        {"2024-13-05T14:07:09Z", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseRFC3339(c.text), c.want) << c.text;
}

TEST(TimeParsing, RFC3339EveryYearAndLetterCase) {
    // Beyond what 64 bits of nanoseconds hold, and the lower-case letters RFC 3339 allows.
    struct Case {
        const char* text;
        const char* shown;
    } cases[] = {
        {"0000-01-01T00:00:00Z", "0000-01-01 00:00:00.0000 UTC"},
        {"0000-02-29T12:30:00.5z", "0000-02-29 12:30:00.5000 UTC"},
        {"1677-09-21T00:12:43.145224191Z", "1677-09-21 00:12:43.1452 UTC"},
        {"2262-04-11T23:47:16.854775808Z", "2262-04-11 23:47:16.8547 UTC"},
        {"3084-01-02t03:04:05z", "3084-01-02 03:04:05.0000 UTC"},
        {"9999-12-31T23:59:59.999999999Z", "9999-12-31 23:59:59.9999 UTC"},
        {"9999-12-31T23:59:59-05:00", "9999-12-31 23:59:59.0000 -0500"},
    };
    // Two of the cases lie one nanosecond outside the signed 64-bit range around 1970. The shown
    // fraction is cut, not rounded: .854775808 becomes .8547, and the last moment of 9999 does not
    // tip over into the next year.
    for (const auto& c : cases) {
        auto t = ParseRFC3339(c.text);
        ASSERT_TRUE(t.has_value()) << c.text;
        EXPECT_EQ(FormatConsoleTime(*t), c.shown) << c.text;
    }
    // Compares the instant itself, as text alone would not reveal a wrong one that is formatted
    // back with the same error.
    EXPECT_EQ(ParseRFC3339("0000-01-01T00:00:00Z")->at, TimePoint(sys_days{year(0) / January / 1}));
    EXPECT_EQ(ParseRFC3339("2023-02-29T00:00:00Z"), std::nullopt);
    EXPECT_EQ(ParseRFC3339("2024-03-05x14:07:09Z"), std::nullopt);
}

TEST(TimeParsing, ParsedTimesAreShownAsWritten) {
    // PST survives the round trip because its name is kept, though its offset is unknown.
    for (const char* text : {"2024-03-05 14:07:09.1234 CET", "2024-03-05 14:07:09.1234 PST"}) {
        auto t = ParseConsoleTime(text);
        ASSERT_TRUE(t.has_value()) << text;
        EXPECT_EQ(FormatConsoleTime(*t), text);
    }
    auto t = ParseRFC3339("2024-03-05T14:07:09.98765-05:00");
    ASSERT_TRUE(t.has_value());
    // With no zone name the numeric offset is shown, here without a colon; .98765 is cut to .9876.
    EXPECT_EQ(FormatConsoleTime(*t), "2024-03-05 14:07:09.9876 -0500");
}

TEST(CaptureStamp, FromRFC1123) {
    EXPECT_EQ(FormatRFC1123(utc(13, 7, 9, 0ns)), "Tue, 05 Mar 2024 14:07:09 CET");
    struct Case {
        const char* text;
        const char* want;
    };
    // Runs of blanks and tabs count as one separator, and the zone at the end may be missing. The
    // weekday is dropped and the colons turn into dots.
    const Case cases[] = {
        {"Tue, 05 Mar 2024 14:07:09 CET", "2024_Mar_05_14.07.09"},
        {"  Tue,  05   Mar\t2024 14:07:09 CET ", "2024_Mar_05_14.07.09"},
        {"Tue, 05 Mar 2024 14:07:09", "2024_Mar_05_14.07.09"},
    };
    for (const auto& c : cases) {
        auto stamp = FormatTimeStamp(c.text);
        ASSERT_TRUE(stamp.has_value()) << c.text;
        EXPECT_EQ(*stamp, c.want);
    }
    // Four fields without a time of day are too few, and the error quotes the text as given.
    auto short_text = FormatTimeStamp("Tue, 05 Mar 2024");
    ASSERT_FALSE(short_text.has_value());
    EXPECT_EQ(short_text.error().text(), "invalid time stamp \"Tue, 05 Mar 2024\"");
}

}  // namespace
}  // namespace ostrel::log
