/*
 * Pins the exact text that JsonWriter, JsonDouble and JsonFloat32 produce: number forms, indented
 * and compact layout, and string escapes. Calls on the writer can be chained and don't report
 * failure themselves; bad raw text or a number JSON can't express comes out as an error from
 * Finish.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "util/json_writer.hpp"

namespace ostrel {
namespace {

// Numbers get the fewest digits that read back as the same double. Whole numbers are written out
// as long as those digits fit the integer reading: 2^64 would become 18446744073709552000, which
// is above UINT64_MAX and would be refused, so it gets an exponent and is read as a double.
TEST(JsonWriter, NumberForms) {
    // clang-format off
    const std::pair<double, const char*> doubles[] = {
        {0, "0"},           {1, "1"},          {-2.5, "-2.5"},  {0.1, "0.1"},
        {1e-6, "0.000001"}, {1e-7, "1e-7"},    {1.5e-10, "1.5e-10"}, {1e20, "1e+20"},
        {1e21, "1e+21"},    {123456789.125, "123456789.125"}, {0.10000000149011612, "0.10000000149011612"},
        {9007199254740992.0, "9007199254740992"},
        // Whole numbers the integer reading refuses, and the largest it takes as integers
        {18446744073709551616.0, "1.8446744073709552e+19"}, {18446744073709549568.0, "18446744073709550000"},
        {-9223372036854774784.0, "-9223372036854775000"}, {-9223372036854775808.0, "-9.223372036854776e+18"},
    };
    // clang-format on
    for (const auto& [d, want] : doubles) EXPECT_EQ(JsonDouble(d), want) << d;
    // Here the digits need only identify a float: 0.1f is "0.1", though as a double it takes
    // 0.10000000149011612. 2^64 shortens to 18446744000000000000, which is below UINT64_MAX and so
    // stays without an exponent.
    const std::pair<float, const char*> floats[] = {
        {0.1f, "0.1"},
        {1.5f, "1.5"},
        {1e-7f, "1e-7"},
        {3.4028235e38f, "3.4028235e+38"},
        {16777216.0f, "16777216"},
        {18446744073709551616.0f, "18446744000000000000"},
        {1e20f, "1e+20"},
    };
    for (const auto& [f, want] : floats) EXPECT_EQ(JsonFloat32(f), want) << f;
}

TEST(JsonWriter, IndentedValueWithEveryKind) {
    JsonWriter w;
    // The members are given with "b" first but come out in name order. Empty lists and maps stay
    // on one line even when indenting.
    w.Write(Value(ValueMap{
        {"b", Value(ValueList{Value(int64_t{1}), Value("x"), Value()})},
        {"a", Value(ValueMap{})},
        {"c", Value(std::vector<float>{0.1f, 2.0f})},
        {"d", Value(std::vector<bool>{true, false})},
        {"e", Value(std::vector<std::string>{})},
        {"f", Value("<a & b>")},
    }));
    const char* want = R"({
  "a": {},
  "b": [
    1,
    "x",
    null
  ],
  "c": [
    0.1,
    2
  ],
  "d": [
    true,
    false
  ],
  "e": [],
  "f": "<a & b>"
})";
    EXPECT_EQ(w.Finish().value(), want);
}

TEST(JsonWriter, StringEscapes) {
    struct Case {
        std::string in;
        bool escape_html;
        std::string want;
    };
    // An invalid byte is replaced by U+FFFD instead of failing the write. U+2028 is escaped even
    // with escape_html off, while the option decides about <, > and &.
    const Case cases[] = {
        {"a\"b\\c", false, R"("a\"b\\c")"},
        {"\n\r\t\x01", false, R"("\n\r\t\u0001")"},
        {"<&>", false, R"("<&>")"},
        {"<&>", true, R"("\u003c\u0026\u003e")"},
        {"caf\xc3\xa9", false, "\"caf\xc3\xa9\""},
        {"bad\xff", false, R"("bad\ufffd")"},
        {"\xe2\x80\xa8", false, R"("\u2028")"},
    };
    for (const auto& c : cases) {
        JsonWriter w(JsonWriter::Options{.indent = false, .escape_html = c.escape_html});
        w.String(c.in);
        EXPECT_EQ(w.Finish().value(), c.want) << c.in;
    }
}

TEST(JsonWriter, CompactAndRawRelayout) {
    JsonWriter compact(JsonWriter::Options{.indent = false, .escape_html = false});
    // Raw text is parsed and laid out anew: spaces go and 2.50 becomes 2.5, but "z" stays ahead of
    // "a", unlike in a ValueMap.
    compact.BeginObject().Key("k").Raw(R"({"z": [1, 2.50], "a": null})").EndObject();
    EXPECT_EQ(compact.Finish().value(), R"({"k":{"z":[1,2.5],"a":null}})");

    JsonWriter bad;
    bad.Raw("{oops");
    EXPECT_FALSE(bad.Finish().has_value());
}

TEST(JsonWriter, NonFiniteNumbersFail) {
    for (double d : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        JsonWriter w;
        w.BeginArray().Double(d).EndArray();
        auto r = w.Finish();
        ASSERT_FALSE(r.has_value());
        EXPECT_TRUE(r.error().text().starts_with("json: unsupported value: ")) << r.error().text();
    }
}

}  // namespace
}  // namespace ostrel
