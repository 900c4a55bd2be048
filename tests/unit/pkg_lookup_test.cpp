/*
 * Checks how a workflow name and an optional version become a file in the cache, and how that file
 * and its dependencies are loaded. Local() writes a sub-registry and installed versions straight
 * to disk, a fake workflow manager records which files it is asked to load, and the tests compare
 * that record with the expected paths. The version helpers underneath, for labels, sorting and the
 * highest installed directory, are also tested on their own. The last test runs overlapping loads
 * on several threads against one shared manager.
 */
#include <filesystem>
#include <thread>

#include "pkg/versions.hpp"
#include "support/fake_workflow_manager.hpp"
#include "support/package_fixture.hpp"

namespace ostrel::pkg {
namespace {

using ostrel::testing::FakeWorkflowManager;
using ostrel::testing::PackageTest;
using ostrel::testing::WorkflowFile;
using ostrel::testing::WriteFile;

// No root registry is written by this fixture: the lookups here get by with the sub-registry file
// and the version directories alone.
class LookupTest : public PackageTest {
protected:
    // A sub-registry in the cache with these versions and labels, and the given versions installed.
    void Local(const std::string& name, const std::vector<std::string>& published,
               const std::map<std::string, std::string>& labels, const std::vector<std::string>& installed,
               const std::vector<std::pair<std::string, std::string>>& depends = {}) {
        // Published and installed versions are separate lists, so a test can label a version that
        // is not on disk, or the other way round.
        nlohmann::json reg = {{"name", name}, {"labels", labels}, {"versions", nlohmann::json::object()}};
        for (const auto& v : published) reg["versions"][v] = {{"url", "https://127.0.0.1:1/unused"}};
        WriteFile(CachePath("workflows/" + name + "/registry.json"), reg.dump());
        // The same dependencies go into the file of each installed version.
        for (const auto& v : installed)
            WriteFile(CachePath("workflows/" + name + "/versions/" + v + "/workflow.json"),
                      WorkflowFile(name, v, depends));
    }
    std::string File(const std::string& name, const std::string& version) {
        return CachePath("workflows/" + name + "/versions/" + version + "/workflow.json");
    }
};

TEST_F(LookupTest, DefaultLabelThenDependencies) {
    // The empty version in the lint dependency is resolved through lint's own latest label, giving
    // 1.0, just as the empty version of scan gives 2.0.0.
    Local("scan", {"1.0.0", "2.0.0"}, {{"latest", "2.0.0"}}, {"1.0.0", "2.0.0"}, {{"lint", ""}});
    Local("lint", {"1.0"}, {{"latest", "1.0"}}, {"1.0"});
    auto pm = NewManager();
    FakeWorkflowManager mgr(*pm, Cache());
    auto got = pm->lookup.LookupInCache(mgr, {WorkflowInfo{"scan", ""}});
    ASSERT_TRUE(got) << got.error().text();
    // The result repeats the versions as they were asked for, here empty, and not the ones they
    // were resolved to.
    EXPECT_EQ(*got, (std::vector<WorkflowInfo>{{"scan", ""}, {"lint", ""}}));
    EXPECT_EQ(mgr.GetLoadedWorkflows(), (std::vector<std::string>{"lint", "scan"}));
    // Files are opened parent first, since lint is known only from scan's file, while the loaded
    // names above have the dependency before its dependent.
    EXPECT_EQ(mgr.Files(), (std::vector<std::string>{File("scan", "2.0.0"), File("lint", "1.0")}));
    EXPECT_EQ(mgr.BadCalls(), 0);
    EXPECT_TRUE(
        log_->Has("Found version \"2.0.0\" in registry for workflow \"scan\", trying to load it from local cache"));

    // Loaded once per run, whatever the letter case.
    auto again = pm->lookup.LoadWorkflows(mgr, Cache(), WorkflowInfo{"SCAN", "1.0.0"});
    ASSERT_TRUE(again);
    // Version 2.0.0 is already loaded, so asking for 1.0.0 opens no file and brings no second
    // copy. The request comes back as spelled, and the file count stays at 2.
    EXPECT_EQ(*again, (std::vector<WorkflowInfo>{{"SCAN", "1.0.0"}}));
    EXPECT_EQ(mgr.Files().size(), 2u);
}

TEST_F(LookupTest, AbsentWorkflowIsNoError) {
    auto pm = NewManager();
    FakeWorkflowManager mgr(*pm, Cache());
    // With neither a sub-registry nor an installed version the call succeeds with an empty list,
    // so a caller must look at the list to learn that nothing was loaded.
    auto got = pm->lookup.LoadWorkflows(mgr, Cache(), WorkflowInfo{"nothing", ""});
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_TRUE(got->empty());
}

TEST_F(LookupTest, FallsBackToTheHighestInstalledVersion) {
    // The label points to 3.0.0, which is not installed. As no version was asked for, the lookup
    // may fall back to what is on disk, where 1.10.0 beats 1.2.0 by number.
    Local("scan", {"1.2.0", "1.10.0", "3.0.0"}, {{"latest", "3.0.0"}}, {"1.2.0", "1.10.0"});
    auto pm = NewManager();
    FakeWorkflowManager mgr(*pm, Cache());
    auto got = pm->lookup.LoadWorkflows(mgr, Cache(), WorkflowInfo{"scan", ""});
    ASSERT_TRUE(got) << got.error().text();
    // The failed attempt on 3.0.0 is recorded too, so the order of the two tries is visible.
    EXPECT_EQ(mgr.Files(), (std::vector<std::string>{File("scan", "3.0.0"), File("scan", "1.10.0")}));
    EXPECT_TRUE(log_->Has("Looking up the latest installed version of scan"));
    EXPECT_TRUE(
        log_->Has("Found the installed version \"1.10.0\" for workflow \"scan\", will use it to run this workflow"));
    EXPECT_EQ(mgr.GetLoadedWorkflows(), std::vector<std::string>{"scan"});
}

TEST_F(LookupTest, ExplicitVersionsMustBeInstalled) {
    // Only 1.0.0 is on disk, while both labels lead to 2.0.0. A request that names a version or
    // label must fail here and not fall back to 1.0.0.
    Local("scan", {"1.0.0", "2.0.0"}, {{"staging", "2.0.0"}, {"1.0.0", "2.0.0"}}, {"1.0.0"});
    auto pm = NewManager();
    struct Case {
        std::string version;
        std::string want;
    };
    const Case cases[] = {
        {"staging", "failed to load state/workflow file " + File("scan", "2.0.0") + ": open " + File("scan", "2.0.0") +
                        ": no such file or directory"},
        {"9.9", "could not find workflow \"scan\" with \"9.9\""},
        // A label spelled like a version key wins over the key.
        {"1.0.0", "failed to load state/workflow file " + File("scan", "2.0.0") + ": open " + File("scan", "2.0.0") +
                      ": no such file or directory"},
    };
    for (const auto& c : cases) {
        // A fresh manager for each case, so the check for an empty loaded list covers this one
        // attempt.
        FakeWorkflowManager mgr(*pm, Cache());
        auto got = pm->lookup.LoadWorkflows(mgr, Cache(), WorkflowInfo{"scan", c.version});
        ASSERT_FALSE(got) << c.version;
        EXPECT_EQ(got.error().text(), c.want);
        EXPECT_TRUE(mgr.GetLoadedWorkflows().empty());
    }
    EXPECT_FALSE(log_->Has("Looking up the latest installed version of scan@staging"));
}

TEST(VersionDirectories, HighestValidDirectoryWins) {
    ostrel::testing::TempDir dir;
    auto versions = dir.path() / "versions";
    struct Case {
        std::vector<std::string> dirs;
        std::vector<std::string> files;
        std::string want;
        std::string wantError;
    };
    // In the first case the file 3.0.0 is ignored because only directories count, and 2.0 wins
    // over 1.9.9 and is returned as spelled on disk. A directory with no usable name in it and an
    // empty one give different errors.
    const Case cases[] = {
        {{"v2.0.0", "2.0", "notes", "1.9.9", ".9.0.0"}, {"3.0.0"}, "2.0", ""},
        {{"1.2.0", "1.10.0"}, {}, "1.10.0", ""},
        {{"notes"}, {"3.0.0"}, "", "no workflow versions directory found"},
        {{}, {}, "", "workflow versions directory is empty"},
    };
    for (const auto& c : cases) {
        // Rebuilt for each case, or a directory left from an earlier one could win. Removing a
        // path that does not exist is no error.
        std::filesystem::remove_all(versions);
        std::filesystem::create_directories(versions);
        for (const auto& d : c.dirs) std::filesystem::create_directories(versions / d);
        for (const auto& f : c.files) WriteFile(versions / f, "");
        auto got = FindLatestVersionDir(dir.path().string());
        if (c.wantError.empty()) {
            ASSERT_TRUE(got) << got.error().text();
            EXPECT_EQ(*got, c.want);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().text(), c.wantError);
        }
    }
    // With the parent directory gone, the error must still match ErrNotExist, so that callers can
    // tell this from an empty directory.
    std::filesystem::remove_all(versions);
    auto missing = FindLatestVersionDir(dir.path().string());
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().text().starts_with("read workflow versions directory error: open "));
    EXPECT_TRUE(is(missing.error(), ErrNotExist()));
}

