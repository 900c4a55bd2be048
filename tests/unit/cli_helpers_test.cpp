/*
 * Checks the small functions around a command line run, mostly through tables of input and
 * expected result: merging workflow lists, taking resource values from the environment, stripping
 * options before a hand-over, listing schemas, spotting configuration errors and waiting for a
 * done signal. The cases are independent and share no state.
 */
#include <gtest/gtest.h>

#include "cli/assignments.hpp"
#include "cli/exit_code.hpp"
#include "cli/hand_over.hpp"
#include "cli/package_options.hpp"
#include "cli/schema_listing.hpp"

namespace ostrel::cli {
namespace {

TEST(MergeWorkflow, DropsNamesGivenWithTwoVersions) {
    struct Case {
        std::vector<WorkflowInfo> stages, installed, want;
    };
    // A name given twice with the same version is kept once, at its first place. An empty version
    // differs from "1", which is why the last case ends with nothing.
    const Case cases[] = {
        {{{"w", "1"}}, {{"w", "2"}, {"x", "1"}}, {{"x", "1"}}},
        {{{"w", "1"}, {"y", ""}}, {{"w", "1"}}, {{"w", "1"}, {"y", ""}}},
        {{}, {{"a", "1"}, {"b", "2"}}, {{"a", "1"}, {"b", "2"}}},
        // A conflict anywhere removes the name even when its first version repeats later.
        {{{"w", "1"}, {"w", ""}, {"w", "1"}}, {}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(MergeWorkflow(c.stages, c.installed), c.want);
}

TEST(EnvironmentAssignments, OnlyResourceVariablesWithTheExactPrefix) {
    // The prefix is matched with its case, underscores in the rest become dots, and the value
    // starts after the first '=', so "a=b" survives whole. An empty value still counts, but an
    // entry with no '=' does not.
    const std::vector<std::string> environment = {
        "OSTREL_EXAMPLE_RESOURCE=v",
        "OSTREL_Scan_Project_name=a=b",
        "ostrel_example_resource=lower",
        "OSTREL_X=1",
        "OSTREL_CACHE_DIR=/c",
        "OSTREL_registry_URL=u",
        "OSTREL_DEFAULT_VERSION_LABEL=staging",
        "OSTREL_NOEQUALS",
        "OSTREL_A_B=",
        "PATH=/bin",
    };
    const auto got = EnvironmentAssignments(environment);
    // Stops here on a wrong size, since the lines below index three elements.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].key, "EXAMPLE.RESOURCE");
    EXPECT_EQ(got[0].value, "v");
    EXPECT_EQ(got[1].key, "Scan.Project.name");
    EXPECT_EQ(got[1].value, "a=b");
    EXPECT_EQ(got[2].key, "A.B");
    EXPECT_EQ(got[2].value, "");
}

TEST(HandOverArguments, RemovesEveryUseWithItsWord) {
    // A --use at the very end has no word to take along and goes alone, even right after --stage.
    const std::pair<Words, Words> cases[] = {
        {{"cli", "--use", "ostrel-cli@latest", "--stage", "w"}, {"cli", "--stage", "w"}},
        {{"cli", "--use", "a", "--use", "b"}, {"cli"}},
        {{"cli", "--stage", "--use"}, {"cli", "--stage"}},
        {{"cli", "x=1", "--use"}, {"cli", "x=1"}},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(HandOverArguments(in), want);
}

TEST(SchemaListing, PadsNamesToTheLongestInByteOrder) {
    // The longest name has 11 characters, so "a" gets 10 spaces. Byte order puts "B" before "a".
    SchemaMap schemas;
    schemas["b.long.name"] = Schema{.Description = "second", .Type = "[]string"};
    schemas["a"] = Schema{.Description = "first", .Type = "int"};
    schemas["B"] = Schema{.Description = "upper", .Type = "bool"};
    EXPECT_EQ(SchemaListing(schemas),
              "B          \n  (bool) upper\n"
              "a          \n  (int) first\n"
              "b.long.name\n  ([]string) second\n");
    EXPECT_EQ(SchemaListing({}), "");
}

TEST(ConfigurationErrors, OnlyANonEmptyListOfStringsCounts) {
    const std::pair<Value, bool> cases[] = {
        {Value(std::vector<std::string>{"bad"}), true},
        {Value(std::vector<std::string>{}), false},
        {Value(ValueList{Value("bad")}), true},
        {Value(ValueList{Value(1)}), false},
        {Value("bad"), false},
        {Value(), false},
    };
    for (const auto& [value, want] : cases) EXPECT_EQ(HoldsConfigurationErrors(value), want) << ToDisplay(value);
}

TEST(WaitForDone, ValueOrCloseArrivesElseTimeout) {
    Queue<DoneSignal> signalled;
    signalled.push(DoneSignal{});
    EXPECT_TRUE(WaitForDone(signalled).has_value());

    // A closed queue counts as done even though no value was ever pushed.
    Queue<DoneSignal> closed;
    closed.close();
    EXPECT_TRUE(WaitForDone(closed).has_value());

    // Nothing is pushed or closed here, so only the timeout can end the wait; 20 ms keeps the test
    // short.
    Queue<DoneSignal> silent;
    auto waited = WaitForDone(silent, std::chrono::milliseconds(20));
    ASSERT_FALSE(waited.has_value());
    EXPECT_EQ(waited.error().text(), "timeout error");
}

}  // namespace
}  // namespace ostrel::cli
