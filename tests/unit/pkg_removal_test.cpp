/*
 * Checks which installed versions are removed by an uninstall or a purge, and which must stay
 * because something else needs them. Tests first record items and labels with the fixture's
 * helpers, then call Ready(), which writes the registry files from those records and returns a
 * manager that has loaded them. After a removal, Installed() reads the version directories back
 * from disk. Anything recorded after Ready() reaches no registry file until it is called again.
 */
#include <filesystem>

#include "support/package_fixture.hpp"

namespace ostrel::pkg {
namespace {

using ostrel::testing::PackageTest;
using ostrel::testing::WorkflowFile;
using ostrel::testing::WriteFile;

using Deps = std::vector<std::pair<std::string, std::string>>;

// Installed items written straight into the cache, with their sub-registries and
// one root registry listing them.
class RemovalTest : public PackageTest {
protected:
    // With installed set to false the version is only published, which gives a version that the
    // registry knows but the disk lacks.
    void Workflow(const std::string& name, const std::string& version, const Deps& depends = {},
                  const Deps& adapters = {}, bool installed = true) {
        published_["workflow"][name][version] = true;
        if (installed)
            WriteFile(CachePath("workflows/" + name + "/versions/" + version + "/workflow.json"),
                      WorkflowFile(name, version, depends, adapters));
        // Adapters are put on disk whether or not the workflow is, and they get no registry entry.
        for (const auto& [id, v] : adapters) WriteFile(CachePath("adapters/" + id + "/versions/" + v + "/run.sh"), "x");
    }
    void Tool(const std::string& name, const std::string& version) {
        published_["tool"][name][version] = true;
        WriteFile(CachePath("tools/" + name + "/versions/" + version + "/" + name), "x");
    }
    // Only recorded here; the label reaches the sub-registry file when Ready() runs.
    void LabelLocal(const std::string& kind, const std::string& name, const std::string& label,
                    const std::string& version) {
        labels_[kind][name][label] = version;
    }
    std::unique_ptr<PackageManager> Ready(const std::string& defaultLabel = "latest") {
        nlohmann::json root = {{"name", "main"}, {"url", "https://127.0.0.1:1/main.json"}};
        for (const auto& [kind, items] : published_) {
            // The plural of the kind serves both as the member name in the root registry and as
            // the directory name in the cache, so the two must stay alike.
            root[kind + "s"] = nlohmann::json::object();
            for (const auto& [name, versions] : items) {
                root[kind + "s"][name] = "https://127.0.0.1:1/" + name + ".json";
                // The lookup creates an empty map for an item without labels, so its file gets an
                // empty labels object and not a missing member.
                nlohmann::json sub = {{"name", name}, {"labels", labels_[kind][name]}};
                for (const auto& [v, _] : versions) sub["versions"][v] = {{"url", "https://127.0.0.1:1/x"}};
                WriteFile(CachePath(kind + "s/" + name + "/registry.json"), sub.dump());
            }
        }
        // The root registry must be on disk before the manager loads it below.
        WriteFile(CachePath("registries/main.json"), root.dump());
        auto pm = NewManager(defaultLabel);
        EXPECT_TRUE(pm->registries.Load());
        return pm;
    }
    // Installed version directories, as kind/name/version.
    std::vector<std::string> Installed() {
        std::vector<std::string> out;
        for (const char* kind : {"adapters", "tools", "workflows"}) {
            // Iterating over a directory that does not exist throws, and a test need not have
            // items of every kind.
            if (!std::filesystem::exists(CachePath(kind))) continue;
            for (const auto& item : std::filesystem::directory_iterator(CachePath(kind))) {
                // An item directory can hold just its registry file, which stays after an
                // uninstall.
                if (!std::filesystem::exists(item.path() / "versions")) continue;
                for (const auto& v : std::filesystem::directory_iterator(item.path() / "versions"))
                    out.push_back(std::string(kind) + "/" + item.path().filename().string() + "/" +
                                  v.path().filename().string());
            }
        }
        // Directory iteration has no fixed order, and the tests compare whole lists.
        std::sort(out.begin(), out.end());
        return out;
    }

