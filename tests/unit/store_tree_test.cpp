/*
 * Checks how values are converted, stored, numbered, masked, reported and removed in the resource
 * tree behind a storage. Most tests share a fixture that declares one set of schemas and a custom
 * type, and GoogleTest builds that fixture anew for each test, so values never carry over. Two
 * tests outside it compare a faster route with the plain one: lists read straight from JSON text,
 * and list elements handed from one store to another, must give what the ordinary values would.
 * Many tests also check what remains after a refused operation, because a failed store must leave
 * the earlier state intact.
 */
#include <gtest/gtest.h>

#include "store/errors.hpp"
#include "store/node.hpp"
#include "store/storage.hpp"
#include "support/schemas.hpp"

namespace ostrel {
namespace {

using testing::Decl;

// The token is declared sensitive, which the masking and report tests rely on. The constant is
// shared by the fixture and by a test that builds its own stores, so a field added here reaches
// both.
const CustomTypes kTypes = {
    {"finding", {{"id", Decl("string")}, {"severity", Decl("int")}, {"token", Decl("string", true)}}},
};

class TreeTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so tests can take the declarations
    // for granted. The types go in with the same call as the schemas because "a.findings" and
    // "a.f" refer to "finding".
    void SetUp() override {
        const SchemaMap schemas = {
            {"a.x", Decl("int")},
            {"a.y", Decl("string")},
            {"a.tags", Decl("[]string")},
            {"a.nums", Decl("[]int")},
            {"a.findings", Decl("[]finding")},
            {"a.f", Decl("finding")},
            {"a.secret", Decl("string", true)},
            {"b.n", Decl("int")},
            {"w.*", Decl("int")},
            {"ostrel.config.*.errors", Decl("[]string")},
            {"ostrel.log.debug", Decl("bool")},
        };
        ASSERT_TRUE(store.Initialize(&schemas, &kTypes).has_value());
    }

    // The severity is passed as a double on purpose, so storing it has to convert to the declared
    // integer. The token is left out, which is why it is missing from reports and values built
    // with this helper.
    Value finding(const std::string& id, int64_t severity) {
        return Value(ValueMap{{"id", Value(id)}, {"severity", Value(static_cast<double>(severity))}});
    }

