/*
 * Exercises the storage that declares typed resources, takes values from JSON data sections or
 * direct sets, and gives them back by namespace. A typical case starts from a fresh storage
 * holding the internal declarations, declares custom types first and then the schemas that name
 * them, supplies values, and checks what comes back or the exact error text. The order matters,
 * because a schema whose type is not yet known is refused. Later cases derive further storages
 * from one origin and check which declarations and values they share with it. The last ones cover
 * lookups by name or pattern and the special values computed from a run and an adapter.
 */
#include <gtest/gtest.h>

#include "store/adapters.hpp"
#include "store/data_section.hpp"
#include "store/errors.hpp"
#include "store/namespace.hpp"
#include "store/storage.hpp"
#include "store/storage_schema.hpp"
#include "support/schemas.hpp"

namespace ostrel {
namespace {

using testing::Decl;

// Uses EXPECT rather than ASSERT because a fatal gtest assertion returns without a value, so it
// cannot stand in a function that returns a Storage. The storage is moved out of the result, which
// leaves the caller as its sole owner.
Storage new_storage(ValueReading reading = ValueReading::Plain) {
    auto s = Storage::NewStorage(reading);
    EXPECT_TRUE(s.has_value());
    return std::move(*s);
}

TEST(Storage, NewStorageHoldsTheInternalDeclarations) {
    Storage s = new_storage();
    // The declaration limit test below builds on this count of 6: its boundary is 2048 minus
    // these.
    EXPECT_EQ(s.DynamicResourcesCount(), 6);
    EXPECT_EQ(s.Schema(), InternalSchemas());
    auto unset = s.Get("ostrel.break");
    ASSERT_FALSE(unset.has_value());
    EXPECT_EQ(unset.error().text(), "resource not initialized: ostrel.break");
    // A declared resource without a value and a name that was never declared fail with different
    // errors. The special names, such as this one, are not part of the internal declarations and
    // have to be added separately.
    auto special = s.Get("ostrel.os.type");
    ASSERT_FALSE(special.has_value());
    EXPECT_TRUE(is(special.error(), ErrResourceNotFound()));
    EXPECT_TRUE(s.Set("ostrel.break", Value()).value().empty()) << "a null is dropped";
}

TEST(Storage, DataSectionSpellingsReachTheSameResource) {
    // Dotted, nested and underscored keys all lead to ostrel.break. The third form also carries
    // the text "true", which has to arrive as the boolean true because the resource's declared
    // type decides how the value is read.
    for (const char* data :
         {R"({"ostrel.break": true})", R"({"ostrel": {"break": true}})", R"({"ostrel_break": "true"})"}) {
        Storage s = new_storage();
        ASSERT_TRUE(s.UnmarshalJSON(data).has_value()) << data;
        EXPECT_EQ(s.Get("ostrel.break").value(), Value(true)) << data;
    }
}

TEST(Storage, DataSectionFlattening) {
    // Nested objects become dotted keys, so c ends up as a.b.c. The empty object yields no pair at
    // all, while the null is kept as a.n. A list counts as a leaf: the object inside it keeps its
    // own shape and is not flattened. The key a_b passes through unchanged, so flattening does not
    // turn underscores into dots.
    auto pairs = LoadNamespaceValuePairsFromJson(
        R"({"a": {"b": {"c": 1}, "empty": {}, "list": [{"x": 1}], "n": null}, "a_b": "s"})");
    ASSERT_TRUE(pairs.has_value());
    EXPECT_EQ(*pairs, (ValueMap{{"a.b.c", Value(int64_t{1})},
                                {"a.list", Value(ValueList{Value(ValueMap{{"x", Value(int64_t{1})}})})},
                                {"a.n", Value()},
                                {"a_b", Value("s")}}));
    // Only an object can supply namespaces, so an array at the top level is an error even when it
    // is empty.
    EXPECT_FALSE(LoadNamespaceValuePairsFromJson("[]").has_value());
}

TEST(Storage, DataSectionReadingRules) {
    Storage s = new_storage();
    const SchemaMap schemas = {{"scan.count", Decl("int")}, {"scan.tags", Decl("[]string")}};
    ASSERT_TRUE(s.ValidateAndInitializeSchema(schemas).has_value());

    // Names without a declaration, here scan.unknown and other.ns, are skipped without failing the
    // whole section, and so is the null for scan.tags. The number 3.0 has no fraction and is read
    // as the integer 3.
    ASSERT_TRUE(
        s.UnmarshalJSON(R"({"scan": {"count": 3.0, "unknown": 1}, "other.ns": "x", "scan.tags": null})").has_value());
    EXPECT_EQ(s.Get("scan.count").value(), Value(int64_t{3}));
    // 9007199254740993 is 2^53 + 1, the first positive integer a double cannot hold. If the reader
    // went through a double, the result would be 9007199254740992.
    ASSERT_TRUE(s.UnmarshalJSON(R"({"scan.count": 9007199254740993})").has_value());
    EXPECT_EQ(s.Get("scan.count").value(), Value(int64_t{9007199254740993})) << "integers stay exact";

    auto bad = s.UnmarshalJSON(R"({"scan.count": "many"})");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().text(),
              "the type of the supplied value 'string' do not match with the type 'int' associated with the resource "
              "'scan.count'");
    EXPECT_FALSE(s.UnmarshalJSON("[1]").has_value());
    EXPECT_FALSE(s.UnmarshalJSON("{").has_value());
}

TEST(Storage, ExtendedReaderSplitsTextsForLists) {
    const SchemaMap schemas = {{"scan.tags", Decl("[]string")}, {"scan.ids", Decl("[]int")}};
    // Same declarations, two readings: the plain one refuses a text where a list is declared, the
    // extended one splits the text at commas.
    Storage plain = new_storage(ValueReading::Plain);
    ASSERT_TRUE(plain.ValidateAndInitializeSchema(schemas).has_value());
    EXPECT_FALSE(plain.UnmarshalJSON(R"({"scan.tags": "a, b"})").has_value());

    Storage extended = new_storage(ValueReading::Extended);
    ASSERT_TRUE(extended.ValidateAndInitializeSchema(schemas).has_value());
    // Blanks around string items are dropped, so "a, b" gives a and b. Integer items are parsed as
    // they stand, which is why this text is written "1,2" without a blank.
    ASSERT_TRUE(extended.UnmarshalJSON(R"({"scan": {"tags": "a, b", "ids": "1,2"}})").has_value());
    EXPECT_EQ(extended.Get("scan.tags").value(), Value(std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(extended.Get("scan.ids").value(), Value(std::vector<int64_t>{1, 2}));
    // With a blank after the comma the second item is " 2", which does not parse as an integer.
    // The error names the key as the data spelled it, scan_ids, and not the dotted namespace.
    auto bad = extended.UnmarshalJSON(R"({"scan_ids": "1, 2"})");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().text(), "scan_ids is not a []int .Error strconv.ParseInt: parsing \" 2\": invalid syntax");
}

TEST(Storage, ReservedAndConflictingDeclarations) {
    struct Case {
        SchemaMap schemas;
        std::string error;
    };
    // Reserved names are matched without regard to case, yet the message repeats the caller's
    // spelling, as Ostrel.Diagnostics shows. A wildcard declaration also claims the names it
    // covers: ostrel.config.*.errors takes in ostrel.config.mytool.errors, which is reported as a
    // conflict rather than as internal use. An unknown type and a malformed type name give
    // separate errors.
    const std::vector<Case> cases = {
        {{{"ostrel.break", Decl("bool")}},
         "the resource namespace 'ostrel.break' is already being used internally, please use a different resource "
         "namespace"},
        {{{"Ostrel.Diagnostics", Decl("bool")}},
         "the resource namespace 'Ostrel.Diagnostics' is already being used internally, please use a different "
         "resource namespace"},
        {{{"ostrel.config.mytool.errors", Decl("[]string")}},
         "the resource namespace 'ostrel.config.mytool.errors' has a conflict/collision with existing resource "
         "namespace 'ostrel.config.*.errors', cannot initialize it"},
        {{{"a.b", Decl("nosuch")}}, "the type 'nosuch' is not defined/supported"},
        {{{"a.b", Decl("[]x-y")}}, "typename contains special characters"},
    };
    for (const auto& c : cases) {
        Storage s = new_storage();
        auto r = s.ValidateAndInitializeSchema(c.schemas);
        ASSERT_FALSE(r.has_value()) << c.error;
        EXPECT_EQ(r.error().text(), c.error);
        // The same declarations as a file lists them.
        auto listed = new_storage().ValidateAndInitializeSchemaList(SchemaList(c.schemas.begin(), c.schemas.end()));
        ASSERT_FALSE(listed.has_value()) << c.error;
        EXPECT_EQ(listed.error().text(), c.error);
    }
}

TEST(Storage, BuiltInDeclarationsOfAWrittenStateReadBack) {
    // A store's declarations include the internal ones; a state written from it
    // declares them again, exactly as built in, beside its own.
    Storage written = new_storage();
    ASSERT_TRUE(written.ValidateAndInitializeSchema({{"ci.upload.token", Decl("string", true)}}).has_value());
    Storage next = new_storage();
    ASSERT_TRUE(next.ValidateAndInitializeSchema(written.Schema()).has_value());
    // Both storages end with 7 declarations, the 6 internal ones plus ci.upload.token. The
    // repeated internal ones are accepted but not counted a second time.
    EXPECT_EQ(next.Schema(), written.Schema());
    EXPECT_EQ(next.DynamicResourcesCount(), written.DynamicResourcesCount());

    // Any difference in type, description or sensitivity is a declaration of its own.
    const Schema builtIn = InternalSchemas().at("ostrel.break");
    // The cases vary one field at a time and take the others from the built-in declaration, so a
    // comparison that left out a field would let one of them through.
    const std::vector<std::pair<std::string, Schema>> changed = {
        {"type", Schema{.Description = builtIn.Description, .Type = "string"}},
        {"description", Schema{.Description = "mine", .Type = builtIn.Type}},
        {"sensitivity", Schema{.Description = builtIn.Description, .Type = builtIn.Type, .IsSensitive = true}},
    };
    for (const auto& [what, schema] : changed) {
        auto r = new_storage().ValidateAndInitializeSchema({{"ostrel.break", schema}});
        ASSERT_FALSE(r.has_value()) << what;
        EXPECT_EQ(r.error().text(),
                  "the resource namespace 'ostrel.break' is already being used internally, please use a different "
                  "resource namespace")
            << what;
    }
}

// The 6 internal declarations count towards the limit: 2042 + 6 = 2048 is accepted, while 2043 + 6
// = 2049 is refused.
TEST(Storage, DeclarationLimitBoundary) {
    const auto declarations = [](int n) {
        SchemaMap m;
        for (int i = 0; i < n; ++i) m.emplace("gen.r" + std::to_string(i), Decl("int"));
        return m;
    };
    Storage ok = new_storage();
    ASSERT_TRUE(ok.ValidateAndInitializeSchema(declarations(2042)).has_value());
    EXPECT_EQ(ok.DynamicResourcesCount(), 2048);

    Storage over = new_storage();
    auto r = over.ValidateAndInitializeSchema(declarations(2043));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "limit error: the maximum number of dynamic resources allowed is 2048");
    // The refused batch leaves nothing behind. The count is back at the 6 internal declarations,
    // not at some partly filled state.
    EXPECT_EQ(over.DynamicResourcesCount(), 6);

    // As a file lists them, in no order, with the built-in declarations a written
    // state repeats (those are no declarations of its own): the same boundary.
    const auto listed = [&](int n) {
        // Builds the entries in reverse key order and puts the internal declarations in the
        // middle, so neither sorting nor position can be relied on. If the repeated ones were
        // counted again, 2042 entries would come to 2054 and wrongly hit the limit.
        const SchemaMap m = declarations(n);
        SchemaList list(m.rbegin(), m.rend());
        // The two InternalSchemas() calls must refer to one and the same map, since an iterator
        // pair is only valid within a single container.
        list.insert(list.begin() + n / 2, InternalSchemas().begin(), InternalSchemas().end());
        return list;
    };
    Storage okListed = new_storage();
    ASSERT_TRUE(okListed.ValidateAndInitializeSchemaList(listed(2042)).has_value());
    EXPECT_EQ(okListed.Schema(), ok.Schema());
    EXPECT_EQ(okListed.DynamicResourcesCount(), 2048);
    Storage overListed = new_storage();
    auto listedOver = overListed.ValidateAndInitializeSchemaList(listed(2043));
    ASSERT_FALSE(listedOver.has_value());
    EXPECT_EQ(listedOver.error().text(), "limit error: the maximum number of dynamic resources allowed is 2048");
    EXPECT_EQ(overListed.DynamicResourcesCount(), 6);
}

TEST(Storage, CustomTypesFromAStateFile) {
    struct Case {
        CustomTypes types;
        std::string error;
    };
    // Type names are trimmed and lowercased before they are checked: the blank name counts as
    // empty, and Bool clashes with the primitive bool. A type may hold neither itself nor an
    // undeclared type as a direct field. The last case needs the whole batch, because left and
    // right are each known and only following the chain left -> right -> left reveals the endless
    // expansion.
    const std::vector<Case> cases = {
        {{{" ", {}}}, "custom type name is empty"},
        {{{"Bool", {}}}, "can't define primitive type as custom type bool"},
        {{{"x", {}}}, "typename contains special characters"},
        {{{"finding", {{"", Decl("int")}}}}, "custom type param name is empty"},
        {{{"finding", {{"f", Decl("finding")}}}},
         "the type 'finding' is not supported for field 'f', under the custom type 'finding'"},
        {{{"finding", {{"f", Decl("elsewhere")}}}},
         "the type 'elsewhere' is not supported for field 'f', under the custom type 'finding'"},
        {{{"left", {{"r", Decl("right")}}}, {"right", {{"l", Decl("left")}}}},
         "the custom types left -> right -> left hold each other without an array in between, so they cannot be "
         "expanded"},
    };
    for (const auto& c : cases) {
        Storage s = new_storage();
        auto r = s.ValidateAndInitializeType(c.types);
        ASSERT_FALSE(r.has_value()) << c.error;
        EXPECT_EQ(r.error().text(), c.error);
    }
    Storage s = new_storage();
    // The self-reference that was refused above is allowed through an array, as in more. The type
    // is declared as Finding but kept as finding, and the schema below still finds it when it
    // writes []Finding. The value set afterwards leaves out the field more, which is accepted.
    ASSERT_TRUE(
        s.ValidateAndInitializeType({{"Finding", {{"id", Decl("string")}, {"more", Decl("[]finding")}}}}).has_value());
    EXPECT_TRUE(s.GetTypes().contains("finding"));
    ASSERT_TRUE(s.ValidateAndInitializeSchema({{"scan.findings", Decl("[]Finding")}}).has_value());
    ASSERT_TRUE(s.Set("scan.findings", Value(ValueList{Value(ValueMap{{"id", Value("1")}})})).has_value());
}

TEST(Storage, RefusedTypesAreNotKept) {
    Storage s = new_storage();
    ASSERT_TRUE(s.ValidateAndInitializeType({{"finding", {{"id", Decl("string")}}}}).has_value());
    const CustomTypes before = s.GetTypes();
    // Both types are individually well formed and fail only together as a cycle, so this catches
    // an implementation that stores types before the check over the whole batch has passed.
    EXPECT_FALSE(
        s.ValidateAndInitializeType({{"left", {{"r", Decl("right")}}}, {"right", {{"l", Decl("left")}}}}).has_value());
    EXPECT_EQ(s.GetTypes(), before) << "refused types would be written to the state file";
    auto r = s.ValidateAndInitializeSchema({{"scan.l", Decl("left")}});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "the type 'left' is not defined/supported");
}

