/*
 * Checks that unknown names are found in two kinds of JSON: fields of resource data that the
 * declared custom type lacks, and members of a state document that its records do not know.
 * Resource data is checked, split into key and text pairs, fed pair by pair to a finder, and the
 * findings are taken at the end. A state document goes through a single call instead. Both tests
 * flatten the findings to strings, so one comparison covers place, name, nearest known name and
 * order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/data_section.hpp"
#include "store/unknown_data_fields.hpp"
#include "store/unknown_members.hpp"
#include "util/json_reader.hpp"

namespace ostrel {
namespace {

// resource/field/nearest of each finding, in order.
std::vector<std::string> found_fields(const std::string& data, const SchemaMap& schemas) {
    // A person holds a place in its home field, so the finder has to follow one custom type into
    // another.
    CustomTypes types;
    types["person"] = {
        {"first_name", Schema{.Type = "string"}}, {"age", Schema{.Type = "int"}}, {"home", Schema{.Type = "place"}}};
    types["place"] = {{"city", Schema{.Type = "string"}}};
    EXPECT_TRUE(CheckJsonText(data).has_value()) << data;
    auto pairs = CheckedNamespaceTexts(data);
    EXPECT_TRUE(pairs.has_value()) << data;
    UnknownDataFieldFinder finder(schemas, types);
    for (const auto& [key, text] : *pairs) finder.Pair(key, text);
    std::vector<std::string> out;
    for (const auto& f : finder.Take()) out.push_back(f.resource + "/" + f.type + "/" + f.field + "/" + f.nearest);
    return out;
}

TEST(UnknownDataFields, NamesOnlyFieldsTheTypeLacks) {
    const SchemaMap schemas = {{"ci.owner", Schema{.Type = "person"}},
                               {"ci.*.lead", Schema{.Type = "person"}},
                               {"ci.people", Schema{.Type = "[]person"}},
                               {"ci.count", Schema{.Type = "int"}}};
    struct Case {
        const char* name;
        std::string data;
        std::vector<std::string> expected;
    };
    // Findings are expected by resource name, not in document order: people precedes team.lead
    // although the data has team first. The firstname of two list elements gives one finding, and
    // nick resembles no field, so its entry ends in a bare slash.
    for (const auto& c : std::vector<Case>{
             {"fields with '_' nested or dotted, and inside a custom-type field",
              R"({"ci": {"owner": {"first": {"name": "a"}, "home": {"city": "b"}, "age": 3},
                         "people": [{"first.name": "a"}, {"first_name": "b", "age": 1}]}})",
              {}},
             {"a misspelt field of an object, of a wildcard declaration and of list elements, once per resource",
              R"({"ci": {"owner": {"agee": 3}, "team": {"lead": {"ag": 1}},
                         "people": [{"firstname": "a"}, {"firstname": "b", "nick": "c"}]}})",
              {"ci.owner/person/agee/age", "ci.people/person/firstname/first_name", "ci.people/person/nick/",
               "ci.team.lead/person/ag/age"}},
             {"values of other resources are not fields", R"({"ci": {"count": 3, "other": {"x": 1}}})", {}},
         }) {
        EXPECT_EQ(found_fields(c.data, schemas), c.expected) << c.name;
    }
}

TEST(UnknownStateMembers, NamesEachRecordAndKeepsKnownMembersInAnyCase) {
    const auto found = FindUnknownStateMembers(R"({
        "$schema": "x", "Stages": [], "notes": 1,
        "schema": {"a.b": {"TYPE": "int", "descripton": ""}},
        "types": {"t": {"f": {"type": "int", "sensitive": true}}},
        "depends": [{"name": "w", "versoin": "1"}],
        "adapters": [{"name": "scan", "stag": "s", "config": {"outs": []},
                      "model": {"m.n": {"typ": "int"}}}, {"kind": "json"}]})");
    std::vector<std::string> got;
    for (const auto& f : found) got.push_back(f.place + "|" + f.member + "|" + f.nearest);
    // The second adapter has no name, so its place is its position counted from 1, '#2'. The outs
    // member inside config gives no finding.
    EXPECT_EQ(got, (std::vector<std::string>{
                       "|notes|",
                       "schema entry 'a.b'|descripton|description",
                       "field 'f' of custom type 't'|sensitive|isSensitive",
                       "a \"depends\" entry|versoin|version",
                       "adapter record 'scan'|stag|stage",
                       "model entry 'm.n' of adapter record 'scan'|typ|type",
                       "adapter record '#2'|kind|",
                   }));
    // Text that is not JSON gives an empty list.
    EXPECT_TRUE(FindUnknownStateMembers("not json").empty());
}

}  // namespace
}  // namespace ostrel
