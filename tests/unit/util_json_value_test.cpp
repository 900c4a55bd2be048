/*
 * Runs number, string, nesting and object texts through the project's JSON readers and checks that
 * they agree with one another and with OrderedJson::parse. ParseJsonValue yields a Value,
 * ParseOrderedJson an ordered record, while CheckJsonText accepts or refuses a text whose parts
 * CheckedObjectMembers and the CheckedJson functions then read straight from the characters.
 * Refusals are compared by their full message, so line and column count as part of the behaviour.
 * Two builders, one regular and one random but seeded, supply objects with repeated names, small
 * and large, for the comparisons.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json_reader.hpp"
#include "util/json_record.hpp"
#include "util/json_value.hpp"
#include "util/json_writer.hpp"

namespace ostrel {
namespace {

// What every JSON reading does with a number: integers exact, other numbers
// doubles, and what fits neither refused where it stands; written back, every
// digit read is there again.
TEST(JsonValue, NumberRule) {
    // A null value marks a case as refused, so null itself cannot be listed here as an accepted
    // result. For refused cases the written text is not looked at.
    struct Case {
        const char* text;
        Value value;             // null when refused
        const char* written;     // the text written back
        const char* error = "";  // when refused
    };
    // The integers sit on the edges of the types: 9007199254740993 is 2^53 + 1, which a double
    // would round; 9223372036854775808 is 2^63, the first to need uint64_t; 18446744073709551616
    // is 2^64 and fits nothing. Negative numbers stop at INT64_MIN, and "-0" must become a double
    // because no integer keeps its sign.
    const std::vector<Case> cases = {
        {"3", Value(int64_t{3}), "3"},
        {"9007199254740993", Value(int64_t{9007199254740993}), "9007199254740993"},
        {"9223372036854775807", Value(int64_t{INT64_MAX}), "9223372036854775807"},
        {"-9223372036854775807", Value(int64_t{-INT64_MAX}), "-9223372036854775807"},
        {"-9223372036854775808", Value(int64_t{INT64_MIN}), "-9223372036854775808"},
        {"-0", Value(-0.0), "-0"},
        {"1.5", Value(1.5), "1.5"},
        {"-0.0", Value(-0.0), "-0"},
        {"1.5e-320", Value(1.5e-320), "1.5e-320"},
        {"1e308", Value(1e308), "1e+308"},
        {"9223372036854775808", Value(uint64_t{9223372036854775808U}), "9223372036854775808"},
        {"18446744073709551615", Value(uint64_t{UINT64_MAX}), "18446744073709551615"},
        {"18446744073709551616", Value(), "", "line 1, column 2: integer out of range"},
        {"-9223372036854775809", Value(), "", "line 1, column 2: integer out of range"},
        {"-18446744073709551615", Value(), "", "line 1, column 2: integer out of range"},
        {"1e400", Value(), "", "line 1, column 2: number out of range"},
        {"-1e400", Value(), "", "line 1, column 2: number out of range"},
    };
    for (const auto& c : cases) {
        // The bracket puts the number at column 2, which is the column the expected errors name.
        const std::string text = std::string("[") + c.text + "]";
        for (bool record : {false, true}) {
            // The second library reads "-0" as the integer 0; records hold no such numbers.
            if (record && std::string_view(c.text) == "-0") continue;
            // A refused record text turns into a default OrderedJson here, which loses the error.
            // The refused branch below therefore parses the text again to see it.
            Result<Value> v = record ? Result<Value>(JsonToValue(ParseOrderedJson(text).value_or(OrderedJson())))
                                     : ParseJsonValue(text);
            if (c.value.is_null()) {
                if (record) {
                    auto r = ParseOrderedJson(text);
                    ASSERT_FALSE(r.has_value()) << c.text;
                    EXPECT_EQ(r.error().text(), c.error) << c.text;
                } else {
                    ASSERT_FALSE(v.has_value()) << c.text;
                    EXPECT_EQ(v.error().text(), c.error) << c.text;
                    EXPECT_FALSE(CheckJsonText(text).has_value()) << c.text;
                }
                continue;
            }
            ASSERT_TRUE(v.has_value()) << c.text << (record ? " (record)" : "");
            const Value& one = v->as<ValueList>().at(0);
            EXPECT_EQ(one, c.value) << c.text << (record ? " (record)" : "");
            // Comparing doubles with == holds -0.0 and 0.0 equal, so the sign needs a check of its
            // own.
            if (const auto* d = one.get_if<double>()) {
                EXPECT_EQ(std::signbit(*d), std::signbit(c.value.as<double>())) << c.text;
            }
            JsonWriter w(JsonWriter::Options{.indent = false});
            w.Write(one);
            // The text may differ from what was read while the value stays the same: "1e308" comes
            // back as "1e+308" and "-0.0" as "-0".
            EXPECT_EQ(w.Finish().value(), c.written) << c.text;
        }
    }
}

TEST(JsonValue, InvalidUtf8IsRefusedWhereItStands) {
    // Three ways to be invalid: 0xff never occurs in UTF-8, 0xc3 announces a second byte but meets
    // the closing quote, and 0xe2 0x82 is a three-byte sequence cut short, this time in a member
    // name.
    for (const char* text : {"\"a\xff\"", "{\"k\": \"\xc3\"}", "{\"k\xe2\x82\": 1}"}) {
        auto v = ParseJsonValue(text);
        ASSERT_FALSE(v.has_value()) << text;
        EXPECT_TRUE(v.error().text().ends_with(": invalid UTF-8 in a string")) << v.error().text();
        EXPECT_FALSE(CheckJsonText(text).has_value()) << text;
        EXPECT_FALSE(ParseOrderedJson(text).has_value()) << text;
    }
    auto v = ParseJsonValue("\"ab\xff\"");
    // The column is that of the bad byte, not of the string's start: quote 1, a 2, b 3, 0xff 4.
    EXPECT_EQ(v.error().text(), "line 1, column 4: invalid UTF-8 in a string");
    EXPECT_EQ(ParseJsonValue("\"p\xc3\xa4ss\"").value(), Value("p\xc3\xa4ss"));
}

TEST(JsonValue, MalformedTextFails) {
    // In turn: no text, an object left open, a comma with no element after it, content after the
    // value, and a literal cut short.
    for (const char* text : {"", "{", "[1,]", "{\"a\":1} x", "nul"}) {
        EXPECT_FALSE(ParseJsonValue(text).has_value()) << text;
    }
}

TEST(JsonValue, NestingLimit) {
    const auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(ParseJsonValue(nested(kJsonMaxDepth)).has_value());
    // One level too many and a depth far beyond it must give the same plain error; the second
    // shows that the reader stops at the limit instead of following the brackets down. This
    // message carries no position.
    for (size_t depth : {size_t{kJsonMaxDepth + 1}, size_t{200000}}) {
        auto v = ParseJsonValue(nested(depth));
        ASSERT_FALSE(v.has_value()) << depth;
        EXPECT_EQ(v.error().text(), "json: exceeded max depth");
    }
}

TEST(JsonRecord, MembersMatchIgnoringCaseLastWins) {
    // "Name" and "NAME" are different names to the parser, so both stay in the object; only
    // FindMember treats them as equal.
    auto j = ParseOrderedJson(R"({"Name": "a", "other": 1, "NAME": "b"})").value();
    ASSERT_NE(FindMember(j, "name"), nullptr);
    EXPECT_EQ(*FindMember(j, "name"), "b");
    EXPECT_EQ(FindMember(j, "missing"), nullptr);
}

TEST(JsonRecord, SyntaxErrorsNameLineAndColumn) {
    const std::pair<const char*, const char*> cases[] = {
        {"{\"versions\": [1, 2,]}", "line 1, column 20: expected a value"},
        {"{\n  \"name\" \"x\"\n}", "line 2, column 10: expected ':' after the member name"},
        {"[1] [2]", "line 1, column 5: unexpected content after the top-level value"},
    };
    for (const auto& [text, error] : cases) {
        auto j = ParseOrderedJson(text);
        ASSERT_FALSE(j.has_value()) << text;
        EXPECT_EQ(j.error().text(), error) << text;
    }
}

// A large object with repeated names before and after the point where the
// reading starts indexing its names.
std::string objectWithRepeats(size_t members) {
    std::string text = "{";
    // The second half repeats the names of the first. With 10 members the names run m0 to m4 twice
    // with values 0 to 9, so m0 ends as 5 and m4 as 9. Fewer than 2 members would divide by zero.
    for (size_t i = 0; i < members; ++i) {
        if (i > 0) text += ", ";
        text += "\"m" + std::to_string(i % (members / 2)) + "\": " + std::to_string(i);
    }
    return text + "}";
}

TEST(JsonRecord, ReadsAsTheLibraryReads) {
    // Of equal names the first position and the last value count; nothing else moves.
    const std::string cases[] = {
        R"({"b": 1, "a": [true, null, "x", 1.5, -2, 4294967296], "b": {"c": {}}})",
        R"([{"k": 1, "k": 2, "K": 3}, [], {}, "", [[[]]]])",
        objectWithRepeats(10),
        objectWithRepeats(100),
        objectWithRepeats(1000),
        "{\"outer\": " + objectWithRepeats(300) + ", \"outer\": " + objectWithRepeats(40) + "}",
    };
    for (const std::string& text : cases) {
        auto j = ParseOrderedJson(text);
        ASSERT_TRUE(j.has_value()) << text.substr(0, 80) << ": " << j.error().text();
        // Comparing dumps compares member order as well as values, so a repeated name that moved
        // to its later position would show up.
        EXPECT_EQ(j->dump(), OrderedJson::parse(text).dump()) << text.substr(0, 80);
    }
}

// A random document two levels deep: objects of up to 80 members named from a few
// names (so that names repeat, in small objects and in indexed ones), arrays and
// scalars.
std::string randomDocument(std::mt19937& random, int depth) {
    // From depth 2 on only the scalar kinds 0 to 3 can be drawn, which ends the recursion. Called
    // with depth 0, containers occur at depths 0 and 1.
    std::uniform_int_distribution<int> kind(0, depth >= 2 ? 3 : 5);
    switch (kind(random)) {
        case 0: return std::to_string(random() % 1000);
        case 1: return "\"s" + std::to_string(random() % 10) + "\"";
        case 2: return random() % 2 ? "true" : "null";
        case 3: return "-1.5e3";
        case 4: {
            std::string text = "[";
            // n is drawn once, before the loop, giving 0 to 5 elements.
            for (unsigned i = 0, n = random() % 6; i < n; ++i)
                text += (i ? "," : "") + randomDocument(random, depth + 1);
            return text + "]";
        }
        default: {
            std::string text = "{";
            // The size of the name pool is drawn per object: with 1 name every member repeats it,
            // with 60 many stay single.
            const unsigned names = 1 + random() % 60;
            for (unsigned i = 0, n = random() % 80; i < n; ++i) {
                // The inner parentheses make a std::string first; without them the expression
                // would add two character pointers and not compile.
                text += (i ? "," : "") + ("\"k" + std::to_string(random() % names) + "\":");
                text += randomDocument(random, depth + 1);
            }
            return text + "}";
        }
    }
}

TEST(JsonRecord, AgreesWithTheLibraryOnRandomDocuments) {
    // The fixed seed gives the same documents on each run with the same standard library, so a
    // failure can be repeated.
    std::mt19937 random(7);
    for (int i = 0; i < 300; ++i) {
        const std::string text = randomDocument(random, 0);
        auto j = ParseOrderedJson(text);
        ASSERT_TRUE(j.has_value()) << text << ": " << j.error().text();
        ASSERT_EQ(j->dump(), OrderedJson::parse(text).dump()) << text;
    }
}

// The members a walk over the checked text keeps are those of the parsed object:
// same names, same order, same values, in small objects and in indexed ones.
TEST(JsonRecord, CheckedMembersAreTheParsedObjects) {
    // In the second text the escaped and the plain é spell one name, as do the two q\" members.
    // Names must therefore be compared after unescaping, which leaves two members out of four.
    std::vector<std::string> cases = {
        R"({"b": 1, "a": [true, null, "x"], "b": {"c": {}}, "B": 2})",
        R"({"a\u00e9": 1, "aé": 2, "q\"": "x", "q\"": null})",
        "{}",
        objectWithRepeats(10),
        objectWithRepeats(64),
        objectWithRepeats(1000),
        "{\"outer\": " + objectWithRepeats(300) + ", \"outer\": " + objectWithRepeats(40) + "}",
    };
    std::mt19937 random(11);
    // A random document may also be an array or a scalar; only objects are kept, until there are
    // 200 cases.
    while (cases.size() < 200) {
        if (std::string text = randomDocument(random, 0); text.starts_with('{')) cases.push_back(text);
    }
    for (const std::string& text : cases) {
        // The check comes first because CheckedObjectMembers is meant for text that has passed it.
        ASSERT_TRUE(CheckJsonText(text).has_value()) << text;
        const OrderedJson parsed = OrderedJson::parse(text);
        const std::vector<JsonMember> members = CheckedObjectMembers(text);
        // The sizes must match before the loop, since members[i] is indexed by the position in the
        // parsed object.
        ASSERT_EQ(members.size(), parsed.size()) << text.substr(0, 80);
        size_t i = 0;
        for (const auto& [name, value] : parsed.items()) {
            EXPECT_EQ(members[i].name, name) << text.substr(0, 80);
            // A member's text is its JSON as written, with its own spacing and inner repeats, so
            // it is parsed and dumped before comparing.
            EXPECT_EQ(OrderedJson::parse(members[i].text).dump(), value.dump()) << name;
            ++i;
        }
    }
    // A checked text that is not an object has no members; this is an empty result, not an error.
    EXPECT_TRUE(CheckedObjectMembers("[1, 2]").empty());
    EXPECT_TRUE(CheckedObjectMembers("\"text\"").empty());
}

// A checked value text reads as its parsed value does, errors included.
TEST(JsonRecord, CheckedTextReadsAsItsParsedValue) {
    const std::string_view cases[] = {
        R"("plain")", R"("a\n\u00e9\ud83d\ude00")", "\"\"", "true", "false", "null", "0", "-1.5e3", "{}", "[1]",
        "{\"a\": 1}"};
    for (const std::string_view text : cases) {
        const OrderedJson parsed = OrderedJson::parse(text);
        // Both sides must succeed with equal values or fail with equal messages. The ASSERT leaves
        // only this lambda, so the remaining checks for the same text still run.
        const auto expectSame = [&](const auto& fromText, const auto& fromParsed) {
            ASSERT_EQ(fromText.has_value(), fromParsed.has_value()) << text;
            if (fromText) {
                EXPECT_EQ(*fromText, *fromParsed) << text;
            } else {
                EXPECT_EQ(fromText.error().text(), fromParsed.error().text()) << text;
            }
        };
        // Each text goes through both readers whatever its kind: "true" must be refused as a
        // string with the same words on both sides, and read as a bool on both.
        expectSame(CheckedJsonString(text, "the member"), JsonString(parsed, "the member"));
        expectSame(CheckedJsonBool(text, "the member"), JsonBool(parsed, "the member"));
        EXPECT_EQ(WrongJsonTextKind(text, "it", "a thing").text(), WrongJsonKind(parsed, "it", "a thing").text());
    }
}

TEST(JsonRecord, NothingStartsAtTheNestingLimit) {
    const auto nested = [](size_t depth, const std::string& inner) {
        return std::string(depth, '[') + inner + std::string(depth, ']');
    };
    // A value inside the innermost container counts as one more level. At kJsonMaxDepth an empty
    // array passes but one holding 1 does not, and an object at that level may not hold a member
    // value either.
    const std::pair<std::string, bool> cases[] = {
        {nested(kJsonMaxDepth, ""), true},      {nested(kJsonMaxDepth - 1, "1"), true},
        {nested(kJsonMaxDepth, "1"), false},    {nested(kJsonMaxDepth - 1, "{\"a\": 1}"), false},
        {nested(kJsonMaxDepth + 1, ""), false},
    };
    for (const auto& [text, accepted] : cases) {
        auto j = ParseOrderedJson(text);
        EXPECT_EQ(j.has_value(), accepted) << text.size();
        // The error exists only if the text was refused; a wrong acceptance has already been
        // reported by the line above.
        if (!accepted && !j) {
            EXPECT_EQ(j.error().text(), "json: exceeded max depth");
        }
    }
}

}  // namespace
}  // namespace ostrel