TEST(VersionLabels, LabelWinsOverKeyAndSortingIsBySemver) {
    SubRegistry reg;
    // The label 1.0.0 has the same spelling as a published version but leads to 1.1.0, which shows
    // which of the two is tried first.
    reg.labels = {{"1.0.0", "1.1.0"}, {"latest", "2.0.0"}};
    reg.versions = {{"1.0.0", {}}, {"1.1.0", {}}, {"2.0.0", {}}};
    EXPECT_EQ(VersionForLabel(reg, "1.0.0"), "1.1.0");
    EXPECT_EQ(VersionForLabel(reg, "latest"), "2.0.0");
    EXPECT_EQ(VersionForLabel(reg, "2.0.0"), "2.0.0");
    // Labels are matched with regard to case, unlike workflow names. No match gives an empty
    // string, not an error.
    EXPECT_EQ(VersionForLabel(reg, "LATEST"), "");
    EXPECT_EQ(VersionForLabel(reg, ""), "");
    // Input without the leading v comes back with it, highest first, and notes is dropped. By
    // semver rules 1.0.0+b and 1.0.0 rank equal; the one with the build part comes first here.
    EXPECT_EQ(SortedVersions({"1.2.0", "notes", "1.10.0", "1.0.0+b", "1.0.0", "2.0.0-rc.1"}),
              (std::vector<std::string>{"v2.0.0-rc.1", "v1.10.0", "v1.2.0", "v1.0.0+b", "v1.0.0"}));
}