TEST(Storage, MovedStorageKeepsItsValuesAndElements) {
    Storage s = new_storage();
    ASSERT_TRUE(s.ValidateAndInitializeType({{"finding", {{"id", Decl("string")}}}}).has_value());
    ASSERT_TRUE(s.ValidateAndInitializeSchema({{"scan.findings", Decl("[]finding")}}).has_value());
    const auto item = [](const char* id) { return Value(ValueMap{{"id", Value(id)}}); };
    ASSERT_TRUE(s.Set("scan.findings", Value(ValueList{item("1")})).has_value());

    // The move must carry the array's element count along with the values. The appended item lands
    // at index 1, behind the existing element 0. Had the count been lost, it would have gone to
    // index 0 and replaced or clashed with the first item.
    Storage moved = std::move(s);
    auto more = moved.SetOrAppend("scan.findings", Value(ValueList{item("2")}));
    ASSERT_TRUE(more.has_value());
    EXPECT_EQ((*more)[0]->GetNamespace(), "scan.findings.[1].id");
    EXPECT_EQ(moved.Get("scan.findings").value(), Value(ValueList{item("1"), item("2")}));
}

TEST(Storage, DeclarationsOnlyCopiesTheDeclarationsAndNoValues) {
    // Runs with both readings because the copy is Plain whichever one the origin has. Under
    // Extended this shows that the reading is not inherited.
    for (const auto reading : {ValueReading::Plain, ValueReading::Extended}) {
        auto made = Storage::NewStorage(reading);
        ASSERT_TRUE(made.has_value());
        Storage& s = *made;
        ASSERT_TRUE(s.ValidateAndInitializeType({{"finding", {{"id", Decl("string")}}}}).has_value());
        ASSERT_TRUE(s.ValidateAndInitializeSchema({{"scan.findings", Decl("[]finding")}, {"scan.n", Decl("string")}})
                        .has_value());
        ASSERT_TRUE(s.Set("scan.n", Value("three")).has_value());

        Storage copy = s.DeclarationsOnly();
        EXPECT_EQ(copy.Reading(), ValueReading::Plain);
        EXPECT_EQ(copy.Schema(), s.Schema());
        EXPECT_EQ(copy.DynamicResourcesCount(), s.DynamicResourcesCount());
        EXPECT_FALSE(copy.Get("scan.n").has_value()) << "values are not copied";
        // Setting a list of findings on the copy works only if the custom types came along with
        // the schemas.
        ASSERT_TRUE(copy.Set("scan.findings", Value(ValueList{Value(ValueMap{{"id", Value("1")}})})).has_value());
        ASSERT_TRUE(copy.Set("scan.n", Value("four")).has_value());
        EXPECT_EQ(*s.Get("scan.n"), Value("three")) << "the copy writes into a tree of its own";
        // Declaring the same namespace again with another type still conflicts.
        const SchemaMap retyped = {{"scan.n", Decl("int")}};
        EXPECT_FALSE(copy.Initialize(&retyped, nullptr).has_value());

        // A declaration added to the copy must stay out of the origin. Declaration() returns null
        // for an undeclared name, so the pointers are asserted before they are dereferenced.
        const SchemaMap more = {{"scan.extra", Decl("int")}};
        ASSERT_TRUE(copy.Initialize(&more, nullptr).has_value());
        ASSERT_NE(copy.Declaration("scan.extra"), nullptr);
        EXPECT_EQ(copy.Declaration("scan.extra")->Type, "int");
        EXPECT_EQ(s.Declaration("scan.extra"), nullptr) << "the copy declares into its own";
        ASSERT_NE(s.Declaration("scan.findings"), nullptr);
        EXPECT_EQ(s.Declaration("scan.findings")->Type, "[]finding");
    }
}

