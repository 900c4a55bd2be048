/*
 * Checks how command line words become queued actions, assignments or an early stop. ScanArguments
 * looks options up by name, takes the words they need as arguments and files each action in the
 * run's tasks under its priority, while words with an equals sign are returned as assignments.
 * Scanning does not run the queue, so these tests inspect the tasks themselves. A stop value in
 * the result ends the run with that exit code: 9 for a bad word, 0 after a processor such as
 * --version.
 */
#include <gtest/gtest.h>

#include "cli/ostrel.hpp"
#include "cli/scan.hpp"

namespace ostrel::cli {
namespace {

// A flat copy of one queued action, so that a row of the table can be compared with plain numbers
// and words.
struct Queued {
    int priority;
    Words args;
};

// Flattens the tasks in run order: lower priorities come first, and actions of equal priority keep
// the order in which they were given.
std::vector<Queued> queued(const Ostrel& run) {
    std::vector<Queued> all;
    for (const auto& [priority, actions] : run.tasks) {
        for (const auto& action : actions) all.push_back({priority, action.Args});
    }
    return all;
}

// The last row shows the sorting. --debug and --use share priority 1 and stay in the order typed,
// then comes --install with 2 and --purge with 3, although --purge was typed second. Assignments
// are kept whole, so a.b=x=y is not split at this stage.
TEST(Scan, SortsWordsIntoOptionsAndAssignments) {
    struct Case {
        Words words;
        std::vector<std::pair<int, Words>> queued;  // priority, arguments, in run order
        Words assignments;
    };
    const Case cases[] = {
        // An option's argument is never read as an option, however it looks.
        {{"--out", "--help"}, {{2, {"--help"}}}, {}},
        {{"--schema", "--stage", "w"}, {{1, {"w"}}, {3, {}}}, {}},
        {{"--stage", "a", "--stage", "b"}, {{1, {"a"}}, {1, {"b"}}}, {}},
        {{"a.b=x=y", "--home", "h", "a.c="}, {{0, {"h"}}}, {"a.b=x=y", "a.c="}},
        {{"=x"}, {}, {"=x"}},
        {{"--debug", "--purge", "--install", "w@1", "--use", "all"},
         {{1, {}}, {1, {"all"}}, {2, {"w@1"}}, {3, {}}},
         {}},
    };
    for (const auto& c : cases) {
        // The queue lives in the run, so a shared one would carry actions from row to row.
        Ostrel run;
        ScanResult result = ScanArguments(run, c.words);
        EXPECT_FALSE(result.stop.has_value()) << c.words[0];
        EXPECT_EQ(result.assignments, c.assignments);
        const auto got = queued(run);
        // The sizes must match before the loop, which indexes both lists with the same i.
        ASSERT_EQ(got.size(), c.queued.size()) << c.words[0];
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].priority, c.queued[i].first) << c.words[0] << " #" << i;
            EXPECT_EQ(got[i].args, c.queued[i].second) << c.words[0] << " #" << i;
        }
    }
}

// The rows include an option without its argument, a word with a leading dash that is no option, a
// word without an equals sign, an option in the wrong case, and an argument attached with an
// equals sign. The valid x=1 before --out does not keep the scan from stopping.
TEST(Scan, BadWordsStopWithNine) {
    const Words cases[] = {
        {"--stage"}, {"x=1", "--out"}, {"-x=1"}, {"x"}, {""}, {"--Stage", "w"}, {"--home=dir"},
    };
    for (const auto& words : cases) {
        Ostrel run;
        testing::internal::CaptureStdout();
        ScanResult result = ScanArguments(run, words);
        // Ends the capture before an assertion that may leave the test, because GoogleTest allows
        // one capture of standard output at a time.
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(result.stop.has_value()) << words[0];
        EXPECT_EQ(*result.stop, 9) << words[0];
    }
}

TEST(Scan, ProcessorEndsTheScanWithoutRunningQueuedWork) {
    Ostrel run;
    testing::internal::CaptureStdout();
    ScanResult result = ScanArguments(run, {"--stage", "a", "--version", "--bogus"});
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(result.stop.has_value());
    // A stop of 0 also shows that --bogus was not reached, since an unknown word would have given
    // 9.
    EXPECT_EQ(*result.stop, 0);
    EXPECT_EQ(out, std::string(OSTREL_VERSION) + "\n");
    // The stage was queued but nothing ran it, and the word after the processor was not scanned.
    EXPECT_TRUE(run.Stages.empty());
}

// Pins the order in which options run and how many words each takes. Priority decides the run
// order, lowest first, so --home at 0 comes before the rest. Size is the number of following words
// the scan consumes: 1 for --out, 0 for --debug.
TEST(OptionTable, PrioritiesAndSizes) {
    struct Case {
        const char* word;
        int priority, size;
    };
    // clang-format off
    const Case cases[] = {
        {"--home", 0, 1},       {"--input", 1, 1},   {"--stage", 1, 1},         {"--use", 1, 1},
        {"--verbose", 1, 0},    {"--diagnostics", 1, 0}, {"--log", 1, 1},       {"--debug", 1, 0},
        {"--json-log", 1, 0},   {"--json-log-file", 1, 0}, {"--out", 2, 1},
        {"--include-sensitive-information", 2, 0}, {"--install", 2, 1},         {"--update", 2, 0},
        {"--schema", 3, 0},     {"--purge", 3, 0},   {"--plan", 1, 0},
    };
    // clang-format on
    OptionTable table;
    for (const auto& c : cases) {
        CLIOption* option = table.find(c.word);
        ASSERT_NE(option, nullptr) << c.word;
        EXPECT_EQ(option->Priority(), c.priority) << c.word;
        EXPECT_EQ(option->Size(), c.size) << c.word;
    }
    // These names must not be found in the option table. Lookup is exact, so --OUT does not find
    // --out, and there is no short form -o.
    for (const char* word : {"--help", "--list", "--uninstall", "--register", "--OUT", "-o"}) {
        EXPECT_EQ(table.find(word), nullptr) << word;
    }
}

}  // namespace
}  // namespace ostrel::cli
