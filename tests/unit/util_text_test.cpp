#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "util/text.hpp"

namespace ostrel {
namespace {

TEST(EditDistance, CountsSingleByteEdits) {
    struct Case {
        std::string_view a, b;
        size_t edits;
    };
    for (const auto& c : {Case{"", "", 0}, Case{"", "out", 3}, Case{"out", "outs", 1}, Case{"lin", "line", 1},
                          Case{"tpye", "type", 2}, Case{"kitten", "sitting", 3}, Case{"abc", "xyz", 3}}) {
        EXPECT_EQ(EditDistance(c.a, c.b), c.edits) << c.a << " -> " << c.b;
        EXPECT_EQ(EditDistance(c.b, c.a), c.edits) << c.b << " -> " << c.a;
    }
}

TEST(NearestName, SuggestsOnlyCloseNames) {
    constexpr std::array<std::string_view, 9> kConfig = {"command", "in",      "optional", "require",   "out",
                                                         "produce", "success", "failure",  "conditions"};
    constexpr std::array<std::string_view, 7> kSchema = {
        "description", "type", "isSensitive", "isDeprecated", "deprecationMessage", "renamedTo", "model"};
    struct Case {
        std::string_view name;
        std::span<const std::string_view> known;
        std::string_view expected;
    };
    for (const auto& c : {
             Case{"outs", kConfig, "out"},        // one edit
             Case{"OUTS", kConfig, "out"},        // case does not count
             Case{"comand", kConfig, "command"},  // a dropped letter
             Case{"sucess", kConfig, "success"},
             Case{"tpye", kSchema, "type"},                     // swapped letters: two edits
             Case{"desc", kSchema, "description"},              // a prefix of a known name
             Case{"isSensitiveValue", kSchema, "isSensitive"},  // a known name as prefix
             Case{"ot", kConfig, "out"},                        // one edit counts on a short name too
             Case{"xy", kConfig, ""},                           // two edits from "in": as many as its bytes
             Case{"environment", kConfig, ""},                  // nothing near
             Case{"description", kSchema, ""},                  // known already
             Case{"in", kConfig, ""},
         }) {
        EXPECT_EQ(NearestName(c.name, c.known), c.expected) << c.name;
    }
    EXPECT_EQ(DidYouMean("out"), " (did you mean 'out'?)");
    EXPECT_EQ(DidYouMean(""), "");
}

}  // namespace
}  // namespace ostrel
