/*
 * Checks that values under a sensitive declaration stay masked however they enter a Storage: by
 * Set, by appending, by handing elements from one store to another, or by reading a state text. A
 * shared table of cases gives a value, its masked JSON and the sensitive reports the write must
 * return, and most tests run that table through fresh stores. The reports carry clear values,
 * while GetMasked and the masked WriteJson put the mask text in their place.
 */
#include <gtest/gtest.h>

#include <set>

#include "store/state_file.hpp"
#include "store/storage.hpp"
#include "support/schemas.hpp"
#include "util/json_reader.hpp"
#include "util/json_writer.hpp"

namespace ostrel {
namespace {

using testing::Decl;

// A field is sensitive when it or anything above it is declared so: a sensitive
// custom-typed field, a sensitive list, or a sensitive list field of an element.
const CustomTypes kTypes = {
    {"inner", {{"pass", Decl("string")}, {"pin", Decl("int")}}},
    {"holder", {{"cred", Decl("inner", true)}, {"user", Decl("string")}}},
    {"vault", {{"keys", Decl("[]inner", true)}, {"label", Decl("string")}}},
    {"outer", {{"h", Decl("holder")}}},
};

const SchemaMap kSchemas = {
    {"ci.items", Decl("[]holder")}, {"ci.secrets", Decl("[]inner", true)},
    {"ci.vaults", Decl("[]vault")}, {"ci.deep", Decl("[]outer")},
    {"ci.one", Decl("holder")},
};

Value parsed(const char* json) { return ReadJsonValue(json).value(); }

// Indentation is off so that the result can be compared with the one-line literals of the cases.
std::string maskedJson(Storage& store) {
    JsonWriter w(JsonWriter::Options{.indent = false});
    EXPECT_TRUE(store.WriteJson(w, true).has_value());
    return w.Finish().value();
}

// Collects namespace=value texts into a set, so the comparison does not depend on the order of the
// reports. Reports not marked sensitive are dropped, which lets one expected set serve both
// Reports::Every and Reports::Sensitive.
std::set<std::string> sensitiveReports(const ExpandedResources& written) {
    std::set<std::string> out;
    for (const auto& r : written)
        if (r->IsSensitive()) out.insert(r->GetNamespace() + "=" + ToDisplay(r->GetValue()));
    return out;
}

// The tables are handed over by address; as namespace-scope constants they outlive the stores made
// from them.
Storage newStore() {
    Storage store;
    EXPECT_TRUE(store.Initialize(&kSchemas, &kTypes).has_value());
    return store;
}

struct Case {
    const char* name;
    const char* ns;
    const char* value;
    const char* masked;               // the whole data section written masked
    std::set<std::string> sensitive;  // what the write reports as sensitive
    const char* readBack = nullptr;   // the masked write of `masked` read back, when not `masked`
};

// A list element is written with its declared leaves even when they are unset: the first case sets
// just pass, yet the masked text also shows pin, while the report names pass alone. A sensitive
// list collapses to one mask text, which hides how many elements it has. Read back, that text
// leaves ci.secrets without a value, hence "{}"; in ci.vaults the label still holds the element,
// so the masked form comes back unchanged.
const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"object field of an element",
         "ci.items",
         R"([{"cred": {"pass": "p4ss"}, "user": "u"}])",
         R"({"ci":{"items":[{"cred":{"pass":"<HIDDEN>","pin":"<HIDDEN>"},"user":"u"}]}})",
         {"ci.items.[0].cred.pass=p4ss"}},
        {"elements of a sensitive list",
         "ci.secrets",
         R"([{"pass": "s1", "pin": 42}])",
         R"({"ci":{"secrets":"<HIDDEN>"}})",
         {"ci.secrets.[0].pass=s1", "ci.secrets.[0].pin=42"},
         "{}"},
        {"a sensitive list inside an element",
         "ci.vaults",
         R"([{"keys": [{"pass": "k1"}], "label": "l"}])",
         R"({"ci":{"vaults":[{"keys":"<HIDDEN>","label":"l"}]}})",
         {"ci.vaults.[0].keys.[0].pass=k1"}},
        {"three levels down",
         "ci.deep",
         R"([{"h": {"cred": {"pin": 7}, "user": "u"}}])",
         R"({"ci":{"deep":[{"h":{"cred":{"pass":"<HIDDEN>","pin":"<HIDDEN>"},"user":"u"}}]}})",
         {"ci.deep.[0].h.cred.pin=7"}},
    };
    return all;
}