TEST_F(LookupTest, InstalledVersionChecks) {
    Local("scan", {"2.0.0", "3.0.0"}, {{"latest", "3.0.0"}, {"stable", "2.0.0"}}, {"2.0.0", "3.0.0"});
    auto pm = NewManager();
    auto reg = pm->registries.Sub(ItemKind::Workflow, "scan", Fetch::CachedOnly);
    ASSERT_TRUE(reg);
    // The default label decides: stable leads to 2.0.0, so that version is reported although the
    // newer 3.0.0 is installed as well.
    auto withDefault = pm->installed.AnyVersion("scan", *reg, "stable");
    EXPECT_TRUE(withDefault.installed);
    EXPECT_EQ(withDefault.version, "2.0.0");
    EXPECT_TRUE(withDefault.isDefault);
    EXPECT_FALSE(withDefault.isLatest);
    // Without a default label the latest one is used, and the flags swap: 3.0.0 is latest but not
    // default.
    auto noDefault = pm->installed.AnyVersion("scan", *reg, "");
    EXPECT_EQ(noDefault.version, "3.0.0");
    EXPECT_TRUE(noDefault.isLatest);
    EXPECT_FALSE(noDefault.isDefault);
    EXPECT_FALSE(pm->installed.Version("scan", "9.0.0", *reg, "").installed);
    auto scan = pm->installed.IsInstalled("scan");
    // A name unknown to the cache is a plain false, not an error.
    auto other = pm->installed.IsInstalled("other");
    ASSERT_TRUE(scan && other);
    EXPECT_TRUE(*scan);
    EXPECT_FALSE(*other);
}

TEST_F(LookupTest, OverlappingLoadsFromManyThreadsLoadEachWorkflowOnce) {
    // The dependencies overlap on purpose: c is reached directly, from a, and from b, so several
    // threads can want it at the same moment.
    Local("a", {"1.0"}, {{"latest", "1.0"}}, {"1.0"}, {{"b", ""}, {"c", ""}});
    Local("b", {"1.0"}, {{"latest", "1.0"}}, {"1.0"}, {{"c", ""}});
    Local("c", {"1.0"}, {{"latest", "1.0"}}, {"1.0"});
    auto pm = NewManager();
    FakeWorkflowManager mgr(*pm, Cache());
    std::vector<std::thread> threads;
    // Atomic because the threads below may count failures at the same time.
    std::atomic<int> failures{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            const char* names[] = {"a", "b", "c"};
            if (!pm->lookup.LoadWorkflows(mgr, Cache(), WorkflowInfo{names[i % 3], ""})) failures++;
        });
    }
    // Joined before the manager is read, so the checks see the final state.
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    auto loaded = mgr.GetLoadedWorkflows();
    // The order of loading depends on the threads, so the names are sorted before comparing.
    std::sort(loaded.begin(), loaded.end());
    EXPECT_EQ(loaded, (std::vector<std::string>{"a", "b", "c"}));
    // Eight requests lead to three files, so no workflow was opened twice.
    EXPECT_EQ(mgr.Files().size(), 3u);
}

}  // namespace
}  // namespace ostrel::pkg