    // Kind, then name, then version. Only the keys matter; the bool is never read.
    std::map<std::string, std::map<std::string, std::map<std::string, bool>>> published_;
    // Kind, then name, then label, leading to the version it stands for.
    std::map<std::string, std::map<std::string, std::map<std::string, std::string>>> labels_;
};

TEST_F(RemovalTest, UninstallTakesUnneededDependenciesAndAdapters) {
    // Both workflows use adapter x, so it may go only because b goes along with a. Looking at a
    // alone would keep it.
    Workflow("a", "1.0", {{"b", "1.0"}}, {{"x", "1.0"}});
    Workflow("b", "1.0", {}, {{"x", "1.0"}});
    auto pm = Ready();
    auto st = pm->remover.Uninstall("a", "1.0");
    ASSERT_TRUE(st) << st.error().text();
    EXPECT_EQ(Installed(), std::vector<std::string>{});
    EXPECT_TRUE(log_->Has("uninstalling workflow \"a\" version \"1.0\""));
    EXPECT_TRUE(log_->Has("dependent workflow \"b\" version \"1.0\" is no longer needed and will be uninstalled"));
    EXPECT_TRUE(log_->Has("adapter \"x\" version \"1.0\" is no longer needed and will be uninstalled."));
    // Only version directories are removed; the registry files must survive.
    for (const char* kept : {"workflows/a/registry.json", "workflows/b/registry.json", "registries/main.json"})
        EXPECT_TRUE(std::filesystem::exists(CachePath(kept))) << kept;
}

TEST_F(RemovalTest, AnotherDependentKeepsTheDependency) {
    Workflow("a", "1.0", {{"b", "1.0"}}, {{"x", "1.0"}});
    Workflow("b", "1.0", {}, {{"x", "1.0"}});
    // This second dependent keeps b, and b in turn keeps adapter x, although a used both.
    Workflow("c", "1.0", {{"b", "1.0"}});
    auto pm = Ready();
    ASSERT_TRUE(pm->remover.Uninstall("a", "1.0"));
    EXPECT_EQ(Installed(), (std::vector<std::string>{"adapters/x/1.0", "workflows/b/1.0", "workflows/c/1.0"}));
}

TEST_F(RemovalTest, UninstallWithoutVersionTakesEveryListedVersion) {
    Workflow("a", "1.0");
    Workflow("a", "2.0");
    // Version 0.9 is on disk but not in the sub-registry. An uninstall without a version goes by
    // the published list, so 1.0 and 2.0 are removed and 0.9 stays.
    WriteFile(CachePath("workflows/a/versions/0.9/workflow.json"), WorkflowFile("a", "0.9"));
    auto pm = Ready();
    ASSERT_TRUE(pm->remover.Uninstall("a", ""));
    EXPECT_EQ(Installed(), std::vector<std::string>{"workflows/a/0.9"});
}

TEST_F(RemovalTest, UninstallErrorsRemoveNothing) {
    Workflow("a", "1.0");
    Workflow("a", "2.0", {}, {}, false);
    // The label leads to a version that is not installed, so the error names 2.0 and not the label
    // that was asked for.
    LabelLocal("workflow", "a", "next", "2.0");
    auto pm = Ready();
    struct Case {
        std::string name, version, want;
    };
    const Case cases[] = {
        {"a", "2.0", "\"a\" workflow version \"2.0\" is not installed"},
        {"a", "next", "\"a\" workflow version \"2.0\" is not installed"},
        {"a", "3.0",
         "workflow version not found: the workflow \"a\" does not have a version named \"3.0\" in registry"},
        {"zzz", "",
         "The workflow \"zzz\" is not found in registry: stat " + CachePath("workflows/zzz/registry.json") +
             ": no such file or directory"},
    };
    for (const auto& c : cases) {
        auto st = pm->remover.Uninstall(c.name, c.version);
        ASSERT_FALSE(st) << c.name << "@" << c.version;
        EXPECT_EQ(st.error().text(), c.want);
    }
    // The installed 1.0 must have outlived all the failed calls.
    EXPECT_EQ(Installed(), std::vector<std::string>{"workflows/a/1.0"});
}

TEST_F(RemovalTest, BrokenDependenciesStopEveryRemoval) {
    struct Case {
        Deps depends;
        std::string want;
    };
    // The cases are a workflow depending on itself, a version nobody published, and an empty
    // version. The last fails although other has a latest label: removal does not resolve an empty
    // dependency version through labels.
    const Case cases[] = {
        {{{"loop", "1.0"}}, "Dependency cycle: workflow \"loop\" version \"1.0\" depends on itself"},
        {{{"other", "9.9"}}, "no version \"9.9\" found for workflow \"other\""},
        {{{"other", ""}}, "no version \"\" found for workflow \"other\""},
    };
    for (const auto& c : cases) {
        // Both the disk and the record are reset, or items of the previous case would be written
        // again by Ready().
        std::filesystem::remove_all(CachePath("workflows"));
        published_.clear();
        Workflow("loop", "1.0", c.depends);
        Workflow("other", "1.0");
        Workflow("keep", "1.0");
        Workflow("keep", "2.0");
        for (const char* w : {"loop", "other"}) LabelLocal("workflow", w, "latest", "1.0");
        LabelLocal("workflow", "keep", "latest", "2.0");
        auto pm = Ready();
        // The braced list is evaluated in full before the first check, so all three removals meet
        // the same state. None of them names loop, yet its bad dependency stops them: dependencies
        // are checked before anything is deleted.
        for (auto st : {pm->remover.Uninstall("other", "1.0"), pm->remover.PurgeWorkflowsExcept({{"keep", ""}}),
                        pm->remover.PurgeAll()}) {
            ASSERT_FALSE(st);
            EXPECT_EQ(st.error().text(), c.want);
        }
        EXPECT_EQ(Installed(), (std::vector<std::string>{"workflows/keep/1.0", "workflows/keep/2.0",
                                                         "workflows/loop/1.0", "workflows/other/1.0"}));
    }
}

TEST_F(RemovalTest, PurgeKeepsTheLabelledVersionAndWhatItNeeds) {
    // The latest label keeps wf 2.0, and 1.0 and 3.0 go. Adapter old was used by 1.0 alone and
    // goes with it, while x is still needed by 2.0.
    Workflow("wf", "1.0", {}, {{"old", "1.0"}});
    Workflow("wf", "2.0", {{"dep", "1.0"}}, {{"x", "1.0"}});
    Workflow("wf", "3.0", {}, {{"x", "1.0"}});
    Workflow("dep", "1.0");
    Workflow("dep", "2.0");
    Tool("tessary", "1.0.0");
    Tool("tessary", "2.0.0");
    LabelLocal("workflow", "wf", "latest", "2.0");
    LabelLocal("workflow", "dep", "latest", "2.0");
    LabelLocal("tool", "tessary", "latest", "2.0.0");
    auto pm = Ready();
    auto st = pm->remover.PurgeAll();
    ASSERT_TRUE(st) << st.error().text();
    // Two versions of dep remain for different reasons: 2.0 has the latest label, and 1.0 is what
    // wf 2.0 depends on.
    EXPECT_EQ(Installed(), (std::vector<std::string>{"adapters/x/1.0", "tools/tessary/2.0.0", "workflows/dep/1.0",
                                                     "workflows/dep/2.0", "workflows/wf/2.0"}));
    EXPECT_TRUE(log_->Has("uninstalling tool \"tessary\" version \"1.0.0\""));
    EXPECT_TRUE(log_->Has("adapter \"old\" version \"1.0\" is no longer needed and will be uninstalled."));
}

TEST_F(RemovalTest, PurgeNamedWorkflowsAndTools) {
    Workflow("wf", "1.0");
    Workflow("wf", "2.0");
    Workflow("other", "1.0");
    Tool("tessary", "1.0.0");
    Tool("tessary", "2.0.0");
    // The label is there to be overruled: the purge below names 1.0, so the labelled 2.0 is
    // removed.
    LabelLocal("workflow", "wf", "latest", "2.0");
    auto pm = Ready();
    ASSERT_TRUE(pm->remover.PurgeWorkflowsExcept({{"wf", "1.0"}}));
    ASSERT_TRUE(pm->remover.PurgeToolExcept({"tessary", "2.0.0"}));
    // The workflow other was not named in the purge and is left alone, although it has no label.
    EXPECT_EQ(Installed(),
              (std::vector<std::string>{"tools/tessary/2.0.0", "workflows/other/1.0", "workflows/wf/1.0"}));
    // The kept version must be known to the registry, as a version or a label. No stable label
    // exists, so the call fails; the same not-found text serves tools and workflows.
    auto st = pm->remover.PurgeToolExcept({"tessary", "stable"});
    ASSERT_FALSE(st);
    EXPECT_EQ(
        st.error().text(),
        "workflow version not found: the workflow \"tessary\" does not have a version named \"stable\" in registry");
}

}  // namespace
}  // namespace ostrel::pkg