// A copy shares its origin's declarations until either declares more.
TEST(Storage, ACopyAndItsOriginDeclareApart) {
    Storage s = new_storage();
    ASSERT_TRUE(s.ValidateAndInitializeSchema({{"scan.n", Decl("string")}}).has_value());
    Storage copy = s.DeclarationsOnly();
    ASSERT_TRUE(s.ValidateAndInitializeSchema({{"scan.later", Decl("int")}}).has_value());
    const SchemaMap own = {{"own.x", Decl("string")}};
    ASSERT_TRUE(copy.Initialize(&own, nullptr).has_value());
    EXPECT_TRUE(s.Set("scan.later", Value(1.0)).has_value());
    EXPECT_FALSE(copy.Set("scan.later", Value(1.0)).has_value()) << "declared in the origin after the copy";
    EXPECT_TRUE(copy.Set("own.x", Value("x")).has_value());
    EXPECT_FALSE(s.Set("own.x", Value("x")).has_value()) << "declared in the copy only";
    // The counts agree although the declarations differ: both started from 6 internal ones plus
    // scan.n and then gained one of their own, which makes 8 each.
    EXPECT_EQ(copy.DynamicResourcesCount(), s.DynamicResourcesCount());
}

// Types declared while a copy shares them: the origin reads its own ones after the copy is gone.
TEST(Storage, TypesDeclaredWhileACopySharesThem) {
    Storage s = new_storage();
    ASSERT_TRUE(s.ValidateAndInitializeType({{"finding", {{"id", Decl("string")}}}}).has_value());
    ASSERT_TRUE(s.ValidateAndInitializeSchema({{"scan.findings", Decl("[]finding")}}).has_value());
    {
        // The inner block ends the copy's lifetime before the origin is used again. While it
        // lives, the new type note must show up in the origin only.
        Storage sharing = s.DeclarationsOnly();
        ASSERT_TRUE(s.ValidateAndInitializeType({{"note", {{"text", Decl("string")}}}}).has_value());
        EXPECT_FALSE(sharing.GetTypes().contains("note"));
    }
    // Reading a list of findings needs the definition of the custom type, so this fails if the
    // origin still depended on anything that was released together with the copy.
    ASSERT_TRUE(s.UnmarshalJSON(R"({"scan": {"findings": [{"id": "1"}]}})").has_value());
    EXPECT_EQ(*s.Get("scan.findings"), Value(ValueList{Value(ValueMap{{"id", Value("1")}})}));
}

