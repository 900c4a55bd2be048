/*
 * Pins down how resource namespaces and type names are normalised, matched and validated, mostly
 * by tables of inputs and expected results. Raw names go to the cleaning, splitting and matching
 * functions; the declaration test then passes a cleaned name together with its raw form to
 * ValidateResource, which also needs the custom types. Errors are compared as complete texts, so
 * rewording a message in the store breaks these tests.
 */
#include <gtest/gtest.h>

#include "store/namespace.hpp"
#include "store/storage.hpp"
#include "store/type_names.hpp"
#include "support/schemas.hpp"

namespace ostrel {
namespace {

using testing::Decl;

// Cleaning trims the ends and turns '_' into '.', but keeps a space inside a name. NextKey cuts at
// the first dot. CountNamespaceSegments counts delimiters rather than words: " a_b.c " cleans to
// a.b.c and gives 2, and "a" gives 0.
TEST(Namespace, CleanAndSplit) {
    EXPECT_EQ(CleanNamespace("  ostrel_break \t"), "ostrel.break");
    EXPECT_EQ(CleanNamespace("a b_c"), "a b.c");
    EXPECT_EQ(NextKey("a.b.c"), (std::pair<std::string, std::string>{"a", "b.c"}));
    EXPECT_EQ(NextKey("a"), (std::pair<std::string, std::string>{"a", ""}));
    EXPECT_EQ(CountNamespaceSegments(" a_b.c "), 2);
    EXPECT_EQ(CountNamespaceSegments("a"), 0);
}

// The three rules side by side on the same pairs: (name or a, pattern or b).
TEST(Namespace, ThreeMatchingRules) {
    struct Case {
        const char* a;
        const char* b;
        bool wildcard;  // WildcardMatched(a, b): wildcards in b only
        bool exactly;   // SchemaNameExactlyMatch(a, b): wildcards on either side
        bool conflict;  // ExpandedSchemaConflictMatch(a, b): overlapping declarations
    };
    // A name that is a leading part of the other, as a.b of a.b.c, fails both matching rules yet
    // conflicts, while a.b and a.*.c do not conflict. Swapping a.x and a.* changes only the first
    // column; so do the outer spaces of " a.b ", which the two other rules ignore.
    const Case cases[] = {
        {"a.b", "a.b", true, true, true},
        {"a.b", "A.B", true, true, true},
        {"a.b", "a_b", true, true, true},
        {"a.b", "a.c", false, false, false},
        {"a.x", "a.*", true, true, true},
        {"a.*", "a.x", false, true, true},
        {"a.b", "a.b.c", false, false, true},
        {"a.*", "a.b.c", false, false, true},
        {"a.b", "a.*.c", false, false, false},
        {"a.*.c", "a.b.*", false, true, true},
        {"ostrel.config.tool.errors", "ostrel.config.*.errors", true, true, true},
        {"a..b", "a.*.b", true, true, true},
        {" a.b ", "a.b", false, true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WildcardMatched(c.a, c.b), c.wildcard) << c.a << " / " << c.b;
        EXPECT_EQ(SchemaNameExactlyMatch(c.a, c.b), c.exactly) << c.a << " / " << c.b;
        EXPECT_EQ(ExpandedSchemaConflictMatch(c.a, c.b), c.conflict) << c.a << " / " << c.b;
    }
}

TEST(Namespace, DeclarationValidation) {
    const Schema str = Decl("string");
    // Quotes the name as the caller wrote it: a_b_ is checked in its cleaned form, but the message
    // shows a_b_.
    const auto invalid = [](const std::string& ns) {
        return "invalid resource namespace '" + ns +
               "', delimiters '.' or '_' are not allowed at start or end and only single delimiter is allowed "
               "between a word/character";
    };
    struct Case {
        std::string ns;
        Schema schema;
        std::string error;  // empty: accepted
    };
    // Lengths are tested on both sides of the limit: "a." plus 1022 letters is exactly 1024 and
    // passes, one more letter fails. A wildcard must fill a whole segment and cannot come first,
    // so a.* passes while a.*x and *.a are refused.
    const std::vector<Case> cases = {
        {"a.b", str, ""},
        {"a.*", str, ""},
        {"a.b.*.c", str, ""},
        {"break", str,
         "a resource namespace cannot be a single word/character as 'break', it must contain a minimum "
         "of 2 words/characters with '.' or '_' delimiter"},
        {"", str,
         "a resource namespace cannot be a single word/character as '', it must contain a minimum of 2 "
         "words/characters with '.' or '_' delimiter"},
        {"a..b", str, invalid("a..b")},
        {".a.b", str, invalid(".a.b")},
        {"a.b.", str, invalid("a.b.")},
        {"a_b_", str, invalid("a_b_")},
        {"a.1b", str, invalid("a.1b")},
        {"a.b-c", str, invalid("a.b-c")},
        {"*.a", str, invalid("*.a")},
        {"a.*x", str, invalid("a.*x")},
        {"a." + std::string(1022, 'b'), str, ""},
        {"a." + std::string(1023, 'b'), str, "maximum limit of resource namespace is limited to 1024 characters"},
        {"a.b", Decl("int", false, std::string(2048, 'd')), ""},
        {"a.b", Decl("int", false, std::string(2049, 'd')),
         "maximum limit of resource description is limited to 2048 characters"},
        {"a.b", Decl("Int"), ""},
        {"a.b", Decl("[]finding"), ""},
        {"a.b", Decl("[][]int"), "the type '[][]int' is not defined/supported"},
        {"a.b", Decl("findng"), "the type 'findng' is not defined/supported"},
    };
    // With finding as the one custom type, []finding resolves and findng does not. "Int" passes in
    // this test, although IsDefinedType refuses that spelling when called directly.
    const CustomTypes types = {{"finding", {{"id", Decl("string")}}}};
    for (const auto& c : cases) {
        auto r = ValidateResource(CleanNamespace(c.ns), c.ns, c.schema, types);
        if (c.error.empty()) {
            EXPECT_TRUE(r.has_value()) << c.ns << ": " << r.error().text();
        } else {
            ASSERT_FALSE(r.has_value()) << c.ns;
            EXPECT_EQ(r.error().text(), c.error);
        }
    }
}

TEST(TypeNames, ValidTypeNameAndDefinedTypes) {
    for (const char* ok : {"finding", " Finding ", "f1", "a_b"}) EXPECT_TRUE(ValidTypeName(ok).has_value()) << ok;
    for (const char* bad : {"a", "1a", "_a", "a-b", "[]a", ""}) {
        auto r = ValidTypeName(bad);
        ASSERT_FALSE(r.has_value()) << bad;
        EXPECT_EQ(r.error().text(), "typename contains special characters");
    }
    // IsDefinedType compares case exactly, whereas GetTypeFromTypes ignores case, outer spaces and
    // the [] prefix, so " []Finding" still finds the finding entry. An unknown name yields a null
    // pointer.
    const CustomTypes types = {{"finding", {}}};
    EXPECT_TRUE(IsDefinedType("[]int", types));
    EXPECT_TRUE(IsDefinedType("finding", types));
    EXPECT_TRUE(IsDefinedType("[]finding", types));
    EXPECT_FALSE(IsDefinedType("[][]int", types));
    EXPECT_FALSE(IsDefinedType("Int", types));
    EXPECT_NE(GetTypeFromTypes(types, " []Finding"), nullptr);
    EXPECT_EQ(GetTypeFromTypes(types, "other"), nullptr);
}

}  // namespace
}  // namespace ostrel
