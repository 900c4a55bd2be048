// Real adapter programs run through the manager and the execution driver.
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "unit/adapters_support.hpp"
#include "util/json_value.hpp"

namespace ostrel::adapters {
namespace {

using testing::Fixture;
using testing::ReadFile;
using testing::WriteFile;

namespace fs = std::filesystem;

using ExecuteTest = testing::RunFixture;

// Runs small shell scripts as adapters and checks what they leave behind: files in the adapter's
// home, values in the state, log entries and the errors returned by Run. The tests load a workflow
// written as JSON, with the path of a fixture script spliced into its command, and then run a
// stage. An adapter gets its inputs in data.json in its home and can hand results back by changing
// that file, which is gone once the run ends.
TEST_F(ExecuteTest, InputsArriveInOwnerOnlyDataFileThatIsRemoved) {
    // scan.unread is declared and has a value, but no "in" pattern matches it, so the program must
    // not get to see it.
    Load(R"({"schema":{"scan.project.name":{"type":"string"},"scan.token":{"type":"string","isSensitive":true},
                       "scan.unread":{"type":"string"}},
             "data":{"scan":{"project":{"name":"demo"},"token":"s3cret","unread":"x"}},
             "adapters":[{"name":"reader","type":"json","stage":"scan",
                          "config":{"command":["sh",)" +
         Script("record_inputs.sh") + R"(],
                                    "in":["scan.project.*","scan.token"]}}]})");
    EXPECT_TRUE(Run({"scan"}).empty());

    const std::string home = AdapterHome("reader");
    auto seen = ParseJsonValue(ReadFile(home + "/seen.json"));
    ASSERT_TRUE(seen.has_value()) << seen.error().text();
    // The wildcard scan.project.* brings in the name, and scan.token is named outright.
    // adapter.home arrives although "in" does not list it.
    Value want(
        ValueMap{{"data", ValueMap{{"adapter", ValueMap{{"home", home}}},
                                   {"scan", ValueMap{{"project", ValueMap{{"name", "demo"}}}, {"token", "s3cret"}}}}}});
    EXPECT_EQ(*seen, want) << ToDisplay(*seen);
    // Mode 600 lets just the owner read and write, which matters as the file carries a sensitive
    // value. The mode comes from a file in the home because data.json itself no longer exists
    // after the run.
    EXPECT_EQ(ReadFile(home + "/mode"), "600\n");
    EXPECT_FALSE(fs::exists(home + "/data.json"));
    EXPECT_TRUE(logs_->has_field("getLock", "reader"));
    EXPECT_TRUE(logs_->has_field("adapterComplete", "reader"));
}