TEST(Storage, DeclarationsWithExtraOnesFollowTheOrigin) {
    Storage s = new_storage();
    ASSERT_TRUE(s.ValidateAndInitializeSchema({{"scan.n", Decl("string")}}).has_value());
    // DeclarationsWith has to give the same result as taking DeclarationsOnly and initializing it
    // with the extra schemas, which is how the expected storage is built here.
    auto first = s.DeclarationsWith(SpecialValueSchemas());
    ASSERT_TRUE(first.has_value());
    Storage expected = s.DeclarationsOnly();
    ASSERT_TRUE(expected.Initialize(&SpecialValueSchemas(), nullptr).has_value());
    EXPECT_EQ(first->Schema(), expected.Schema());
    EXPECT_EQ(first->DynamicResourcesCount(), expected.DynamicResourcesCount());

    ASSERT_TRUE(s.ValidateAndInitializeSchema({{"scan.later", Decl("int")}}).has_value());
    // The second call must reflect scan.later, so a result remembered from the first call may not
    // be handed out again once the origin has declared more. The first result stays as it was,
    // hence the difference of exactly one in the counts.
    auto second = s.DeclarationsWith(SpecialValueSchemas());
    ASSERT_TRUE(second.has_value());
    EXPECT_TRUE(second->Set("scan.later", Value(2.0)).has_value()) << "declared since the first call";
    EXPECT_TRUE(second->Set("cache.dir", Value("/c")).has_value());
    EXPECT_FALSE(first->Set("scan.later", Value(2.0)).has_value());
    EXPECT_EQ(second->DynamicResourcesCount(), first->DynamicResourcesCount() + 1);
}