    // Built by default and not through NewStorage, whose internal declarations already include
    // "ostrel.config.*.errors" from the schemas above.
    Storage store;
};

TEST_F(TreeTest, SetThenGetConvertsToTheDeclaredType) {
    // The value goes in as the double 3.0 under a dotted path and comes out as an integer through
    // the underscored one. The next pair does the same for a boolean stored in a text, with the
    // path in capitals.
    ASSERT_TRUE(store.Set("a.x", Value(3.0)).has_value());
    EXPECT_EQ(store.Get("a_x").value(), Value(int64_t{3}));
    ASSERT_TRUE(store.Set("A.Y", Value(true)).has_value());
    EXPECT_EQ(store.Get("a.y").value(), Value("true"));
}

TEST_F(TreeTest, ReadsBeforeSetAndUnknownPaths) {
    auto unset = store.Get("a.x");
    ASSERT_FALSE(unset.has_value());
    // The kind of error is checked apart from its text, since callers branch on the kind while the
    // text also carries the namespace.
    EXPECT_TRUE(is(unset.error(), ErrResourceNotInitialized()));
    EXPECT_EQ(unset.error().text(), "resource not initialized: a.x");

    auto unknown = store.Get("a.nope");
    ASSERT_FALSE(unknown.has_value());
    EXPECT_TRUE(is(unknown.error(), ErrResourceNotFound()));

    // A lone '*' is refused outright, although a pattern such as "w.*" can be read.
    auto star = store.Get("*");
    ASSERT_FALSE(star.has_value());
    EXPECT_EQ(star.error().text(), "a basic namespace without '*' is expected, but got: *");
}

TEST_F(TreeTest, MaskedReads) {
    // A masked read of a sensitive leaf without a value still answers with the mask, so its result
    // doesn't tell whether a secret is set. The plain read that follows shows that nothing was
    // stored by it.
    auto unset = store.GetMasked("a.secret");
    ASSERT_TRUE(unset.has_value());
    EXPECT_EQ(*unset, Value("<HIDDEN>"));
    EXPECT_TRUE(is(store.Get("a.secret").error(), ErrResourceNotInitialized()));

    ASSERT_TRUE(store.Set("a.secret", Value("pw")).has_value());
    ASSERT_TRUE(store.Set("a.findings", Value(ValueList{Value(ValueMap{{"id", Value("1")}, {"token", Value("t")}})}))
                    .has_value());
    EXPECT_EQ(store.Get("a.secret").value(), Value("pw"));
    const Value masked = store.GetMasked("").value();
    // This is a reference into the masked value, which therefore has to be kept in a variable of
    // its own while the members are examined.
    const auto& a = masked.as<ValueMap>().at("a").as<ValueMap>();
    EXPECT_EQ(a.at("secret"), Value("<HIDDEN>"));
    // Masking reaches into list elements and works field by field: the token is hidden while the
    // id beside it stays readable.
    EXPECT_EQ(a.at("findings"), Value(ValueList{Value(ValueMap{{"id", Value("1")}, {"token", Value("<HIDDEN>")}})}));
}

TEST_F(TreeTest, WholeTreeKeepsZeroLeavesAndDropsEmptyObjects) {
    // Zero is a real value and has to survive a read of the whole tree, in contrast to the
    // wildcard read tested further down.
    ASSERT_TRUE(store.Set("a.x", Value(0.0)).has_value());
    ASSERT_TRUE(store.Set("a.y", Value("v")).has_value());
    // Touched but without values: the object b and the empty list a.findings.
    ASSERT_FALSE(store.Get("b.n").has_value());
    // A list of custom objects that was never set reads as an empty list, while the integer leaf
    // above reports an error.
    ASSERT_TRUE(store.Get("a.findings").has_value());
    EXPECT_EQ(store.Get("").value(),
              Value(ValueMap{{"a", Value(ValueMap{{"x", Value(int64_t{0})}, {"y", Value("v")}})}}));
    // The characters '<', '>' and '&' must be written as they are, not as Unicode escapes as some
    // JSON writers do for HTML.
    ASSERT_TRUE(store.Set("a.y", Value("<v&>")).has_value());
    EXPECT_EQ(store.MarshalJSON().value(), R"({"a":{"x":0,"y":"<v&>"}})");
}

TEST_F(TreeTest, WildcardReadsDropEmptyValues) {
    ASSERT_TRUE(store.Set("w.x", Value(0.0)).has_value());
    ASSERT_TRUE(store.Set("w.y", Value(5.0)).has_value());
    // The result is keyed by the part that '*' stood for. The zero under "w.x" counts as empty
    // here and is left out, so a wildcard read can't show that it was set.
    EXPECT_EQ(store.Get("w.*").value(), Value(ValueMap{{"y", Value(int64_t{5})}}));
    // An inner node such as "w" is not a resource, so reading it fails and the fallback text is
    // returned.
    EXPECT_EQ(store.Get("w").value_or(Value("not found")), Value("not found"));
}

TEST_F(TreeTest, WildcardReadOfToolErrors) {
    ASSERT_TRUE(store.Set("ostrel.config.one.errors", Value(ValueList{Value("e1")})).has_value());
    // Underscores can replace the dots along the whole path and still match the wildcard
    // declaration, with "two" standing for '*'.
    ASSERT_TRUE(store.Set("ostrel_config_two_errors", Value(ValueList{Value("e2"), Value("e3")})).has_value());
    // Only the wildcard part becomes a key. The trailing "errors" is dropped, and the lists come
    // back as lists of texts although they were passed as generic lists.
    EXPECT_EQ(store.Get("ostrel.config.*.errors").value(),
              Value(ValueMap{{"one", Value(std::vector<std::string>{"e1"})},
                             {"two", Value(std::vector<std::string>{"e2", "e3"})}}));

    // A sibling without the "errors" child breaks the wildcard read.
    Storage other;
    // An exact namespace may stand beside the wildcard one because its last part differs, so the
    // two can't name the same resource.
    const SchemaMap siblings = {{"ostrel.config.*.errors", Decl("[]string")}, {"ostrel.config.x.y", Decl("int")}};
    ASSERT_TRUE(other.Initialize(&siblings, nullptr).has_value());
    ASSERT_TRUE(other.Set("ostrel.config.one.errors", Value(ValueList{Value("e")})).has_value());
    ASSERT_TRUE(other.Set("ostrel.config.x.y", Value(1.0)).has_value());
    // The failure covers the entire read: the errors stored for "one" are not returned either.
    auto r = other.Get("ostrel.config.*.errors");
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(is(r.error(), ErrResourceNotFound()));
}

TEST_F(TreeTest, CustomListsSetOrAppendAndAppendNumbering) {
    auto set = store.Set("a.findings", Value(ValueList{finding("1", 2), finding("2", 3)}));
    ASSERT_TRUE(set.has_value());
    std::vector<std::string> names;
    for (const auto& r : *set) names.push_back(r->GetNamespace());
    // Reports come element by element, and by field name within an element. Fields that were not
    // supplied, here the token, get no report.
    EXPECT_EQ(names, (std::vector<std::string>{"a.findings.[0].id", "a.findings.[0].severity", "a.findings.[1].id",
                                               "a.findings.[1].severity"}));

    // Numbering continues from the two elements already stored, so the new one is [2], and the
    // single object appended next, without a list around it, becomes [3].
    auto more = store.SetOrAppend("a.findings", Value(ValueList{finding("3", 1)}));
    ASSERT_TRUE(more.has_value());
    EXPECT_EQ((*more)[0]->GetNamespace(), "a.findings.[2].id");

    auto appended = store.Append("a.findings", finding("4", 0));
    ASSERT_TRUE(appended.has_value());
    EXPECT_EQ((*appended)[0]->GetNamespace(), "a.findings.[3].id");
    EXPECT_EQ(store.Get("a.findings").value().as<ValueList>().size(), 4u);

    // Set replaces where Append extends: four elements become one, and a bare object is taken as a
    // list of one element.
    ASSERT_TRUE(store.Set("a.findings", finding("5", 9)).has_value());
    const Value only = store.Get("a.findings").value();
    ASSERT_EQ(only.as<ValueList>().size(), 1u);
    EXPECT_EQ(only.as<ValueList>()[0].as<ValueMap>().at("id"), Value("5"));
    auto resource = store.GetExpandedResource("a.findings").value();
    EXPECT_TRUE(resource->IsSet());
    EXPECT_EQ(resource->GetValue(), only);
}

TEST_F(TreeTest, ObjectMembersStrictAndLenient) {
    const Value extra(ValueMap{{"id", Value("1")}, {"colour", Value("red")}});
    // A direct Set refuses the element because of one unknown field, although its id is valid.
    auto strict = store.Set("a.findings", Value(ValueList{extra}));
    ASSERT_FALSE(strict.has_value());
    EXPECT_EQ(strict.error().text(),
              "the type of the supplied value 'map[string]interface {}' do not match with the type associated with "
              "the resource 'a.findings.[0]': field colour not found");
    EXPECT_TRUE(store.Get("a.findings").value().as<ValueList>().empty()) << "a failed store changes nothing";

    // Reading from the data section drops the unknown field and keeps the rest, so the same object
    // that was just refused is stored.
    ASSERT_TRUE(store.UnmarshalJSON(R"({"a": {"findings": [{"id": "1", "colour": "red"}]}})").has_value());
    EXPECT_EQ(store.Get("a.findings").value(), Value(ValueList{Value(ValueMap{{"id", Value("1")}})}));

    // A value that is no list is treated as the first element, which is why the message speaks of
    // [0] and of the element type.
    auto notObject = store.Set("a.findings", Value("text"));
    ASSERT_FALSE(notObject.has_value());
    EXPECT_EQ(notObject.error().text(),
              "the type of the supplied value 'string' do not match with the type 'finding' associated with the "
              "resource 'a.findings.[0]'");
}

// Lists of custom objects and of texts are read from the data section's text
// without a parsed copy; they must come out as the parsed values would.
TEST(DataSectionText, ListsReadAsTheirParsedValuesWould) {
    // The second type nests the first both directly and in a list, so that reading has to descend
    // through objects and arrays.
    const CustomTypes types = {
        {"finding", {{"id", Decl("string")}, {"severity", Decl("int")}}},
        {"group", {{"name", Decl("string")}, {"lead", Decl("finding")}, {"members", Decl("[]finding")}}},
    };
    const SchemaMap schemas = {
        {"a.findings", Decl("[]finding")}, {"a.groups", Decl("[]group")}, {"a.tags", Decl("[]string")}};
    const auto object = [](std::initializer_list<std::pair<const std::string, Value>> members) {
        return Value(ValueMap(members));
    };
    struct Case {
        const char* name;
        const char* data;
        const char* ns;
        Value expected;     // when error is empty
        std::string error;  // else the exact error
    };
    // In the second case both spellings mean one field. Capitals sort first in byte order, so "ID"
    // is applied before "id" and the result is "2", though "ID" comes later in the text. An
    // escaped name is decoded before the field is looked up. The number 4.0 fits an integer field
    // and 4.9 does not. A null member is skipped, but a null element keeps its place as an empty
    // object, so later indexes don't shift.
    const Case cases[] = {
        {"the last of equal member names counts", R"({"a": {"findings": [{"id": "1", "id": "2"}]}})", "a.findings",
         Value(ValueList{object({{"id", Value("2")}})}), ""},
        {"spellings of one field apply in byte order", R"({"a": {"findings": [{"id": "2", "ID": "1"}]}})", "a.findings",
         Value(ValueList{object({{"id", Value("2")}})}), ""},
        {"escaped member names", R"({"a": {"findings": [{"i\u0064": "1", "sev\u0065rity": 4.0}]}})", "a.findings",
         Value(ValueList{object({{"id", Value("1")}, {"severity", Value(int64_t{4})}})}), ""},
        {"a fraction for an int field", R"({"a": {"findings": [{"severity": 4.9}]}})", "a.findings", Value(),
         "the type of the supplied value 'float64' do not match with the type 'int' associated with the resource "
         "'a.findings.[0].severity'"},
        {"nulls and unknown members are skipped, a null element stays",
         R"({"a": {"findings": [{"id": null, "severity": 3, "colour": {"x": 1}}, null]}})", "a.findings",
         Value(ValueList{object({{"severity", Value(int64_t{3})}}), object({})}), ""},
        {"nested objects and lists",
         R"({"a": {"groups": [{"name": "g", "lead": {"id": "1"}, "members": [{"id": "2"}, {"severity": 1}]}]}})",
         "a.groups",
         Value(ValueList{object(
             {{"lead", object({{"id", Value("1")}})},
              {"members", Value(ValueList{object({{"id", Value("2")}}), object({{"severity", Value(int64_t{1})}})})},
              {"name", Value("g")}})}),
         ""},
        {"an element that is no object", R"({"a": {"findings": [{"id": "1"}, "x"]}})", "a.findings", Value(),
         "the type of the supplied value 'string' do not match with the type 'finding' associated with the resource "
         "'a.findings.[1]'"},
        {"a member of the wrong kind", R"({"a": {"findings": [{"severity": "high"}]}})", "a.findings", Value(),
         "the type of the supplied value 'string' do not match with the type 'int' associated with the resource "
         "'a.findings.[0].severity'"},
        {"texts keep their blanks, a null is empty, escapes are decoded",
         "{\"a\": {\"tags\": [\" b \", null, \"x\\ny\", \"\\u00e9\"]}}", "a.tags",
         Value(std::vector<std::string>{" b ", "", "x\ny", "\xC3\xA9"}), ""},
        {"a list of texts holding a number", R"({"a": {"tags": ["a", 1]}})", "a.tags", Value(),
         "the type of the supplied value '[]interface {}' do not match with the type '[]string' associated with the "
         "resource 'a.tags'"},
    };
    for (const auto& c : cases) {
        Storage store;
        ASSERT_TRUE(store.Initialize(&schemas, &types).has_value());
        auto read = store.UnmarshalJSON(c.data);
        // An empty error text marks a case that must succeed. The others stop after comparing the
        // message, since no value is expected.
        if (!c.error.empty()) {
            ASSERT_FALSE(read.has_value()) << c.name;
            EXPECT_EQ(read.error().text(), c.error) << c.name;
            continue;
        }
        // GoogleTest evaluates the streamed part only when the assertion fails, so the error is
        // not accessed on a successful result.
        ASSERT_TRUE(read.has_value()) << c.name << ": " << read.error().text();
        EXPECT_EQ(store.Get(c.ns).value(), c.expected) << c.name;
    }
}

// Elements one store gives up and another takes over must land as appending their
// values would: the same values, numbering, reports and masking.
TEST(ElementHandOver, TakenOverAsAppendingTheirValuesWould) {
    // The type mixes a text, a list of texts, a float, a sensitive text, a nested object and a
    // nested list, so a hand-over that loses or alters one kind of field shows up in the
    // comparison.
    const CustomTypes types = {
        {"place", {{"file", Decl("string")}}},
        {"note", {{"text", Decl("string")}}},
        {"finding",
         {{"id", Decl("string")},
          {"tags", Decl("[]string")},
          {"score", Decl("float")},
          {"secret", Decl("string", true)},
          {"where", Decl("place")},
          {"notes", Decl("[]note")}}},
    };
    const SchemaMap schemas = {{"a.list", Decl("[]finding")}};
    const char* data = R"({"a": {"list": [
        {"id": "1", "tags": [" x ", "y"], "score": 0.1, "secret": "s3cr3t", "where": {"file": "f.c"},
         "notes": [{"text": "n1"}, {"text": "n2"}]},
        {"id": "2", "where": {}, "notes": []}]}})";
    // The receiver already holds one element, so whatever arrives must be numbered from [1] and
    // not keep the giver's indexes. The types are a parameter because the last part needs a
    // receiver with a different declaration.
    const auto storeWith = [&](const CustomTypes& declared) {
        auto s = std::make_unique<Storage>();
        EXPECT_TRUE(s->Initialize(&schemas, &declared).has_value());
        EXPECT_TRUE(s->Set("a.list", Value(ValueList{Value(ValueMap{{"id", Value("0")}})})).has_value());
        return s;
    };
    // Builds a new giver on each call, because taking the elements empties it.
    const auto source = [&] {
        auto s = std::make_unique<Storage>();
        EXPECT_TRUE(s->Initialize(&schemas, &types).has_value());
        EXPECT_TRUE(s->UnmarshalJSON(data).has_value());
        return s;
    };
    // Turns a report into one line of namespace, value and sensitivity, for example
    // "a.list.[1].id=" followed by the shown id. Comparing these lists checks order and content at
    // once.
    const auto named = [](const ExpandedResources& reports) {
        std::vector<std::string> out;
        for (const auto& r : reports)
            out.push_back(r->GetNamespace() + "=" + ToDisplay(r->GetValue()) + (r->IsSensitive() ? " (secret)" : ""));
        return out;
    };

    for (const Reports reports : {Reports::Every, Reports::Sensitive}) {
        auto byValue = storeWith(types);
        auto values = source();
        // This is the reference result: the values are read out and appended in the ordinary way,
        // leaving their source as it was.
        auto appended = byValue->SetOrAppend("a.list", values->Get("a.list").value(), reports);
        ASSERT_TRUE(appended.has_value()) << appended.error().text();

        auto taken = storeWith(types);
        auto giver = source();
        auto moved = giver->TakeElements("a.list");
        // There are two layers to check: the outer one carries an error, the inner one tells
        // whether there were elements to hand over. Both must hold before the double dereference
        // below.
        ASSERT_TRUE(moved.has_value() && moved->has_value());
        auto adopted = taken->AppendElements("a.list", **moved, reports);
        ASSERT_TRUE(adopted.has_value() && adopted->has_value());

        // Reports, plain values and masked values are compared separately, since elements could
        // land correctly and still lose their sensitivity or be reported under wrong indexes.
        EXPECT_EQ(named(**adopted), named(*appended));
        EXPECT_EQ(taken->Get("a.list").value(), byValue->Get("a.list").value());
        EXPECT_EQ(taken->GetMasked("a.list").value(), byValue->GetMasked("a.list").value());
        // After a successful hand-over the container is left empty, so the same elements can't be
        // added a second time.
        EXPECT_TRUE((*moved)->elements.empty());
        EXPECT_FALSE(giver->GetExpandedResource("a.list").value()->IsSet()) << "the giver has let them go";
    }
    // The texts of a list are trimmed on the way, as an append trims them.
    auto trimmed = storeWith(types);
    auto giver = source();
    auto moved = giver->TakeElements("a.list");
    ASSERT_TRUE(moved.has_value() && moved->has_value());
    ASSERT_TRUE(trimmed->AppendElements("a.list", **moved).has_value());
    // Index 1 is the first element taken over, because the receiver's own element sits at 0. The
    // blanks in " x " were still there in the giver, as reading from the data section keeps them.
    EXPECT_EQ(trimmed->Get("a.list").value().as<ValueList>()[1].as<ValueMap>().at("tags"),
              Value(std::vector<std::string>{"x", "y"}));

    // A receiver that declares the type otherwise takes nothing over.
    CustomTypes other = types;
    other["finding"].erase("score");
    auto differs = storeWith(other);
    auto again = source();
    // Read before the elements are taken, as the giver has none to show afterwards.
    const Value before = again->Get("a.list").value();
    auto kept = again->TakeElements("a.list");
    ASSERT_TRUE(kept.has_value() && kept->has_value());
    auto refused = differs->AppendElements("a.list", **kept);
    // A refusal is not an error: the outer result succeeds and the inner one is empty. A caller
    // has to check both, and can still append the elements by value.
    ASSERT_TRUE(refused.has_value());
    EXPECT_FALSE(refused->has_value());
    EXPECT_EQ(TakeList((*kept)->elements), before) << "the elements stay as they were, readable as values";
}

