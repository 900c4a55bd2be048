// A published catalogue served from memory by a fake registry and a package
// manager with its own cache, for the package-manager tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "net/sha256.hpp"
#include "pkg/package_manager.hpp"
#include "support/fake_registry.hpp"
#include "support/log_capture.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace ostrel::testing {

// Builds a package catalogue, writes it out as registry files and gives tests a package manager
// wired to it. Adding a workflow or zip writes the payload at once and notes it in items_, while
// labels and digests change items_ alone, so Publish has to run after them to put them into the
// registry JSON. Register does that and then registers and loads the root registry. FakeHost
// supplies the paths and output stream the manager asks for, which the test can set and read.
class FakeHost : public pkg::Host {
public:
    Result<std::string> ExecutablePath() override { return executable; }
    Result<std::string> HomeDir() override { return home; }
    std::ostream& Out() override { return out; }

    std::string executable;
    std::string home;
    std::ostringstream out;
};

// Builds a workflow.json: its own name and version, "depends" and "adapters" (id, version).
inline std::string WorkflowFile(const std::string& name, const std::string& version,
                                const std::vector<std::pair<std::string, std::string>>& depends = {},
                                const std::vector<std::pair<std::string, std::string>>& adapters = {}) {
    nlohmann::json j = {{"name", name}, {"version", version}};
    // The arrays are made before the loops, so a workflow without entries gets "depends": [] and
    // "adapters": [] instead of lacking the keys.
    j["depends"] = nlohmann::json::array();
    for (const auto& [n, v] : depends) j["depends"].push_back({{"name", n}, {"version", v}});
    j["adapters"] = nlohmann::json::array();
    // The pair {"x", "1.0"} becomes an adapter named "x-runner" with id "x", version "1.0" and
    // type "executable".
    for (const auto& [id, v] : adapters)
        j["adapters"].push_back({{"name", id + "-runner"}, {"id", id}, {"version", v}, {"type", "executable"}});
    return j.dump(2);
}

class PackageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Values inherited from the shell could change what the code under test does. They are
        // removed for the whole process and not put back by TearDown.
        for (const char* v : {"OSTREL_REGISTRY_URL", "INTERNAL_OVERRIDE_OSTREL_OS", "OSTREL_DEFAULT_VERSION_LABEL"})
            unsetenv(v);
        // setenv copies the string, so the temporary returned by Cache() need not outlive this
        // line.
        setenv("OSTREL_CACHE_DIR", Cache().c_str(), 1);
        log_ = LogCapture::Install();
        server_ = std::make_shared<FakeRegistry>(root_.path());
        host_ = std::make_shared<FakeHost>();
        host_->home = (home_.path()).string();
        // This is just a path inside the temporary home; nothing is created there, so a test that
        // needs the file has to write it.
        host_->executable = (home_.path() / "bin" / "ostrel-cli").string();
    }
    void TearDown() override { unsetenv("OSTREL_CACHE_DIR"); }

    std::string Cache() const { return cache_.path().string(); }
    std::string CachePath(const std::string& rel) const { return (cache_.path() / rel).string(); }

    // Managers made in one test share the same host and server, so whatever they print through the
    // host lands in one stream.
    std::unique_ptr<pkg::PackageManager> NewManager(const std::string& defaultLabel = "latest") {
        auto pm = std::make_unique<pkg::PackageManager>(host_, server_);
        pm->SetDefaultLabel(defaultLabel);
        return pm;
    }

    // Serves `content` at `path` on the server; returns its URL as registries spell it.
    std::string Serve(const std::string& path, const std::string& content) {
        // Writing to the same path again replaces the content, which lets Publish run more than
        // once in a test. Serve("a/b.json", ...) returns "@BASE_URL@/a/b.json", with the
        // placeholder left in the text.
        WriteFile(root_.path() / path, content);
        return "@BASE_URL@/" + path;
    }

    void AddWorkflow(const std::string& name, const std::string& version, const std::string& body) {
        // The whole entry is assigned, so adding a version again also clears a digest set earlier.
        // Workflows start with no digest, unlike zips.
        items_["workflow"][name].versions[version] = {
            Serve("workflows/" + name + "/" + version + "/workflow.json", body), {}};
    }
    // A zip payload made by make_zip.py from a JSON list of entries (see there).
    void AddZip(const std::string& kind, const std::string& name, const std::string& version,
                const std::string& entries) {
        // The plural is formed by adding "s", as Publish does for the root keys: kind "tool", name
        // "x" and version "1.0" give "tools/x/1.0.zip".
        std::string rel = kind + "s/" + name + "/" + version + ".zip";
        MakeZip(root_.path() / rel, entries);
        // The digest is computed from the file just written, so it agrees with the payload until
        // SetDigest replaces it.
        items_[kind][name].versions[version] = {"@BASE_URL@/" + rel,
                                                {{"linux64", *net::Sha256Hex(ReadFile(root_.path() / rel))}}};
    }
    // The version is not checked against those added, so a label can be made to point at a version
    // that does not exist.
    void Label(const std::string& kind, const std::string& name, const std::string& label, const std::string& version) {
        items_[kind][name].labels[label] = version;
    }
    // Replaces the whole map, so digests for platforms missing from the argument are dropped and
    // an empty map leaves the version without a digest.
    void SetDigest(const std::string& kind, const std::string& name, const std::string& version,
                   std::map<std::string, std::string> digests) {
        items_[kind][name].versions[version].sha256 = std::move(digests);
    }
    // Call it for a version that was added before: operator[] would otherwise create an empty
    // entry, which Publish would then list.
    std::string Digest(const std::string& kind, const std::string& name, const std::string& version) {
        return items_[kind][name].versions[version].sha256["linux64"];
    }

    static void MakeZip(const std::filesystem::path& out, const std::string& entries) {
        std::filesystem::create_directories(out.parent_path());
        // Holds the entry list just for this call. RunCommand waits for the script to end, so the
        // directory is not removed while the script still reads it.
        TempDir list;
        WriteFile(list.path() / "entries.json", entries);
        std::string script = std::string(OSTREL_SOURCE_DIR) + "/tests/support/make_zip.py";
        // ASSERT_EQ returns from the enclosing function without a value, so MakeZip has to stay
        // void and reports failure through gtest.
        ASSERT_EQ(RunCommand({"python3", script, out.string(), (list.path() / "entries.json").string()}), 0);
    }

    // Writes every sub-registry and the root registry "main" listing them.
    std::string Publish(const std::string& rootName = "main") {
        // The three kinds start as empty objects, so the root registry has all three keys even
        // when nothing of a kind was added.
        nlohmann::json root = {{"name", rootName},
                               {"url", "@BASE_URL@/" + rootName + ".json"},
                               {"tools", nlohmann::json::object()},
                               {"workflows", nlohmann::json::object()},
                               {"adapters", nlohmann::json::object()}};
        for (const auto& [kind, items] : items_) {
            for (const auto& [name, item] : items) {
                nlohmann::json sub = {{"name", name}, {"labels", item.labels}, {"versions", nlohmann::json::object()}};
                for (const auto& [v, d] : item.versions) sub["versions"][v] = {{"url", d.url}, {"sha256", d.sha256}};
                // The root holds the URLs of the sub-registries, not their content, so each one is
                // served before the root is written.
                root[kind + "s"][name] = Serve(kind + "s/" + name + "/registry.json", sub.dump(2));
            }
        }
        Serve(rootName + ".json", root.dump(2));
        return server_->Url("/" + rootName + ".json");
    }

    // Publishes, registers the root registry in the cache and loads it.
    void Register(pkg::PackageManager& pm) {
        std::string url = Publish();
        auto st = pm.registries.Register(url);
        // A failed assertion leaves Register but not the test that called it; a test that must
        // stop there has to check HasFatalFailure.
        ASSERT_TRUE(st) << st.error().text();
        auto loaded = pm.registries.Load();
        ASSERT_TRUE(loaded) << loaded.error().text();
    }

    // Every regular file and link under the cache, relative, sorted; hidden names included.
    std::vector<std::string> CacheFiles(const std::string& under = "") const {
        std::vector<std::string> out;
        auto base = cache_.path() / under;
        // Iterating over a missing directory would throw, so a cache part that was not created
        // counts as empty.
        if (!std::filesystem::exists(base)) return out;
        for (const auto& e : std::filesystem::recursive_directory_iterator(base)) {
            // is_directory follows links, so without the second test a link to a directory would
            // be skipped like a plain directory. The iterator does not descend into such links by
            // default.
            if (e.is_directory() && !e.is_symlink()) continue;
            if (e.path() == cache_.path() / ".lock") continue;  // the cache lock, not content
            out.push_back(std::filesystem::relative(e.path(), cache_.path()).string());
        }
        // Directory order is unspecified, so tests can compare the list with a fixed one only
        // after sorting.
        std::sort(out.begin(), out.end());
        return out;
    }

    // One published version: where its payload is, and its digests keyed by platform, such as
    // "linux64".
    struct Entry {
        std::string url;
        std::map<std::string, std::string> sha256;
    };
    // Everything known of one package: labels map to version strings, and versions map to their
    // entries.
    struct Item {
        std::map<std::string, std::string> labels;
        std::map<std::string, Entry> versions;
    };

    // gtest creates a new fixture object for each test, so no files are shared between tests.
    // Members are destroyed in reverse order, so the fixture lets go of the server before root_ is
    // deleted.
    TempDir cache_;
    TempDir home_;
    TempDir root_;
    std::shared_ptr<FakeRegistry> server_;
    std::shared_ptr<LogCapture> log_;
    std::shared_ptr<FakeHost> host_;
    // Keyed by the singular kind, such as "workflow", and then by package name.
    std::map<std::string, std::map<std::string, Item>> items_;
};

}  // namespace ostrel::testing