TEST(Storage, DataReaderHoldsTheInternalDeclarations) {
    Storage s = new_storage();
    ASSERT_TRUE(s.ValidateAndInitializeSchema({{"scan.n", Decl("string")}}).has_value());
    // A default-constructed storage starts without the internal declarations. Its reader must
    // nevertheless have the same schema as the reader of s, which already holds them, so they are
    // added where absent and cause no conflict where present.
    Storage bare;
    const SchemaMap only = {{"scan.n", Decl("string")}};
    ASSERT_TRUE(bare.Initialize(&only, nullptr).has_value());
    for (Storage* origin : {&s, &bare}) {
        auto reader = origin->DataReader(ValueReading::Extended);
        ASSERT_TRUE(reader.has_value());
        EXPECT_EQ(reader->Schema(), s.Schema());
        EXPECT_EQ(reader->Reading(), ValueReading::Extended);
        EXPECT_FALSE(reader->Get("scan.n").has_value());
    }
}

// The lookup the wait map makes instead of listing every resource.
TEST(Storage, ListedResourceIsWhatTheListingHoldsUnderTheName) {
    Storage s = new_storage();
    ASSERT_TRUE(s.ValidateAndInitializeType({{"finding", {{"id", Decl("string")}}}}).has_value());
    ASSERT_TRUE(s.ValidateAndInitializeSchema({{"scan.n", Decl("string")},
                                               {"scan.one", Decl("finding")},
                                               {"scan.many", Decl("[]finding")},
                                               {"w.*", Decl("string")},
                                               {"scan.unset", Decl("int")}})
                    .has_value());
    ASSERT_TRUE(s.Set("scan.n", Value("n")).has_value());
    ASSERT_TRUE(s.Set("scan.one.id", Value("1")).has_value());
    ASSERT_TRUE(s.Set("scan.many", Value(ValueList{Value(ValueMap{{"id", Value("2")}})})).has_value());
    ASSERT_TRUE(s.Set("w.x", Value("x")).has_value());
    (void)s.Get("scan.unset");  // grows the node, which holds no value
    // Taken before the lookups, this listing serves as the reference for the expected results and
    // as the baseline for the size check at the end.
    const ExpandedResources all = s.AllExpandedResources();
    for (const std::string name :
         {"scan.n", "SCAN_N", "Scan.N", "scan.one", "scan.one.id", "scan.many", "scan.many.[0].id", "w.x", "w.y",
          "scan.unset", "scan", "nothing.here", "scan.n.x"}) {
        SCOPED_TRACE(name);
        // The expected result is the first listed resource whose namespace matches the name, or
        // null if there is none. Comparing the pointers demands the very same resource, not just
        // one with equal content. The names cover other spellings, array elements, a wildcard, an
        // inner node, an unset resource and a path below a plain value.
        ExpandedResourcePtr want;
        for (const auto& r : all) {
            if (WildcardMatched(r->GetNamespace(), name)) {
                want = r;
                break;
            }
        }
        EXPECT_EQ(s.ListedResource(name), want);
    }
    EXPECT_EQ(s.AllExpandedResources().size(), all.size()) << "the lookup grows nothing";
}