TEST_F(TreeTest, FailedConversionKeepsTheOldValue) {
    ASSERT_TRUE(store.Set("a.x", Value(1.0)).has_value());
    auto r = store.Set("a.x", Value("many"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(),
              "the type of the supplied value 'string' do not match with the type 'int' associated with the resource "
              "'a.x'");
    // The conversion fails before the leaf is touched, so the earlier 1 remains instead of a zero
    // or an unset leaf.
    EXPECT_EQ(store.Get("a.x").value(), Value(int64_t{1}));
}

TEST_F(TreeTest, NullReachingAStrictSetIsATypeMismatch) {
    struct Case {
        const char* ns;
        Value value;
        std::string error;
    };
    // The null is tried as the whole value of a leaf, as a field inside an element, and as the
    // value of a custom list. In the last case it is taken for a single element, hence the index
    // [0] in the message.
    const Case cases[] = {
        {"a.x", Value(),
         "the type of the supplied value '<nil>' do not match with the type 'int' associated with the resource 'a.x'"},
        {"a.findings", Value(ValueList{Value(ValueMap{{"id", Value()}})}),
         "the type of the supplied value '<nil>' do not match with the type 'string' associated with the resource "
         "'a.findings.[0].id'"},
        {"a.findings", Value(),
         "the type of the supplied value '<nil>' do not match with the type 'finding' associated with the resource "
         "'a.findings.[0]'"},
    };
    // Set drops a null before it reaches the tree; SetOrAppend hands it on.
    for (const auto& c : cases) {
        auto r = store.SetOrAppend(c.ns, c.value);
        ASSERT_FALSE(r.has_value()) << c.ns;
        EXPECT_EQ(r.error().text(), c.error);
    }
    // The state-file reader skips nulls instead.
    ASSERT_TRUE(store.UnmarshalJSON(R"({"a": {"x": null, "y": "kept"}})").has_value());
    // Skipping means the leaf stays without a value and is not set to zero, while the member next
    // to the null is still stored.
    EXPECT_TRUE(is(store.Get("a.x").error(), ErrResourceNotInitialized()));
    EXPECT_EQ(store.Get("a.y").value(), Value("kept"));
}

TEST_F(TreeTest, AppendToLeaves) {
    // The first append starts a list that has no value yet. Single texts and lists are both
    // accepted and trimmed, so " x ", " y" and "z " end up as "x", "y" and "z".
    ASSERT_TRUE(store.Append("a.tags", Value(" x ")).has_value());
    ASSERT_TRUE(store.Append("a.tags", Value(std::vector<std::string>{" y", "z "})).has_value());
    EXPECT_EQ(store.Get("a.tags").value(), Value(std::vector<std::string>{"x", "y", "z"}));
    ASSERT_TRUE(store.SetOrAppend("a.nums", Value(std::vector<int64_t>{1})).has_value());
    ASSERT_TRUE(store.SetOrAppend("a.nums", Value(int64_t{2})).has_value());
    EXPECT_EQ(store.Get("a.nums").value(), Value(std::vector<int64_t>{1, 2}));

    struct Case {
        const char* ns;
        Value value;
        std::string error;
    };
    // Append does not convert for integer lists: even 5.0 is refused, though Set turns 3.0 into an
    // integer for "a.x". An integer can't be appended to "a.x" either, since it is no list. Custom
    // lists go through object conversion and so report a type mismatch.
    const Case cases[] = {
        {"a.nums", Value("5"), "appending wrong type string to 'a.nums' []int"},
        {"a.nums", Value(5.0), "appending wrong type float64 to 'a.nums' []int"},
        {"a.x", Value(int64_t{5}), "appending wrong type int to 'a.x' int"},
        {"a.findings", Value("x"),
         "the type of the supplied value 'string' do not match with the type 'finding' associated with the "
         "resource 'a.findings.[0]'"},
    };
    for (const auto& c : cases) {
        auto r = store.Append(c.ns, c.value);
        ASSERT_FALSE(r.has_value()) << c.ns;
        EXPECT_EQ(r.error().text(), c.error);
    }
    EXPECT_EQ(store.Get("a.nums").value(), Value(std::vector<int64_t>{1, 2}));
}

TEST_F(TreeTest, ReportsNameTheLeavesAsAsked) {
    // Each element's id and token; the token is sensitive.
    const Value two = Value(ValueList{Value(ValueMap{{"id", Value("1")}, {"token", Value("t1")}}),
                                      Value(ValueMap{{"id", Value("2")}, {"token", Value("t2")}})});
    // The report mode decides which leaves the caller hears about. It must not influence what is
    // stored, so the stored value is compared in full for each mode.
    struct Case {
        Reports reports;
        std::vector<std::string> named;
    };
    const Case cases[] = {
        {Reports::Every, {"a.findings.[0].id", "a.findings.[0].token", "a.findings.[1].id", "a.findings.[1].token"}},
        {Reports::Sensitive, {"a.findings.[0].token", "a.findings.[1].token"}},
        {Reports::None, {}},
    };
    for (const auto& c : cases) {
        Storage fresh;
        const SchemaMap schemas = {{"a.findings", Decl("[]finding")}};
        ASSERT_TRUE(fresh.Initialize(&schemas, &kTypes).has_value());
        auto r = fresh.SetOrAppend("a.findings", two, c.reports);
        ASSERT_TRUE(r.has_value());
        std::vector<std::string> named;
        for (const auto& resource : *r) {
            named.push_back(resource->GetNamespace());
            // This ties the flag on a report to the declared field, so the filtered lists can't be
            // right by name while carrying a wrong flag.
            EXPECT_EQ(resource->IsSensitive(), resource->GetNamespace().ends_with(".token"));
        }
        EXPECT_EQ(named, c.named);
        // Whatever is reported, every field is stored.
        EXPECT_EQ(fresh.Get("a.findings").value(), two);
    }
}

TEST_F(TreeTest, TakeMovesTheValueOut) {
    ASSERT_TRUE(store.Set("a.tags", Value(std::vector<std::string>{"x", "y"})).has_value());
    ASSERT_TRUE(store.Set("a.findings", Value(ValueList{finding("1", 2)})).has_value());
    // Kept for comparison, because the list can't be read again once it has been taken.
    const Value findings = store.Get("a.findings").value();
    EXPECT_EQ(store.Take("a.tags").value(), Value(std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(store.Take("a_findings").value(), findings);
    for (const char* ns : {"a.tags", "a.findings"}) {
        auto after = store.Get(ns);
        // The name is wrapped in a string so that its characters are compared and not the
        // addresses of two literals.
        if (std::string(ns) == "a.findings") {
            EXPECT_EQ(after.value(), Value(ValueList{})) << "a list of custom objects reads empty";
        } else {
            ASSERT_FALSE(after.has_value()) << ns;
            EXPECT_TRUE(is(after.error(), ErrResourceNotInitialized())) << ns;
        }
        // Both lists count as unset now, including the custom one that still reads as an empty
        // list. Callers that need to know whether a value exists should ask IsSet and not rely on
        // the read.
        EXPECT_FALSE(store.GetExpandedResource(ns).value()->IsSet()) << ns;
    }
    auto object = store.Take("a.f");
    ASSERT_FALSE(object.has_value());
    EXPECT_TRUE(is(object.error(), ErrResourceNotFound())) << "a custom object is no resource of its own";
}

TEST_F(TreeTest, PathsThroughObjectsAndValues) {
    // The fields of a custom object can be set by their own path, although the object itself can
    // be neither set nor taken as a whole. Its content is still seen in a read of the whole tree.
    ASSERT_TRUE(store.Set("a.f.id", Value("x")).has_value());
    auto object = store.Set("a.f", Value(ValueMap{}));
    ASSERT_FALSE(object.has_value());
    EXPECT_TRUE(is(object.error(), ErrResourceNotFound())) << "a custom object has no schema of its own";
    EXPECT_EQ(store.Get("").value().as<ValueMap>().at("a").as<ValueMap>().at("f"), Value(ValueMap{{"id", Value("x")}}));
}

TEST_F(TreeTest, CaseInsensitivePathsKeepTheFirstSpelling) {
    ASSERT_TRUE(store.Set("ostrel.log.debug", Value(true)).has_value());
    // Paths are matched without regard to case, so this overwrites the same leaf. The keys keep
    // the spelling of the first write, and no second "Ostrel" branch appears.
    ASSERT_TRUE(store.Set("Ostrel.Log.Debug", Value(false)).has_value());
    EXPECT_EQ(store.Get("").value().as<ValueMap>().at("ostrel"),
              Value(ValueMap{{"log", Value(ValueMap{{"debug", Value(false)}})}}));
    // When storing, '*' is taken literally and becomes a key of that name, whereas a read of "w.*"
    // treats it as a pattern.
    ASSERT_TRUE(store.Set("w.*", Value(7.0)).has_value());
    EXPECT_EQ(store.Get("").value().as<ValueMap>().at("w"), Value(ValueMap{{"*", Value(int64_t{7})}}));
}

TEST_F(TreeTest, ListingOfExpandedResources) {
    ASSERT_TRUE(store.Set("a.x", Value(1.0)).has_value());
    ASSERT_TRUE(store.Set("a.findings", Value(ValueList{finding("1", 1)})).has_value());
    // Even a failed read leaves a leaf for "b.n" in the tree, which is why it is listed below
    // without having a value.
    ASSERT_FALSE(store.Get("b.n").has_value());
    std::vector<std::string> names;
    for (const auto& r : store.AllExpandedResources()) names.push_back(r->GetNamespace());
    // The list follows the order of names, not of the calls. A custom list appears as one entry
    // and not by its element fields, and declared resources that were never touched, such as
    // "a.y", are missing.
    EXPECT_EQ(names, (std::vector<std::string>{"a.findings", "a.x", "b.n"}));
    auto leaf = store.GetExpandedResource("a.x").value();
    EXPECT_EQ(leaf->GetType(), "int");
    EXPECT_FALSE(leaf->IsArray());
}

}  // namespace
}  // namespace ostrel