TEST_F(ExecuteTest, CaptureFilesNamedByStampBeginWithCommandLine) {
    Load(R"({"adapters":[{"name":"talker","type":"json","stage":"scan",
                          "config":{"command":["sh",)" +
         Script("mixed_output.sh") + R"(]}}]})");
    EXPECT_TRUE(Run({"scan"}).empty());

    const std::string home = AdapterHome("talker");
    // The configured command is just "sh" and the script; the path of the data file is added as
    // the last argument, so it shows up in the header.
    const std::string header = "sh " + Fixture("mixed_output.sh") + " " + home + "/data.json\n";
    // A matching name is 2024_Mar_05_14.07.09-stdout. The group picks out the stream, which
    // becomes the key in captures.
    const RE2 name(R"(\d{4}_[A-Z][a-z]{2}_\d{2}_\d{2}\.\d{2}\.\d{2}-(stdout|stderr))");
    std::map<std::string, std::string> captures;
    for (const auto& entry : fs::directory_iterator(home)) {
        std::string stream;
        const std::string file = entry.path().filename().string();
        // Every entry in the home must match, so a data.json left behind would fail here too.
        ASSERT_TRUE(RE2::FullMatch(file, name, &stream)) << file;
        captures[stream] = ReadFile(entry.path().string());
    }
    ASSERT_EQ(captures.size(), 2u);
    // The captures keep the program's bytes as they came: JSON lines are not reformatted, and the
    // last line gains no line break.
    EXPECT_EQ(captures["stdout"], header + "plain out\n" +
                                      R"({"level":"warn","time":"2024-03-05T14:07:09Z","msg":"structured","step":3})"
                                      "\n"
                                      R"({"level":"loud","time":"2024-03-05T14:07:09Z","msg":"bad level"})"
                                      "\n"
                                      R"({"level":"info",)"
                                      "\nno line break");
    EXPECT_EQ(captures["stderr"], header + "plain err\n" +
                                      R"({"level":"panic","time":"2024-03-05T14:07:09Z","msg":"adapter panic"})"
                                      "\n");
}

TEST_F(ExecuteTest, EveryLineRelayedWhateverItsForm) {
    Load(R"({"adapters":[{"name":"talker","type":"json","stage":"scan",
                          "config":{"command":["sh",)" +
         Script("mixed_output.sh") + R"(]}}]})");
    EXPECT_TRUE(Run({"scan"}).empty());

    // This is valid JSON, but "loud" is not a known level, so the line is relayed whole as plain
    // text instead of being reduced to its msg.
    const std::string bad_level = R"({"level":"loud","time":"2024-03-05T14:07:09Z","msg":"bad level"})";
    const std::string cut_short = R"({"level":"info",)";
    // A JSON line that was understood appears as its msg, "structured"; the others appear as the
    // raw line.
    const std::vector<std::string> out_lines = {"plain out", "structured", bad_level, cut_short, "no line break"};
    const std::vector<std::string> err_lines = {"plain err", "adapter panic"};
    // The two streams are relayed independently: each keeps its own order.
    std::vector<std::string> got_out, got_err;
    for (const auto& e : logs_->entries()) {
        // The capture also holds entries that are not adapter output, so those without this
        // adapter's name are passed over.
        const std::string* name = e.fields.FindString("adapterName");
        if (name == nullptr || *name != "talker") continue;
        std::string message = e.message;
        // Relayed text may still end in its line break. One is removed so that such lines compare
        // equal to the expected ones.
        if (message.ends_with('\n')) message.pop_back();
        // The "parsed" field marks lines that were understood as structured log entries.
        const bool parsed = e.fields.find("parsed") != nullptr;
        if (std::ranges::find(out_lines, message) != out_lines.end()) {
            got_out.push_back(message);
            EXPECT_EQ(parsed, message == "structured") << message;
            // The structured line keeps its own level, "warn"; plain stdout lines are logged as
            // Info.
            EXPECT_EQ(e.level, message == "structured" ? log::Level::Warning : log::Level::Info) << message;
        } else if (std::ranges::find(err_lines, message) != err_lines.end()) {
            got_err.push_back(message);
            EXPECT_EQ(parsed, message == "adapter panic") << message;
            // Plain stderr lines are logged as Error. The level of the parsed "adapter panic" line
            // is left unchecked.
            if (!parsed) {
                EXPECT_EQ(e.level, log::Level::Error);
            }
        } else {
            // Catches lines that belong to neither list; the two comparisons at the end catch
            // lost, repeated or reordered ones.
            ADD_FAILURE() << "unexpected line: " << message;
        }
        if (message == "structured") {
            // Fields of the JSON line beyond level, time and msg are carried over, and the number
            // 3 stays an integer.
            const Value* step = e.fields.find("step");
            ASSERT_NE(step, nullptr);
            EXPECT_EQ(*step, Value(int64_t{3}));
        }
    }
    EXPECT_EQ(got_out, out_lines);
    EXPECT_EQ(got_err, err_lines);
}

TEST_F(ExecuteTest, OutputsAdoptedOnlyForOutPatternsEvenWhenProgramFails) {
    // The same outputs are expected for both exit statuses; just the list of errors differs.
    struct Case {
        int exit;
        std::vector<std::string> errors;
    } cases[] = {{0, {}}, {1, {"exit status 1"}}};
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.exit);
        StartRun();
        const std::string state = dir_ / "result.json";
        WriteFile(state, R"({"data":{"scan":{"findings":["b","c"],"other":"ignored","count":4}}})");
        Load(R"({"schema":{"scan.findings":{"type":"[]string"},"scan.other":{"type":"string"},
                           "scan.count":{"type":"int"}},
                 "data":{"scan":{"findings":["a"]}},
                 "adapters":[{"name":"writer","type":"json","stage":"scan",
                              "config":{"command":["sh",)" +
             Script("write_state.sh") + "," + Q(state) + "," + Q(std::to_string(tc.exit)) +
             R"(],"out":["scan.findings","scan.count"]}}]})");
        EXPECT_EQ(Run({"scan"}), tc.errors);
        // The list from the file is appended to the value already there: ["a"] and ["b","c"] give
        // ["a","b","c"]. scan.count had no value and becomes 4.
        EXPECT_EQ(Get("scan.findings"), Value(std::vector<std::string>{"a", "b", "c"}));
        EXPECT_EQ(Get("scan.count"), Value(int64_t{4}));
        // The program wrote scan.other too, but "out" does not name it, so it stays unset and Get
        // returns this placeholder text.
        EXPECT_EQ(Get("scan.other"), Value("<resource not initialized: scan.other>"));
        EXPECT_FALSE(fs::exists(AdapterHome("writer") + "/data.json"));
    }
}

TEST_F(ExecuteTest, DeletedOrCorruptDataFileFailsTheAdapter) {
    const std::string corrupt = dir_ / "corrupt.json";
    WriteFile(corrupt, "{\"data\": {not json");
    // The prefix tells the two failures apart: "state/workflow file" when data.json cannot be
    // read, "state file" when it is read but does not parse.
    struct Case {
        std::string args;  // after the fixture script
        std::string prefix;
        std::string suffix;  // empty: the program succeeded, so no run error follows
    } cases[] = {
        {"\"0\"", "failed to load state/workflow file ", ""},
        {"\"3\"", "failed to load state/workflow file ", ": exit status 3"},
        {Q(corrupt) + ",\"0\"", "failed to load state file ", ""},
        {Q(corrupt) + ",\"2\"", "failed to load state file ", ": exit status 2"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.args);
        StartRun();
        // Arguments that begin with a quote and a slash start with a path, so they belong to
        // write_state.sh, while a bare status such as "0" goes to delete_data.sh. This relies on
        // dir_ being absolute.
        const std::string script = tc.args.starts_with("\"/") ? "write_state.sh" : "delete_data.sh";
        Load(R"({"adapters":[{"name":"breaker","type":"json","stage":"scan",
                              "config":{"command":["sh",)" +
             Script(script) + "," + tc.args + R"(]}}]})");
        auto errors = Run({"scan"});
        // A program that both breaks its data file and exits with an error still gives one entry,
        // with the load failure first and the exit status at its end.
        ASSERT_EQ(errors.size(), 1u);
        const std::string data = AdapterHome("breaker") + "/data.json";
        EXPECT_TRUE(errors[0].starts_with(tc.prefix + data + ": ")) << errors[0];
        // A program that exits with 0 must not have an exit status mentioned in its error.
        if (tc.suffix.empty()) {
            EXPECT_EQ(errors[0].find("exit status"), std::string::npos) << errors[0];
        } else {
            EXPECT_TRUE(errors[0].ends_with(tc.suffix)) << errors[0];
        }
        // The failed load must not skip the end of the adapter's run: the file is removed and
        // completion is logged in all four cases.
        EXPECT_FALSE(fs::exists(data));
        EXPECT_TRUE(logs_->has_field("adapterComplete", "breaker"));
    }
}

TEST_F(ExecuteTest, ProgramThatCannotStartFailsAloneAndTheRunGoesOn) {
    Load(R"({"adapters":[{"name":"ghost","type":"json","stage":"scan",
                          "config":{"command":["/nonexistent/ostrel-adapter"]}},
                         {"name":"worker","type":"json","stage":"scan",
                          "config":{"command":["sh",)" +
         Script("record_inputs.sh") + R"(]}}]})");
    // Both adapters belong to the stage "scan", so one run covers the one that cannot start and
    // the one that can.
    auto errors = Run({"scan"});
    EXPECT_EQ(errors,
              std::vector<std::string>{"cannot start \"/nonexistent/ostrel-adapter\": No such file or directory"});
    // The data file must be absent even though no program ran to use it, and completion is still
    // logged.
    EXPECT_FALSE(fs::exists(AdapterHome("ghost") + "/data.json"));
    EXPECT_TRUE(logs_->has_field("adapterComplete", "ghost"));
    // This file shows that the second adapter ran in spite of the first one's failure.
    EXPECT_TRUE(fs::exists(AdapterHome("worker") + "/seen.json"));
}

TEST_F(ExecuteTest, FailuresBeforeTheProgramRuns) {
    // scan.item has a type with a field of its own, so it is not a single value and cannot be
    // loaded as an input. The run stops there, before the command "true" is reached.
    const std::string custom_input = R"({"types":{"finding":{"id":{"type":"string"}}},
                                         "schema":{"scan.item":{"type":"finding"}},
                                         "adapters":[{"name":"early","type":"json","stage":"scan",
                                                      "config":{"command":["true"],"in":["scan.item"]}}]})";
    const std::string plain = R"({"adapters":[{"name":"early","type":"json","stage":"scan",
                                               "config":{"command":["true"]}}]})";
    struct Case {
        std::string name;
        std::string workflow;
        std::string obstacle;  // "home": the home is a file; "data": data.json is a directory
        std::string error;     // with HOME for the home directory
    } cases[] = {
        {"input of a custom type", custom_input, "",
         "error occurred when loading required resources: The namespace 'scan.item' can't be evaluated as single "
         "value"},
        {"home not a directory", plain, "home",
         "error occurred when creating adapter home directory \"adapter.home\": mkdir HOME: not a directory"},
        {"data file not writable", plain, "data",
         "error occurred when encoding state to file: open HOME/early/data.json: is a directory"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // The previous case may have left "home" as a plain file or data.json as a directory, so
        // it has to go before the next case starts.
        std::filesystem::remove_all(dir_ / "home");
        StartRun();
        Load(tc.workflow);
        if (tc.obstacle == "home") WriteFile(dir_ / "home", "");
        // This also creates the adapter's home, so that step succeeds and the failure moves on to
        // opening data.json, which is a directory.
        if (tc.obstacle == "data") fs::create_directories(AdapterHome("early") + "/data.json");
        std::string want = tc.error;
        // The real home differs from run to run, so it is filled in here. No expected message
        // contains HOME more than once, so a single replacement is enough.
        if (auto at = want.find("HOME"); at != std::string::npos) want.replace(at, 4, manager_->Home());
        EXPECT_EQ(Run({"scan"}), std::vector<std::string>{want});
        // No lock entry for the adapter shows that it failed before that step.
        EXPECT_FALSE(logs_->has_field("getLock", "early"));
    }
}

