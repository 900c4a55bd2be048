/*
 * Pins the texts that Sprintf and FormatDouble produce and the way errors wrap one another.
 * Wrapping puts text in front or behind but keeps the identity of the inner error, which is() and
 * UnwrapErrorAll find again.
 */
#include <gtest/gtest.h>

#include "util/error.hpp"
#include "util/message.hpp"
#include "util/value.hpp"

namespace ostrel {
namespace {

TEST(Message, Placeholders) {
    struct Case {
        std::string got, want;
    };
    const Error cause("boom");
    // %q escapes a byte that isn't valid UTF-8 but leaves valid sequences alone. %v lists map
    // members in name order and shows a null as <nil>. A verb without an argument shows up in the
    // text instead of failing.
    const Case cases[] = {
        {Sprintf("%s=%d", "a", 42), "a=42"},
        {Sprintf("%q", "a\"b\n\t\x01"), "\"a\\\"b\\n\\t\\x01\""},
        {Sprintf("%q", "caf\xc3\xa9"), "\"caf\xc3\xa9\""},
        {Sprintf("%q", "\xff"), "\"\\xff\""},
        {Sprintf("%v", Value(ValueList{Value(1), Value("x"), Value(true)})), "[1 x true]"},
        {Sprintf("%v", Value(ValueMap{{"b", Value(2.5)}, {"a", Value()}})), "map[a:<nil> b:2.5]"},
        {Sprintf("%v", Value(std::vector<std::string>{"a", "b"})), "[a b]"},
        {Sprintf("%v", Value(std::vector<float>{0.1f})), "[0.1]"},
        {Sprintf("%v", Value(ValueMap{{"u", Value(uint64_t{UINT64_MAX})}})), "map[u:18446744073709551615]"},
        {Sprintf("%s", KindName(Value(uint64_t{UINT64_MAX}))), "uint64"},
        {Sprintf("wrapped: %w", cause), "wrapped: boom"},
        {Sprintf("100%%"), "100%"},
        {Sprintf("%s"), "%!s(MISSING)"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// Exponents start below 0.0001 and at 1e21, so 1e20 is written out here, while JsonDouble gives
// "1e+20" for it.
TEST(Message, DoubleDefaultForm) {
    // clang-format off
    const std::pair<double, const char*> cases[] = {
        {1.0, "1"},         {1.5, "1.5"},      {0.0001, "0.0001"},       {0.00001, "1e-05"},
        {1e20, "100000000000000000000"},        {1e21, "1e+21"},          {-2.25, "-2.25"},
        {0.10000000149011612, "0.10000000149011612"}, {123456789.0, "123456789"},
    };
    // clang-format on
    for (const auto& [d, want] : cases) EXPECT_EQ(FormatDouble(d), want) << d;
}

TEST(ErrorValue, WrappingKeepsIdentity) {
    const Error sentinel("resource not found");
    // The text of the wrapped error comes first, then a colon and the formatted message.
    Error e = Errorf(sentinel, "schema not found for namespace %s", "a.b");
    EXPECT_EQ(e.text(), "resource not found: schema not found for namespace a.b");
    Error outer = wrap(e, "loading");
    EXPECT_EQ(outer.text(), "loading: resource not found: schema not found for namespace a.b");
    EXPECT_TRUE(is(outer, sentinel));
    // Equal text is not enough: a new Error with the same words is a different error.
    EXPECT_FALSE(is(outer, Error("resource not found")));
    EXPECT_TRUE(UnwrapErrorAll(outer).same(sentinel));
    EXPECT_EQ(Errorf(sentinel, "100% literal").text(), "resource not found: 100% literal");
    // %w both inserts the text and keeps the identity, where %s would be expected to give the text
    // alone.
    Error viaW = NewError("reading %s: %w", "f", sentinel);
    EXPECT_TRUE(is(viaW, sentinel));
    EXPECT_EQ(viaW.text(), "reading f: resource not found");
}

}  // namespace
}  // namespace ostrel