TEST(Storage, MatchResourcesBySchemaPatternsKeepsOrderAndDuplicates) {
    Storage s = new_storage();
    ASSERT_TRUE(s.ValidateAndInitializeSchema({{"a.x", Decl("int")}, {"a.y", Decl("int")}}).has_value());
    ASSERT_TRUE(s.Set("a.x", Value(1.0)).has_value());
    ASSERT_TRUE(s.Set("a.y", Value(2.0)).has_value());
    std::vector<std::string> names;
    // Results follow the order of the patterns, and a resource is repeated for each pattern it
    // matches: a.y gives a.y, a.* gives a.x and a.y, and b.* gives nothing without being an error.
    for (const auto& r : s.MatchResourcesBySchemaPatterns({"a.y", "a.*", "b.*"})) names.push_back(r->GetNamespace());
    EXPECT_EQ(names, (std::vector<std::string>{"a.y", "a.x", "a.y"}));
}

// Returns constants so that the expected special values can be written out as exact texts,
// independent of the machine the test runs on.
class FixedRun : public SpecialValueSource {
public:
    std::string CacheDir() const override { return "/cache"; }
    std::string Home() const override { return "/home/run"; }
    std::string OSArch() const override { return "amd64"; }
    std::string OSType() const override { return "linux"; }
};