TEST(NestedSensitivity, MaskedWritesAndReportsOfEveryDepth) {
    for (const auto& c : cases()) {
        for (Reports reports : {Reports::Every, Reports::Sensitive}) {
            Storage store = newStore();
            auto written = store.Set(c.ns, parsed(c.value), reports);
            ASSERT_TRUE(written.has_value()) << c.name << ": " << written.error().text();
            EXPECT_EQ(sensitiveReports(*written), c.sensitive) << c.name;
            EXPECT_EQ(maskedJson(store), c.masked) << c.name;
            // The masked read of the resource agrees with the masked write.
            const Value whole = parsed(c.masked);
            // A case puts one resource under ci, so the first entry of that map is the resource
            // itself.
            EXPECT_EQ(store.GetMasked(c.ns).value(), whole.as<ValueMap>().at("ci").as<ValueMap>().begin()->second)
                << c.name;
        }
    }
}

TEST(NestedSensitivity, AppendedAndHandedOverElementsKeepIt) {
    for (const auto& c : cases()) {
        Storage from = newStore();
        ASSERT_TRUE(from.Set(c.ns, parsed(c.value)).has_value()) << c.name;
        // The outer result is opened with value(); the assertion below then checks the inner one
        // before it is dereferenced.
        auto moved = from.TakeElements(c.ns).value();
        ASSERT_TRUE(moved.has_value()) << c.name;
        Storage into = newStore();
        auto adopted = into.AppendElements(c.ns, *moved, Reports::Sensitive).value();
        ASSERT_TRUE(adopted.has_value()) << c.name;
        EXPECT_EQ(sensitiveReports(*adopted), c.sensitive) << c.name;
        EXPECT_EQ(maskedJson(into), c.masked) << c.name;

        // On an empty store SetOrAppend must report the same paths as Set, starting from [0].
        Storage appended = newStore();
        auto r = appended.SetOrAppend(c.ns, parsed(c.value), Reports::Sensitive);
        ASSERT_TRUE(r.has_value()) << c.name;
        EXPECT_EQ(sensitiveReports(*r), c.sensitive) << c.name;
    }
}

TEST(NestedSensitivity, ElementsReadFromAStateFileTextAreMasked) {
    Storage declared = newStore();
    for (const auto& c : cases()) {
        // The resource is written as one dotted key, such as {"data": {"ci.items": [...]}}, and
        // the declarations of the given store decide which values below it are sensitive.
        const std::string text = std::string(R"({"data": {")") + c.ns + R"(": )" + c.value + "}}";
        auto file = StateFromText(text, "state.json", &declared, ValueReading::Plain);
        ASSERT_TRUE(file.has_value()) << c.name << ": " << file.error().text();
        EXPECT_EQ(maskedJson(*file->Data), c.masked) << c.name;
    }
}

TEST(NestedSensitivity, AMaskedStateReadBackHoldsNoMaskText) {
    Storage declared = newStore();
    for (const auto& c : cases()) {
        auto file =
            StateFromText(std::string(R"({"data": )") + c.masked + "}", "masked.json", &declared, ValueReading::Plain);
        ASSERT_TRUE(file.has_value()) << c.name << ": " << file.error().text();
        const std::string key = std::string(c.ns);
        // The resource is listed once under its own namespace, even where the mask text sits deep
        // in an element, as at ci.deep.[0].h.cred.pass.
        EXPECT_EQ(file->MaskedValues, std::vector<std::string>{key}) << c.name;
        EXPECT_EQ(maskedJson(*file->Data), c.readBack != nullptr ? c.readBack : c.masked) << c.name;
        // Unset leaves read as nothing; a list whose elements hold nothing else reads empty.
        const Value plain = file->Data->Get(c.ns).value_or(Value());
        EXPECT_EQ(ToDisplay(plain).find("<HIDDEN>"), std::string::npos) << c.name << ": " << ToDisplay(plain);
    }
}

TEST(NestedSensitivity, TheTreeAgreesForADeclaredObject) {
    // Leaves of a declared object grow as they are used: only those show.
    Storage store = newStore();
    // Writing by the leaf's path reports it as sensitive because of cred, though pass itself is
    // declared plain. The unset pin stays out of the output, unlike in the list elements of the
    // case table.
    auto pass = store.Set("ci.one.cred.pass", Value("t0p"));
    ASSERT_TRUE(pass.has_value());
    EXPECT_EQ(sensitiveReports(*pass), std::set<std::string>{"ci.one.cred.pass=t0p"});
    ASSERT_TRUE(store.Set("ci.one.user", Value("u")).has_value());
    EXPECT_EQ(maskedJson(store), R"({"ci":{"one":{"cred":{"pass":"<HIDDEN>"},"user":"u"}}})");
    auto file = StateFromText(R"({"data": {"ci": {"one": {"cred": {"pass": "t0p"}, "user": "u"}}}})", "state.json",
                              &store, ValueReading::Plain);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(maskedJson(*file->Data), R"({"ci":{"one":{"cred":{"pass":"<HIDDEN>"},"user":"u"}}})");
}

}  // namespace
}  // namespace ostrel
