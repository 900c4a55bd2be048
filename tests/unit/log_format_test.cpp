/*
 * Pins the exact bytes that the console and JSON formatters write for an entry, and the exact-name
 * lookup in Fields on which such formatting relies. Entries share one fixed time so that whole
 * lines can be compared. A time without a zone is shown in the local zone, so the expected texts
 * need the process to run in Central European time. Small helpers build an entry and return its
 * formatted line, and tables of cases hold the expected text.
 */
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/log/capture.hpp"
#include "log/console_formatter.hpp"
#include "log/json_formatter.hpp"

namespace ostrel::log {
namespace {

using namespace std::chrono;

// 2024-03-05 13:07:09.123456789 UTC, which is 14:07:09 CET.
Timestamp fixed_time() { return Timestamp{sys_days{2024y / March / 5} + 13h + 7min + 9s + 123456789ns, std::nullopt}; }

// Fixes the time and leaves level, message and fields to the case. A test that needs another time
// changes the returned entry.
Entry entry(Level level, std::string message, Fields fields) {
    return Entry{level, fixed_time(), std::move(message), std::move(fields)};
}

// Returns the formatted line. A formatting error is recorded without ending the test, and the
// comparison in the caller then also fails and names the case.
std::string console(const Entry& e, bool color) {
    std::string out;
    EXPECT_TRUE(ConsoleFormatter(color).Format(e, out).has_value());
    return out;
}

// Meant for entries that can be formatted. The NaN test calls the formatter directly because it
// needs the error and the untouched output.
std::string json(const Entry& e) {
    std::string out;
    Status s = JSONFormatter().Format(e, out);
    EXPECT_TRUE(s.has_value()) << s.error().text();
    return out;
}

struct ConsoleCase {
    const char* name;
    Entry entry;
    bool color;
    std::string want;
};

// A line is made of time, logger, extras, level and message. A missing logger becomes unknown and
// a number is printed as text, but extras are stricter: a text is split at commas, a list keeps
// its texts, and other kinds are dropped. The message gets a line feed unless it already ends in
// one.
TEST(ConsoleLine, Bytes) {
    // The fraction .123456789 is cut to four digits, and 13:07 UTC is 14:07 in CET.
    const std::string t = "2024-03-05 14:07:09.1234 CET";
    std::vector<ConsoleCase> cases = {
        {"program line", entry(Level::Info, "Update completed", {{"logger", "Ostrel CLI"}}), false,
         t + " [Ostrel CLI] INFO: Update completed\n"},
        {"message ending in a line feed gets no second", entry(Level::Info, "out\n", {{"logger", "a"}}), false,
         t + " [a] INFO: out\n"},
        {"no logger field", entry(Level::Debug, "x", {}), false,
         t + " [unknown] DEBUG: x"
             "\n"},
        {"logger that is not text", entry(Level::Info, "x", {{"logger", 5}}), false, t + " [5] INFO: x\n"},
        {"extras text split at commas", entry(Level::Info, "x", {{"logger", "m"}, {"extras", "a,b"}}), false,
         t + " [m] [a] [b] INFO: x\n"},
        {"empty extras text is one empty name", entry(Level::Info, "x", {{"logger", "m"}, {"extras", ""}}), false,
         t + " [m] [] INFO: x\n"},
        {"extras list of texts",
         entry(Level::Info, "x", {{"logger", "m"}, {"extras", std::vector<std::string>{"p", "q"}}}), false,
         t + " [m] [p] [q] INFO: x\n"},
        {"extras mixed list keeps the texts",
         entry(Level::Info, "x", {{"logger", "m"}, {"extras", ValueList{"p", 1, true, "q"}}}), false,
         t + " [m] [p] [q] INFO: x\n"},
        {"extras of another kind", entry(Level::Info, "x", {{"logger", "m"}, {"extras", 7}}), false,
         t + " [m] INFO: x\n"},
        {"empty extras list", entry(Level::Info, "x", {{"logger", "m"}, {"extras", std::vector<std::string>{}}}), false,
         t + " [m] INFO: x\n"},
        {"other fields are not shown", entry(Level::Warning, "x", {{"logger", "m"}, {"step", 3}}), false,
         t + " [m] WARNING: x\n"},
        {"error in red", entry(Level::Error, "bad", {{"logger", "m"}}), true, t + " [m] \x1b[31mERROR\x1b[0m: bad\n"},
        {"warning in yellow", entry(Level::Warning, "w", {{"logger", "m"}}), true,
         t + " [m] \x1b[33mWARNING\x1b[0m: w\n"},
        {"info stays plain in colour", entry(Level::Info, "i", {{"logger", "m"}}), true, t + " [m] INFO: i\n"},
        {"empty message", entry(Level::Info, "", {{"logger", "m"}}), false, t + " [m] INFO: \n"},
    };
    for (const auto& c : cases) EXPECT_EQ(console(c.entry, c.color), c.want) << c.name;
}

// Covers a named zone, a zone without a name, and the local zone in summer.
TEST(ConsoleLine, TimeInAGivenZoneAndTruncatedFractions) {
    Entry e = entry(Level::Info, "x", {{"logger", "a"}});
    // An offset of -5 hours turns 19:07:09 into 14:07:09. The fraction .999999999 is cut to .9999,
    // because rounding it would carry into the next second.
    e.time = Timestamp{sys_days{2024y / March / 5} + 19h + 7min + 9s + 999999999ns, Zone{-5 * 3600, "EST"}};
    EXPECT_EQ(console(e, false), "2024-03-05 14:07:09.9999 EST [a] INFO: x\n");
    // 5400 seconds is one and a half hours, so 19:07 becomes 20:37. The offset itself is printed
    // as +0130 where the name would stand.
    e.time.zone = Zone{3600 + 1800, ""};
    EXPECT_EQ(console(e, false), "2024-03-05 20:37:09.9999 +0130 [a] INFO: x\n");
    // The offset of the local zone has to be looked up for the date being printed: on 1 July it is
    // two hours, so 10:00 UTC is 12:00 CEST, while the March entries use one hour.
    e.time = Timestamp{sys_days{2024y / July / 1} + 10h, std::nullopt};
    EXPECT_EQ(console(e, false), "2024-07-01 12:00:00.0000 CEST [a] INFO: x\n");
}

// Error and the more severe levels are red, warning is yellow, and the rest have no colour codes.
// The value 9 is outside the named levels and must give UNKNOWN rather than fail.
TEST(ConsoleLine, LevelNames) {
    struct Case {
        Level level;
        const char* plain;
        const char* coloured;
    };
    // clang-format off
    const Case cases[] = {
        {Level::Panic, "PANIC", "\x1b[31mPANIC\x1b[0m"}, {Level::Fatal, "FATAL", "\x1b[31mFATAL\x1b[0m"},
        {Level::Error, "ERROR", "\x1b[31mERROR\x1b[0m"}, {Level::Warning, "WARNING", "\x1b[33mWARNING\x1b[0m"},
        {Level::Info, "INFO", "INFO"},                   {Level::Debug, "DEBUG", "DEBUG"},
        {Level::Trace, "TRACE", "TRACE"},                {static_cast<Level>(9), "UNKNOWN", "UNKNOWN"},
    };
    // clang-format on
    for (const auto& c : cases) {
        EXPECT_EQ(ColorfulLevel(false, c.level), c.plain);
        EXPECT_EQ(ColorfulLevel(true, c.level), c.coloured);
    }
}

// Keys are written in byte order, with upper case before the underscore and lower case after it,
// so lines are stable whatever order the fields were added in. Field names that clash with level,
// msg or time get the prefix "fields." before sorting, which puts fields.level ahead of level.
TEST(JSONLine, Bytes) {
    // Kept apart from the expected lines because its place changes with the other keys: in the
    // last case it stands between texts and tiny.
    const std::string t = R"("time":"2024-03-05 14:07:09.1234 CET")";
    struct Case {
        const char* name;
        Entry entry;
        std::string want;
    };
    std::vector<Case> cases = {
        {"program line", entry(Level::Info, "Update completed", {{"logger", "Ostrel CLI"}}),
         R"({"level":"info","logger":"Ostrel CLI","msg":"Update completed",)" + t + "}\n"},
        {"warning is written in full", entry(Level::Warning, "w", {}), R"({"level":"warning","msg":"w",)" + t + "}\n"},
        {"fields clashing with the fixed keys are prefixed",
         entry(Level::Error, "m", {{"msg", "own"}, {"level", 1}, {"time", "then"}, {"a", true}}),
         R"({"a":true,"fields.level":1,"fields.msg":"own","fields.time":"then","level":"error","msg":"m",)" + t +
             "}\n"},
        {"keys in byte order", entry(Level::Info, "m", {{"b", 1}, {"Zed", 2}, {"_x", 3}, {"level2", 4}}),
         R"({"Zed":2,"_x":3,"b":1,"level":"info","level2":4,"msg":"m",)" + t + "}\n"},
        {"html characters, controls, quotes and bad UTF-8 escaped",
         entry(Level::Info, "<a> & \"b\"\\\n\t\r\x01\b\f\x7f\xff \xe2\x80\xa8 \xc3\xa9", {}),
         R"({"level":"info","msg":"\u003ca\u003e \u0026 \"b\"\\\n\t\r\u0001\b\f)"
         "\x7f"
         R"(\ufffd \u2028 )"
         "\xc3\xa9"
         R"(",)" +
             t + "}\n"},
        {"values of every kind",
         entry(Level::Info, "v",
               {{"int", -4},
                {"f", 3.0},
                {"half", 0.5},
                {"tiny", 1e-7},
                {"small", 0.000001},
                {"huge", 1e21},
                {"big", 123456789012.0},
                {"neg", -0.00125},
                {"zero", 0.0},
                {"nil", nullptr},
                {"ints", std::vector<int64_t>{1, 2}},
                {"bools", std::vector<bool>{true, false}},
                {"texts", std::vector<std::string>{"a", "<"}},
                {"floats", std::vector<float>{0.1f, 2.5f}},
                {"mixed", ValueList{1, "x", ValueList{}}},
                {"map", ValueMap{{"z", 1}, {"a", ValueMap{}}}}}),
         R"({"big":123456789012,"bools":[true,false],"f":3,"floats":[0.1,2.5],"half":0.5,"huge":1e+21,)"
         R"("int":-4,"ints":[1,2],"level":"info","map":{"a":{},"z":1},"mixed":[1,"x",[]],"msg":"v",)"
         R"("neg":-0.00125,"nil":null,"small":0.000001,"texts":["a","\u003c"],)" +
             t + R"(,"tiny":1e-7,"zero":0})" + "\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(json(c.entry), c.want) << c.name;
}

// A double can't hold all 20 digits of this number. The 17 digits 12345678901234567 are enough to
// identify it, and three zeros fill it up to its size. Printing the stored value in full would
// give other digits at the end.
TEST(JSONLine, LargeNumberIsItsShortestDigitsPaddedWithZeros) {
    EXPECT_EQ(json(entry(Level::Info, "v", {{"wide", 12345678901234567890.0}})),
              R"({"level":"info","msg":"v",)" + std::string(R"("time":"2024-03-05 14:07:09.1234 CET")") +
                  R"(,"wide":12345678901234567000})" + "\n");
}

// JSON has no form for NaN, so the whole entry fails instead of losing the field.
TEST(JSONLine, NumberThatJSONCannotHoldIsAFormatError) {
    std::string out = "kept";
    Entry e = entry(Level::Info, "x", {{"v", std::numeric_limits<double>::quiet_NaN()}});
    Status s = JSONFormatter().Format(e, out);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().text(), "failed to marshal fields to JSON, json: unsupported value: NaN");
    // The formatter must not touch the output until it has succeeded, so a buffer that already
    // holds text gains no partial line.
    EXPECT_EQ(out, "kept");
}

// A lookup that compared just the length and the outer bytes would take axc for abc, or find abd.
// The case of letters counts too, so Logger does not match logger.
TEST(Fields, FindsOnlyTheExactName) {
    // Names alike in length and in their first and last byte, an empty name, and
    // prefixes of one another.
    const Fields fields{{"abc", 1}, {"axc", 2}, {"", 3}, {"logger", "x"}, {"log", 4}};
    // An empty optional means that the name must not be found, which differs from a field that is
    // present and holds a null value.
    const std::pair<std::string_view, std::optional<Value>> cases[] = {
        {"abc", Value(1)}, {"axc", Value(2)}, {"", Value(3)}, {"logger", Value("x")}, {"log", Value(4)}, {"abd", {}},
        {"xbc", {}},       {"ab", {}},        {"abcd", {}},   {"logge", {}},          {"loggers", {}},   {"Logger", {}},
    };
    for (const auto& [name, want] : cases) {
        // The result is a pointer to the value, and null means there is no such field, so it is
        // checked before it is read.
        const Value* got = fields.find(name);
        if (!want) {
            EXPECT_EQ(got, nullptr) << name;
            continue;
        }
        ASSERT_NE(got, nullptr) << name;
        EXPECT_EQ(*got, *want) << name;
    }
    // Looks in a list with no fields at all, where there is nothing to compare with. The next line
    // asks for a name that the single field does not have.
    EXPECT_EQ(Fields().find(""), nullptr);
    EXPECT_EQ(Fields({{"a", 1}}).find(""), nullptr);
}

}  // namespace
}  // namespace ostrel::log
