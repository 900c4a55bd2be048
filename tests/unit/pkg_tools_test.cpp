/*
 * These tests publish small tool and workflow packages, build a package manager over them and
 * check what it returns, prints, logs and leaves in the cache. Most of them go through tools.Use,
 * which gives back an empty path when there is no other CLI to hand over to, and otherwise the
 * path of the newly installed one. What happens to the running executable depends on where
 * host_->executable points: into the tool cache, at a symbolic link or at a regular file. A test
 * changes the published packages before it builds the manager that has to see them.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/package_fixture.hpp"

namespace ostrel::pkg {
namespace {

using ostrel::testing::PackageTest;
using ostrel::testing::ReadFile;
using ostrel::testing::WorkflowFile;
using ostrel::testing::WriteFile;

// Writes its four arguments, one a line, to $TESSARY_RECORD.
constexpr const char* kTessary =
    R"([{"name": "tessary", "data": "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$TESSARY_RECORD.tmp\"\nmv \"$TESSARY_RECORD.tmp\" \"$TESSARY_RECORD\"\n", "mode": 493}])";
// The mode is decimal because JSON has no octal numbers: 493 is 0755, so the unpacked file is
// executable.
constexpr const char* kCli = R"([{"name": "ostrel-cli", "data": "new cli", "mode": 493}])";

// Publishes one companion tool and two CLI versions. The tests pass 3.0.18 as the running version,
// and 3.1.0 is the newer one that "latest" names. Both CLI archives hold the same bytes, so a test
// can tell them apart only by path.
class ToolsTest : public PackageTest {
protected:
    void SetUp() override {
        PackageTest::SetUp();
        AddZip("tool", "tessary", "1.0.0", kTessary);
        AddZip("tool", "ostrel-cli", "3.0.18", kCli);
        AddZip("tool", "ostrel-cli", "3.1.0", kCli);
        Label("tool", "tessary", "latest", "1.0.0");
        Label("tool", "ostrel-cli", "latest", "3.1.0");
        record_ = (home_.path() / "tessary-args").string();
        // The script finds its output file through the environment, which a child process receives
        // when it starts, so this has to be set before Use runs.
        setenv("TESSARY_RECORD", record_.c_str(), 1);
    }
    void TearDown() override {
        // The environment belongs to the whole process, so the variable is removed before another
        // test can inherit it.
        unsetenv("TESSARY_RECORD");
        PackageTest::TearDown();
    }
    std::unique_ptr<PackageManager> Ready() {
        auto pm = NewManager();
        Register(*pm);
        return pm;
    }
    // Builds the path only; whether the version was really installed needs its own check.
    std::string NewCli() const { return CachePath("tools/ostrel-cli/versions/3.1.0/ostrel-cli"); }
    // The script runs in a process of its own and may finish after Use has returned, so this polls
    // up to 500 times 10 ms, about five seconds. The script writes a temporary file and renames
    // it, so once the record exists it is complete.
    std::string WaitForRecord() const {
        for (int i = 0; i < 500 && !std::filesystem::exists(record_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return ReadFile(record_);
    }

    std::string record_;
};

TEST_F(ToolsTest, OnlyTheCompanionToolIsInstalled) {
    auto pm = Ready();
    // The arguments are the wanted tools with their versions, the log file name that is passed on
    // to the companion tool, and the version now running.
    auto path = pm->tools.Use({{"tessary", "1.0.0"}}, "ostrel.log", "3.0.18");
    ASSERT_TRUE(path) << path.error().text();
    EXPECT_EQ(*path, "");
    EXPECT_TRUE(std::filesystem::exists(CachePath("tools/tessary/versions/1.0.0/tessary")));
    EXPECT_EQ(host_->out.str(), "");
}

TEST_F(ToolsTest, SameVersionDoesNothingMore) {
    auto pm = Ready();
    // The wanted version equals the running one, so Use stops there even though 3.1.0 is
    // published.
    auto path = pm->tools.Use({{"ostrel-cli", "3.0.18"}}, "ostrel.log", "3.0.18");
    ASSERT_TRUE(path) << path.error().text();
    EXPECT_EQ(*path, "");
    EXPECT_TRUE(log_->Has("already running the same version of ostrel-cli"));
    EXPECT_EQ(host_->out.str(), "");
}

TEST_F(ToolsTest, RunningFromTheCacheHandsOverDirectly) {
    // The test creates no file at this path; its place below the tool cache is what selects the
    // direct handover.
    host_->executable = CachePath("tools/ostrel-cli/versions/3.0.1/ostrel-cli");
    auto pm = Ready();
    auto path = pm->tools.Use({{"ostrel-cli", "3.1.0"}}, "ostrel.log", "3.0.18");
    ASSERT_TRUE(path) << path.error().text();
    EXPECT_EQ(*path, NewCli());
    EXPECT_EQ(host_->out.str(), "replaceTarget:  " + host_->executable + " true\n");
    EXPECT_TRUE(log_->Has("Latest ostrel-cli executable downloaded to \"" + NewCli() + "\""));
    // The "-copy" file is made for the companion tool, so its absence shows that no replacement
    // was prepared.
    EXPECT_FALSE(std::filesystem::exists(NewCli() + "-copy"));
}

TEST_F(ToolsTest, SymbolicLinkIsRepointed) {
    WriteFile(home_.path() / "old-cli", "old");
    std::filesystem::create_directories(home_.path() / "bin");
    std::filesystem::create_symlink(home_.path() / "old-cli", host_->executable);
    auto pm = Ready();
    auto path = pm->tools.Use({{"ostrel-cli", "latest"}}, "ostrel.log", "3.0.18");
    ASSERT_TRUE(path) << path.error().text();
    EXPECT_EQ(*path, NewCli());
    // read_symlink returns the link's own target without following it, so this sees the link
    // itself change.
    EXPECT_EQ(std::filesystem::read_symlink(host_->executable).string(), NewCli());
    EXPECT_EQ(host_->out.str(), "replaceTarget:  " + host_->executable + " false\n");
    EXPECT_TRUE(log_->Has("Updated symlink to point to latest ostrel-cli executable"));
    // Writing through the link would have overwritten this file.
    EXPECT_EQ(ReadFile(home_.path() / "old-cli"), "old");
}

TEST_F(ToolsTest, RegularFileIsReplacedByTheCompanionTool) {
    WriteFile(host_->executable, "old");
    auto pm = Ready();
    auto path = pm->tools.Use({{"ostrel-cli", "3.1.0"}}, "ostrel.log", "3.0.18");
    ASSERT_TRUE(path) << path.error().text();
    EXPECT_EQ(*path, NewCli());
    // The four lines are the process to wait for, the copy to install, the file to replace and the
    // log name. Use runs inside the test process, so the first is the test's own getpid().
    EXPECT_EQ(WaitForRecord(),
              std::to_string(getpid()) + "\n" + NewCli() + "-copy\n" + host_->executable + "\nostrel.log\n");
    EXPECT_EQ(ReadFile(NewCli() + "-copy"), "new cli");
    struct stat st {};
    ASSERT_EQ(stat((NewCli() + "-copy").c_str(), &st), 0);
    // The mask picks the three execute bits, so the copy has to stay executable for owner, group
    // and others.
    EXPECT_EQ(st.st_mode & 0111, 0111u);
    EXPECT_TRUE(log_->Has("Download complete. Replacing ostrel-cli binary."));
    EXPECT_EQ(ReadFile(host_->executable), "old") << "the companion tool does the replacing";
}

TEST_F(ToolsTest, MissingCompanionToolFailsTheReplacement) {
    WriteFile(host_->executable, "old");
    // Must come before Ready, so that the manager never sees the tool.
    items_["tool"].erase("tessary");
    auto pm = Ready();
    auto path = pm->tools.Use({{"ostrel-cli", "3.1.0"}}, "ostrel.log", "3.0.18");
    ASSERT_FALSE(path);
    EXPECT_TRUE(path.error().text().starts_with("unable to replace current executable: ")) << path.error().text();
    EXPECT_TRUE(log_->Has("Latest ostrel-cli executable downloaded to \"" + NewCli() + "\""));
    // The download comes before the replacement and is kept when the replacement fails.
    EXPECT_TRUE(std::filesystem::exists(NewCli()));
}

TEST_F(ToolsTest, ToolsWithLabel) {
    auto pm = Ready();
    struct Case {
        std::string tool, label;
        std::map<std::string, std::string> want;
        std::string wantError;
    };
    // Without a tool name every tool is looked up, and the text must then be a label: "3.0.18" is
    // a version of ostrel-cli but no label, so it fails. With a tool name either is accepted. An
    // unknown tool gives an empty map and no error.
    const Case cases[] = {
        {"", "", {{"ostrel-cli", "3.1.0"}, {"tessary", "1.0.0"}}, ""},
        {"ostrel-cli", "3.0.18", {{"ostrel-cli", "3.0.18"}}, ""},
        {"ostrel-cli", "9.9.9", {}, "label/version \"9.9.9\" not found for tool \"ostrel-cli\""},
        {"", "3.0.18", {}, "label \"3.0.18\" not found for tool \"ostrel-cli\""},
        {"nothing", "latest", {}, ""},
    };
    for (const auto& c : cases) {
        auto got = pm->tools.WithLabel(c.tool, c.label);
        if (c.wantError.empty()) {
            ASSERT_TRUE(got) << got.error().text();
            EXPECT_EQ(*got, c.want) << c.tool << "@" << c.label;
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().text(), c.wantError);
        }
    }
    // WithLabel only resolves versions; it must not install them.
    EXPECT_FALSE(std::filesystem::exists(CachePath("tools/ostrel-cli/versions")));
}

TEST_F(ToolsTest, UpdateBringsInstalledWorkflowsToTheDefaultLabel) {
    auto empty = Ready();
    ASSERT_TRUE(empty->installer.UpdateWorkflows());
    EXPECT_FALSE(std::filesystem::exists(CachePath("workflows/scan")));

    AddWorkflow("scan", "1.0", WorkflowFile("scan", "1.0"));
    AddWorkflow("scan", "2.0", WorkflowFile("scan", "2.0"));
    AddWorkflow("idle", "1.0", WorkflowFile("idle", "1.0"));
    Label("workflow", "scan", "latest", "2.0");
    Label("workflow", "idle", "latest", "1.0");
    auto pm = Ready();
    ASSERT_TRUE(pm->installer.InstallWorkflow("scan", "1.0", WhenInstalled::Complete));
    // A second manager that gets its registries from Load, so the update has to work from what the
    // first one saved.
    auto again = NewManager();
    ASSERT_TRUE(again->registries.Load());
    ASSERT_TRUE(again->installer.UpdateWorkflows());
    EXPECT_TRUE(log_->Has("Checking workflow \"scan\" for updates"));
    EXPECT_TRUE(std::filesystem::exists(CachePath("workflows/scan/versions/2.0/workflow.json")));
    // "idle" is published and labelled but was never installed, so an update must not fetch it.
    EXPECT_FALSE(std::filesystem::exists(CachePath("workflows/idle/versions")));
}

}  // namespace
}  // namespace ostrel::pkg