// Provides just enough of an adapter to carry a name. The name goes into the config object handed
// to the base class, and execution does nothing.
class NamedAdapter : public AdapterBase {
public:
    explicit NamedAdapter(std::string name) : AdapterBase(std::make_shared<AdapterConfig>()) {
        AsAdapterConfig().Name = std::move(name);
    }
    Status Execute(State&) override { return {}; }
    std::vector<std::string> GetCommand() const override { return {}; }
};

// The adapter's home is the run's home followed by the adapter name: /home/run and scan give
// /home/run/scan. Names that are not special yield an empty text rather than an error. That
// includes the internal ostrel.break and also Ostrel.Home, because this lookup, unlike the check
// for reserved names, is case-sensitive.
TEST(Storage, SpecialValues) {
    const FixedRun run;
    const NamedAdapter adapter("scan");
    // clang-format off
    const std::pair<const char*, const char*> cases[] = {
        {"cache.dir", "/cache"},          {"ostrel.home", "/home/run"}, {"adapter.home", "/home/run/scan"},
        {"ostrel.os.arch", "amd64"},      {"ostrel.os.type", "linux"},  {"ostrel.break", ""},
        {"Ostrel.Home", ""},
    };
    // clang-format on
    for (const auto& [ns, want] : cases) EXPECT_EQ(SpecialValue(run, adapter, ns), want) << ns;
    // The five schemas correspond in number to the five names in the table that yield a value.
    // Initializing them on a fresh storage then shows that they do not collide with the internal
    // declarations, wildcards included.
    EXPECT_EQ(SpecialValueSchemas().size(), 5u);
    Storage s = new_storage();
    EXPECT_TRUE(s.Initialize(&SpecialValueSchemas(), nullptr).has_value());
}

}  // namespace
}  // namespace ostrel
