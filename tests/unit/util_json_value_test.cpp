#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>

#include "util/json_record.hpp"
#include "util/json_value.hpp"

namespace ostrel {
namespace {

TEST(JsonValue, NumbersAreDoubles) {
    auto v = ParseJsonValue(R"({"i": 3, "big": 9007199254740993, "f": 1.5, "l": [1, "a", true, null], "o": {}})");
    ASSERT_TRUE(v.has_value()) << v.error().text();
    const auto& m = v->as<ValueMap>();
    EXPECT_EQ(m.at("i"), Value(3.0));
    EXPECT_EQ(m.at("big"), Value(9007199254740992.0));
    EXPECT_EQ(m.at("f"), Value(1.5));
    EXPECT_EQ(m.at("l"), Value(ValueList{Value(1.0), Value("a"), Value(true), Value()}));
    EXPECT_EQ(m.at("o"), Value(ValueMap{}));
}

TEST(JsonValue, MalformedTextFails) {
    for (const char* text : {"", "{", "[1,]", "{\"a\":1} x", "nul"}) {
        EXPECT_FALSE(ParseJsonValue(text).has_value()) << text;
    }
}

TEST(JsonValue, InvalidUtf8ReadsAsReplacement) {
    auto v = ParseJsonValue(
        "\"a\xff"
        "b\"");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->as<std::string>(),
              "a\xEF\xBF\xBD"
              "b");
}

TEST(JsonValue, NestingLimit) {
    const auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(ParseJsonValue(nested(kJsonMaxDepth)).has_value());
    for (size_t depth : {size_t{kJsonMaxDepth + 1}, size_t{200000}}) {
        auto v = ParseJsonValue(nested(depth));
        ASSERT_FALSE(v.has_value()) << depth;
        EXPECT_EQ(v.error().text(), "json: exceeded max depth");
    }
}

TEST(JsonRecord, MembersMatchIgnoringCaseLastWins) {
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
    for (size_t i = 0; i < members; ++i) {
        if (i > 0) text += ", ";
        text += "\"m" + std::to_string(i % (members / 2)) + "\": " + std::to_string(i);
    }
    return text + "}";
}

TEST(JsonRecord, ReadsAsTheLibraryReads) {
    // Of equal names the first position and the last value count; nothing else moves.
    const std::string cases[] = {
        R"({"b": 1, "a": [true, null, "x", 1.5, -2, 18446744073709551615], "b": {"c": {}}})",
        R"([{"k": 1, "k": 2, "K": 3}, [], {}, "", [[[]]]])",
        objectWithRepeats(10),
        objectWithRepeats(100),
        objectWithRepeats(1000),
        "{\"outer\": " + objectWithRepeats(300) + ", \"outer\": " + objectWithRepeats(40) + "}",
    };
    for (const std::string& text : cases) {
        auto j = ParseOrderedJson(text);
        ASSERT_TRUE(j.has_value()) << text.substr(0, 80) << ": " << j.error().text();
        EXPECT_EQ(j->dump(), OrderedJson::parse(text).dump()) << text.substr(0, 80);
    }
}

// A random document two levels deep: objects of up to 80 members named from a few
// names (so that names repeat, in small objects and in indexed ones), arrays and
// scalars.
std::string randomDocument(std::mt19937& random, int depth) {
    std::uniform_int_distribution<int> kind(0, depth >= 2 ? 3 : 5);
    switch (kind(random)) {
        case 0: return std::to_string(random() % 1000);
        case 1: return "\"s" + std::to_string(random() % 10) + "\"";
        case 2: return random() % 2 ? "true" : "null";
        case 3: return "-1.5e3";
        case 4: {
            std::string text = "[";
            for (unsigned i = 0, n = random() % 6; i < n; ++i)
                text += (i ? "," : "") + randomDocument(random, depth + 1);
            return text + "]";
        }
        default: {
            std::string text = "{";
            const unsigned names = 1 + random() % 60;
            for (unsigned i = 0, n = random() % 80; i < n; ++i) {
                text += (i ? "," : "") + ("\"k" + std::to_string(random() % names) + "\":");
                text += randomDocument(random, depth + 1);
            }
            return text + "}";
        }
    }
}

TEST(JsonRecord, AgreesWithTheLibraryOnRandomDocuments) {
    std::mt19937 random(7);
    for (int i = 0; i < 300; ++i) {
        const std::string text = randomDocument(random, 0);
        auto j = ParseOrderedJson(text);
        ASSERT_TRUE(j.has_value()) << text << ": " << j.error().text();
        ASSERT_EQ(j->dump(), OrderedJson::parse(text).dump()) << text;
    }
}

TEST(JsonRecord, NothingStartsAtTheNestingLimit) {
    const auto nested = [](size_t depth, const std::string& inner) {
        return std::string(depth, '[') + inner + std::string(depth, ']');
    };
    const std::pair<std::string, bool> cases[] = {
        {nested(kJsonMaxDepth, ""), true},      {nested(kJsonMaxDepth - 1, "1"), true},
        {nested(kJsonMaxDepth, "1"), false},    {nested(kJsonMaxDepth - 1, "{\"a\": 1}"), false},
        {nested(kJsonMaxDepth + 1, ""), false},
    };
    for (const auto& [text, accepted] : cases) {
        auto j = ParseOrderedJson(text);
        EXPECT_EQ(j.has_value(), accepted) << text.size();
        if (!accepted && !j) {
            EXPECT_EQ(j.error().text(), "json: exceeded max depth");
        }
    }
}

}  // namespace
}  // namespace ostrel
