/*
 * Tests SchemaManager, which holds custom types and the resource namespaces declared with them.
 * AddTypes has to come before an AddSchema that names a custom type; lookups then work on the
 * expanded form, where such a declaration is replaced by one entry per leaf field, such as
 * a.r.top.id. The tests feed managers with declarations from the Decl helper and compare exact
 * error texts or the schemas found. Two of them hold the overlap check against
 * ConflictMatchSegments and check that copied managers grow apart.
 */
#include <gtest/gtest.h>

#include "store/errors.hpp"
#include "store/namespace.hpp"
#include "store/namespace_segments.hpp"
#include "store/schema_manager.hpp"
#include "support/schemas.hpp"

namespace ostrel {
namespace {

using testing::Decl;

// The manager takes schemas as shared pointers to const records, so the tests wrap their
// declarations here.
SchemaPtr shared(Schema s) { return std::make_shared<const Schema>(std::move(s)); }

const CustomTypes kFinding = {
    {"finding", {{"id", Decl("string")}, {"severity", Decl("int")}}},
};

TEST(SchemaManager, AddTypesErrors) {
    struct Case {
        CustomTypes types;
        std::string error;
    };
    // The last row closes its circle with "AA": type names are followed without regard to case,
    // and the message gives them in lower case.
    const std::vector<Case> cases = {
        {{{"", {}}}, "custom type name is empty"},
        {{{"int", {}}}, "can't define primitive type as custom type int"},
        {{{"a", {}}}, "typename contains special characters"},
        {{{"finding", {{" ", Decl("int")}}}}, "custom type \"finding\" has field with empty name"},
        {{{"finding", {{"self", Decl("finding")}}}},
         "the type 'finding' is not supported for field 'self', under the custom type 'finding'"},
        {{{"finding", {{"x", Decl("[][]int")}}}},
         "the type '[][]int' is not supported for field 'x', under the custom type 'finding'"},
        {{{"finding", {{"x", Decl("findng")}}}},
         "the type 'findng' is not supported for field 'x', under the custom type 'finding'"},
        {{{"aa", {{"b", Decl("bb")}}}, {"bb", {{"c", Decl("cc")}}}, {"cc", {{"a", Decl("AA")}}}},
         "the custom types aa -> bb -> cc -> aa hold each other without an array in between, so they cannot be "
         "expanded"},
    };
    for (const auto& c : cases) {
        SchemaManager m;
        // The manager starts with a type in it, so the comparison after the failure has something
        // to lose. The rows that define "finding" again would show a half-applied change there.
        ASSERT_TRUE(m.AddTypes(kFinding).has_value());
        auto r = m.AddTypes(c.types);
        ASSERT_FALSE(r.has_value()) << c.error;
        EXPECT_EQ(r.error().text(), c.error);
        EXPECT_EQ(m.Types(), kFinding) << "a failed AddTypes must leave the types as they were";
    }
}

TEST(SchemaManager, TypesHoldingEachOtherThroughArraysAreAccepted) {
    SchemaManager m;
    const CustomTypes types = {
        {"tree", {{"children", Decl("[]tree")}, {"leaf", Decl("leaf")}}},
        {"leaf", {{"parent", Decl("[]tree")}, {"v", Decl("int")}}},
    };
    // tree holds leaf directly, but tree itself is held only through arrays. Expansion stops at an
    // array, so it ends: a.t gives a.t.children, a.t.leaf.parent and a.t.leaf.v.
    ASSERT_TRUE(m.AddTypes(types).has_value());
    ASSERT_TRUE(m.AddSchema("a.t", shared(Decl("tree"))).has_value());
    EXPECT_TRUE(m.GetExpandedSchemaByNamespace("a.t.children").has_value());
    EXPECT_TRUE(m.GetExpandedSchemaByNamespace("a.t.leaf.parent").has_value());
}

TEST(SchemaManager, TypesThatExpandWithoutBoundAreRejected) {
    // t0 holds two t1, each holding two t2, ...: 2^levels leaves.
    const auto doubling = [](int levels) {
        CustomTypes types;
        for (int i = 0; i < levels; ++i) {
            const std::string next = i + 1 == levels ? "int" : "t" + std::to_string(i + 1);
            types["t" + std::to_string(i)] = {{"a", Decl(next)}, {"b", Decl(next)}};
        }
        return types;
    };
    // 12 levels give 2^12 = 4096 leaves, exactly the limit, and pass; 13 give 8192. With 64 levels
    // there are 2^64 leaves, which a 64-bit count would wrap to 0 and which could not be built one
    // by one, so the check has to stop early.
    EXPECT_TRUE(SchemaManager().AddTypes(doubling(12)).has_value());
    for (int levels : {13, 64}) {
        auto r = SchemaManager().AddTypes(doubling(levels));
        ASSERT_FALSE(r.has_value()) << levels;
        EXPECT_EQ(r.error().text(), "the custom type 't0' expands into more than 4096 fields");
    }
}

TEST(SchemaManager, ExpansionAndSensitivity) {
    SchemaManager m;
    ASSERT_TRUE(m.AddTypes({
                               {"finding", {{"id", Decl("String")}, {"secret", Decl("string", true)}}},
                               {"report", {{"top", Decl("finding")}, {"all", Decl("[]finding")}}},
                           })
                    .has_value());
    ASSERT_TRUE(m.AddSchema("a.r", shared(Decl("report"))).has_value());
    ASSERT_TRUE(m.AddSchema("b.r", shared(Decl("report", true))).has_value());
    // A leaf is sensitive when its own field is, or when the declaration above it is, as with b.r.
    // An array of a custom type stays one leaf, and a.r.all is not marked although finding has a
    // sensitive field.
    struct Case {
        const char* ns;
        const char* type;
        bool sensitive;
    };
    // clang-format off
    const Case cases[] = {
        {"a.r.top.id", "string", false},    {"a.r.top.secret", "string", true}, {"a.r.all", "[]finding", false},
        {"b.r.top.id", "string", true},     {"b.r.all", "[]finding", true},
    };
    // clang-format on
    for (const auto& c : cases) {
        auto s = m.GetExpandedSchemaByNamespace(c.ns);
        ASSERT_TRUE(s.has_value()) << c.ns << ": " << s.error().text();
        EXPECT_EQ((*s)->Type, c.type) << c.ns;
        EXPECT_EQ((*s)->IsSensitive, c.sensitive) << c.ns;
        // The declared namespaces are three characters long, so the first three of the name asked
        // for are its declaration, "a.r" or "b.r".
        EXPECT_EQ((*s)->OriginName(), std::string(c.ns).substr(0, 3));
    }
    // a.r.top is an object between the declaration and its leaves, and expansion leaves no entry
    // for it.
    auto object = m.GetExpandedSchemaByNamespace("a.r.top");
    ASSERT_FALSE(object.has_value());
    EXPECT_TRUE(is(object.error(), ErrResourceNotFound()));
    EXPECT_EQ(object.error().text(), "resource not found: schema not found for namespace a.r.top");
}

TEST(SchemaManager, AddSchemaDuplicatesAndConflicts) {
    SchemaManager m;
    ASSERT_TRUE(m.AddSchema("a.b", shared(Decl("int", false, "d"))).has_value());
    // Only the deprecation differs, and that is not among the compared attributes, which are type,
    // description and sensitivity.
    Schema deprecated = Decl("int", false, "d");
    deprecated.IsDeprecated = true;
    EXPECT_TRUE(m.AddSchema("a.b", shared(deprecated)).has_value());
    EXPECT_FALSE(m.Origin().at("a.b")->IsDeprecated) << "an equal re-declaration keeps the held record";

    auto dup = m.AddSchema("a.b", shared(Decl("string", false, "d")));
    ASSERT_FALSE(dup.has_value());
    EXPECT_TRUE(is(dup.error(), ErrSchemaIsDuplicated()));
    EXPECT_EQ(dup.error().text(),
              "schema is duplicated: the resource namespace 'a.b' has different type/description/isSensitive "
              "attribute value from the original, cannot set it");

    // Each name meets a.b in another way: an underscore reads as a dot, case does not count, a.b.c
    // lies below it, and the wildcard in a.* covers b.
    for (const char* clash : {"a_b", "A.B", "a.b.c", "a.*"}) {
        auto r = m.AddSchema(clash, shared(Decl("int")));
        ASSERT_FALSE(r.has_value()) << clash;
        EXPECT_EQ(r.error().text(), std::string("the resource namespace '") + clash +
                                        "' has a conflict/collision with existing resource namespace 'a.b', cannot "
                                        "initialize it");
    }
    // This pattern covers a.b.c but not a.b itself, and is let in. The size of 2 shows that the
    // refused names left nothing behind.
    EXPECT_TRUE(m.AddSchema("a.*.c", shared(Decl("int"))).has_value());
    EXPECT_EQ(m.Origin().size(), 2u);

    auto missing = m.AddSchema("x.y", shared(Decl("nosuch")));
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(is(missing.error(), ErrTypeIsNotFound()));
    EXPECT_EQ(missing.error().text(), "type is not found: x.y has type nosuch");
}

// The overlap check looks plain keys up by text; whatever is declared first, it
// must refuse exactly the pairs that the segment rule calls overlapping.
TEST(SchemaManager, OverlapCheckAgreesWithTheSegmentRule) {
    const std::vector<std::string> names = {"a",   "a.b", "A.B", "a.b.c",   "a.*", "a.*.c", "*",
                                            "*.b", "a.c", "b.b", "a.B.c.d", "*.*", "a.b.*", "x"};
    // Both orders of a pair are tried, since the first name is already held and the second is
    // checked against it. The 14 names give 196 pairs, each with a fresh manager.
    for (const auto& first : names) {
        for (const auto& second : names) {
            SchemaManager m;
            ASSERT_TRUE(m.AddSchema(first, shared(Decl("int"))).has_value()) << first;
            // The second schema has another type, so declaring the very same name again must be
            // refused too; with equal attributes it would pass as a re-declaration.
            const bool overlap = first == second || ConflictMatchSegments(SplitSegments(CleanNamespace(first)),
                                                                          SplitSegments(CleanNamespace(second)));
            auto r = m.AddSchema(second, shared(Decl("string")));
            EXPECT_EQ(!r.has_value(), overlap) << first << " then " << second;
        }
    }
}

// Copies share their declarations until one declares more: neither then sees the
// other's, and each still refuses what overlaps its own.
TEST(SchemaManager, CopiesDeclareApart) {
    SchemaManager original;
    ASSERT_TRUE(original.AddSchema("a.b", shared(Decl("int"))).has_value());
    SchemaManager copy = original;
    EXPECT_EQ(copy.Version(), original.Version()) << "the same declarations";

    ASSERT_TRUE(copy.AddSchema("c.d", shared(Decl("string"))).has_value());
    ASSERT_TRUE(original.AddSchema("e.f", shared(Decl("bool"))).has_value());
    // Both have made exactly one change since the copy, so a plain count of changes in each
    // manager would give equal versions here.
    EXPECT_NE(copy.Version(), original.Version());
    EXPECT_EQ(copy.Origin().size(), 2u);
    EXPECT_TRUE(copy.Origin().contains("c.d"));
    EXPECT_FALSE(copy.Origin().contains("e.f"));
    EXPECT_EQ(original.Origin().size(), 2u);
    EXPECT_FALSE(original.Origin().contains("c.d"));
    EXPECT_FALSE(original.GetExpandedSchemaByNamespace("c.d").has_value());
    EXPECT_TRUE(copy.GetExpandedSchemaByNamespace("c.d").has_value());
    // The overlap check of each one knows its own declarations only.
    EXPECT_FALSE(copy.AddSchema("c.d.x", shared(Decl("int"))).has_value());
    // c.d belongs to the copy alone, so c.d.x is free here, while the original's own a.b still
    // blocks a.b.x.
    EXPECT_TRUE(original.AddSchema("c.d.x", shared(Decl("int"))).has_value());
    EXPECT_FALSE(original.AddSchema("a.b.x", shared(Decl("int"))).has_value());

    SchemaManager assigned;
    assigned = copy;
    ASSERT_TRUE(assigned.AddTypes({{"pair", {{"k", Decl("string")}}}}).has_value());
    EXPECT_NE(assigned.Version(), copy.Version()) << "a new type is a change too";
    EXPECT_TRUE(copy.Types().empty());
    SchemaManager moved = std::move(assigned);
    EXPECT_TRUE(moved.Types().contains("pair"));
    EXPECT_EQ(moved.Origin().size(), 2u);
}

TEST(SchemaManager, LookupAndListing) {
    SchemaManager m;
    ASSERT_TRUE(m.AddSchema("ostrel.config.*.errors", shared(Decl("[]string"))).has_value());
    ASSERT_TRUE(m.AddSchema("ostrel.break", shared(Decl("bool"))).has_value());
    ASSERT_TRUE(m.AddSchema("x.*.y", shared(Decl("int"))).has_value());
    // Leaves of one declaration are not checked against each other.
    ASSERT_TRUE(m.AddTypes({{"person", {{"first_name", Decl("string")}, {"first.name", Decl("string")}}}}).has_value());
    ASSERT_TRUE(m.AddSchema("p.who", shared(Decl("person"))).has_value());

    // The name asked for is concrete where the declaration has a wildcard; OriginName gives back
    // the declared pattern.
    auto tool = m.GetExpandedSchemaByNamespace("ostrel.config.tool.errors");
    ASSERT_TRUE(tool.has_value());
    EXPECT_EQ((*tool)->OriginName(), "ostrel.config.*.errors");
    EXPECT_TRUE(m.GetExpandedSchemaByNamespace("Ostrel.Break").has_value());

    // first_name and first.name read as the same namespace, so the lookup finds two leaves. The
    // message names the declaration of each, which is p.who both times.
    auto both = m.GetExpandedSchemaByNamespace("p.who.first.name");
    ASSERT_FALSE(both.has_value());
    EXPECT_TRUE(is(both.error(), ErrSchemaMayHaveConflict()));
    EXPECT_EQ(both.error().text(),
              "schema may have conflict: found multiple schemas for namespace p.who.first.name: p.who, p.who");

    // A wildcard stands for one segment: ostrel.* finds ostrel.break but not the four segments of
    // ostrel.config.*.errors.
    EXPECT_EQ(m.MatchExpandedSchemas("ostrel.*").size(), 1u);
    EXPECT_EQ(m.MatchExpandedSchemas("ostrel.config.mytool.errors").size(), 1u);
    EXPECT_EQ(m.MatchExpandedSchemas("x.*.*").size(), 1u);
    EXPECT_EQ(m.MatchExpandedSchemas("p.who.*.name").size(), 2u);
    EXPECT_TRUE(m.MatchExpandedSchemas("nothing.here").empty());
}

}  // namespace
}  // namespace ostrel
