/*
 * Checks the exact text that listing prints, for all registries and for one item, using registries
 * published on a local test server. Each test adds items, registers them through a manager and
 * reads the text back from the host's output stream. Details of one item need its sub-registry in
 * the cache, so those tests go through Ready(), which refreshes first; the list of all names works
 * straight after registration.
 */
#include <filesystem>

#include "support/package_fixture.hpp"

namespace ostrel::pkg {
namespace {

using ostrel::testing::PackageTest;
using ostrel::testing::WorkflowFile;
using ostrel::testing::WriteFile;

constexpr const char* kEntry = R"([{"name": "x", "data": "x"}])";

class ListingTest : public PackageTest {
protected:
    std::unique_ptr<PackageManager> Ready() {
        auto pm = NewManager();
        Register(*pm);
        EXPECT_TRUE(pm->registries.Refresh());
        // Emptied so that the exact comparisons see only text printed after this point.
        host_->out.str("");
        return pm;
    }
};

TEST_F(ListingTest, AllNames) {
    AddZip("tool", "tessary", "1.0.0", kEntry);
    AddZip("tool", "ostrel-cli", "3.0.18", kEntry);
    AddWorkflow("scan", "1.0.0", WorkflowFile("scan", "1.0.0"));
    auto pm = NewManager();
    Register(*pm);
    // The second registry lists the same items. Names are not merged across registries, so each
    // one is printed twice.
    ASSERT_TRUE(pm->registries.Register(Publish("second")));
    ASSERT_TRUE(pm->listing.List({}));
    EXPECT_EQ(host_->out.str(),
              "Tools:\n - ostrel-cli\n - ostrel-cli\n - tessary\n - tessary\nWorkflows:\n - scan\n - scan\n");

    // The same manager goes on with an empty registry: names listed earlier must be gone, and both
    // headings stay with nothing under them.
    items_.clear();
    std::filesystem::remove_all(CachePath("registries"));
    Publish();
    ASSERT_TRUE(pm->registries.Register(server_->Url("/main.json")));
    host_->out.str("");
    ASSERT_TRUE(pm->listing.List({}));
    EXPECT_EQ(host_->out.str(), "Tools:\nWorkflows:\n");
}

TEST_F(ListingTest, OneItemWithStatusAndLabels) {
    for (const char* v : {"1.0.0", "2.0.0", "2.1.0"}) AddWorkflow("scan", v, WorkflowFile("scan", v));
    Label("workflow", "scan", "latest", "2.1.0");
    Label("workflow", "scan", "staging", "2.0.0");
    auto pm = Ready();
    // 2.0.0 is left out, so its line carries no install mark. An installed version without a label
    // ends in a blank.
    for (const char* v : {"1.0.0", "2.1.0"})
        WriteFile(CachePath(std::string("workflows/scan/versions/") + v + "/workflow.json"), "{}");
    ASSERT_TRUE(pm->listing.List({"SCAN"}));
    EXPECT_EQ(host_->out.str(), "scan\n - 2.1.0 (installed) \"latest\"\n - 2.0.0 \"staging\"\n - 1.0.0 (installed) \n");
}

TEST_F(ListingTest, VersionOrderAndSeveralLabels) {
    // Text order would put 1.9.0 above 1.10.0; version order does not, and nightly, being no
    // version number, goes last.
    for (const char* v : {"1.2.0", "1.10.0", "1.9.0", "nightly"}) AddZip("tool", "tessary", v, kEntry);
    Label("tool", "tessary", "latest", "1.10.0");
    Label("tool", "tessary", "stable", "1.10.0");
    auto pm = Ready();
    // For a tool, the bare version directory is enough to count as installed.
    std::filesystem::create_directories(CachePath("tools/tessary/versions/1.9.0"));
    ASSERT_TRUE(pm->listing.List({"tessary"}));
    std::string out = host_->out.str();
    EXPECT_TRUE(out == "tessary\n - 1.10.0 \"latest\" \"stable\"\n - 1.9.0 (installed) \n - 1.2.0\n - nightly\n" ||
                out == "tessary\n - 1.10.0 \"stable\" \"latest\"\n - 1.9.0 (installed) \n - 1.2.0\n - nightly\n")
        << out;
}

TEST_F(ListingTest, NothingToList) {
    auto empty = NewManager();
    auto st = empty->listing.List({});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(),
              "root registry file not found. Please run the --register command to setup ostrel-cli package manager");

    AddWorkflow("scan", "1.0.0", WorkflowFile("scan", "1.0.0"));
    auto pm = NewManager();
    Register(*pm);
    // An unknown name is logged as an error, yet the call itself succeeds.
    ASSERT_TRUE(pm->listing.List({"nothing"}));
    EXPECT_TRUE(log_->Has("No \"nothing\" found in registry\n", log::Level::Error));
    EXPECT_EQ(host_->out.str(), "");

    // The root registry lists scan, but without a refresh its sub-registry is not in the cache, so
    // this call fails.
    auto missing = pm->listing.List({"scan"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(),
              "cannot find registry for scan workflow. please run the `--register` command to download it");
}

}  // namespace
}  // namespace ostrel::pkg