TEST_F(ExecuteTest, DefaultAdapterInTargetModeWhoseInputsCannotLoad) {
    // level-default belongs to the stage "other", which is not requested. It comes into play
    // because reader needs scan.level, which has no value, and it then fails on its own input
    // scan.item.
    Load(R"({"types":{"finding":{"id":{"type":"string"}}},
             "schema":{"scan.item":{"type":"finding"},"scan.level":{"type":"int"}},
             "adapters":[{"name":"level-default","type":"default","stage":"other",
                          "config":{"target":"scan.level","command":["true"],"in":["scan.item"]}},
                         {"name":"reader","type":"json","stage":"scan",
                          "config":{"command":["sh",)" +
         Script("record_inputs.sh") + R"(],"in":["scan.level"]}}]})");
    auto errors = Run({"scan"});
    // The wording differs from that for an ordinary adapter with the same bad input: "while
    // loading resources" here, "when loading required resources" there.
    EXPECT_EQ(errors, std::vector<std::string>{"error occurred while loading resources: The namespace 'scan.item' "
                                               "can't be evaluated as single value"});
    EXPECT_FALSE(logs_->has_field("getLock", "level-default"));
}

TEST_F(ExecuteTest, StreamHungUpEarlyKeepsTheOther) {
    Load(R"({"adapters":[{"name":"hangup","type":"json","stage":"scan",
                          "config":{"command":["sh",)" +
         Script("close_stdout.sh") + R"(]}}]})");
    EXPECT_TRUE(Run({"scan"}).empty());
    auto lines = logs_->messages_with("adapterName", "hangup");
    // Both lines must arrive although one stream ended early. They are plain text, so the messages
    // keep their line breaks.
    EXPECT_EQ(lines, (std::vector<std::string>{"before hang-up\n", "after hang-up\n"}));
}

TEST_F(ExecuteTest, StagesNamedInDataFileRunInSameRun) {
    const std::string state = dir_ / "next.json";
    // The stage is written "Report" here and "report" in the adapter, so the match must not depend
    // on case.
    WriteFile(state, R"({"stages":["Report"]})");
    Load(R"({"adapters":[{"name":"first","type":"json","stage":"scan",
                          "config":{"command":["sh",)" +
         Script("write_state.sh") + "," + Q(state) + R"(,"0"]}},
                         {"name":"second","type":"json","stage":"report",
                          "config":{"command":["sh",)" +
         Script("record_inputs.sh") + R"(]}}]})");
    // Just "scan" is requested; "report" can run only because the first adapter's data file names
    // it. The second adapter's seen.json proves that it did.
    EXPECT_TRUE(Run({"scan"}).empty());
    EXPECT_TRUE(fs::exists(AdapterHome("second") + "/seen.json"));
}

TEST_F(ExecuteTest, DefaultAdapterInSetMode) {
    // The default adapter's stage, "other", is not requested either. It runs because reader asks
    // for scan.level while that has no value.
    Load(R"({"schema":{"scan.level":{"type":"int"}},
             "adapters":[{"name":"level-default","type":"default","stage":"other",
                          "config":{"set":{"key":"scan.level","value":3,"message":"using the default level"}}},
                         {"name":"reader","type":"json","stage":"scan",
                          "config":{"command":["sh",)" +
         Script("record_inputs.sh") + R"(],"in":["scan.level"]}}]})");
    EXPECT_TRUE(Run({"scan"}).empty());
    auto seen = ParseJsonValue(ReadFile(AdapterHome("reader") + "/seen.json"));
    ASSERT_TRUE(seen.has_value());
    // A substring is compared because the display also contains the adapter's home, which changes
    // from run to run.
    EXPECT_NE(ToDisplay(*seen).find("scan:map[level:3]"), std::string::npos) << ToDisplay(*seen);
    // The message is found under the "logger" field, not "adapterName", which marks relayed
    // program output. It must appear exactly once.
    auto lines = logs_->messages_with("logger", "level-default");
    EXPECT_EQ(std::ranges::count(lines, "using the default level"), 1) << ::testing::PrintToString(lines);
    EXPECT_TRUE(logs_->has_field("getLock", "level-default"));
    EXPECT_TRUE(logs_->has_field("adapterComplete", "level-default"));
}

TEST_F(ExecuteTest, DefaultAdapterInTargetMode) {
    const std::string state = dir_ / "computed.json";
    // The file offers two values, but the adapter's target is scan.level, so 7 is adopted and
    // scan.other stays unset.
    WriteFile(state, R"({"data":{"scan":{"level":7,"other":"not adopted"}}})");
    Load(R"({"schema":{"scan.level":{"type":"int"},"scan.other":{"type":"string"}},
             "adapters":[{"name":"level-default","type":"default","stage":"other",
                          "config":{"target":"scan.level","command":["sh",)" +
         Script("write_state.sh") + "," + Q(state) + R"(,"0"]}},
                         {"name":"reader","type":"json","stage":"scan",
                          "config":{"command":["sh",)" +
         Script("record_inputs.sh") + R"(],"in":["scan.level"]}}]})");
    EXPECT_TRUE(Run({"scan"}).empty());
    auto seen = ParseJsonValue(ReadFile(AdapterHome("reader") + "/seen.json"));
    ASSERT_TRUE(seen.has_value());
    EXPECT_NE(ToDisplay(*seen).find("scan:map[level:7]"), std::string::npos) << ToDisplay(*seen);
    EXPECT_EQ(Get("scan.other"), Value("<resource not initialized: scan.other>"));
    // A default adapter that runs a program has its data file removed like an ordinary one.
    EXPECT_FALSE(fs::exists(AdapterHome("level-default") + "/data.json"));
}

TEST_F(ExecuteTest, DefaultAdapterInSetModeWithoutValueFails) {
    // "set" names a key but has no "value", so there is nothing to give to scan.level when reader
    // asks for it.
    Load(R"({"schema":{"scan.level":{"type":"int"}},
             "adapters":[{"name":"level-default","type":"default","stage":"other",
                          "config":{"set":{"key":"scan.level"}}},
                         {"name":"reader","type":"json","stage":"scan",
                          "config":{"command":["sh",)" +
         Script("record_inputs.sh") + R"(],"in":["scan.level"]}}]})");
    auto errors = Run({"scan"});
    // The comparison is with the whole list, so the failed default must give this one error and no
    // second one for reader.
    EXPECT_EQ(errors, std::vector<std::string>{"default Adapter set.value field cannot be empty or null"});
}

}  // namespace
}  // namespace ostrel::adapters
