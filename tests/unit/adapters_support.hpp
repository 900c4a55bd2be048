// Shared pieces of the adapter tests: a scratch directory, a hook that records
// every log entry, the fixture programs, and a run through the real manager and
// execution driver.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/registration.hpp"
#include "log/hook.hpp"
#include "log/logger.hpp"
#include "manager/execution_driver.hpp"
#include "manager/ostrel_manager.hpp"

namespace ostrel::adapters::testing {

class RecordingHook : public log::Hook {
public:
    std::vector<log::Level> Levels() const override {
        return std::vector<log::Level>(std::begin(log::kAllLevels), std::end(log::kAllLevels));
    }
    Status Fire(const log::Entry& entry) override {
        std::lock_guard lock(mu_);
        entries_.push_back(entry);
        return {};
    }
    Status Flush() override { return {}; }

    std::vector<log::Entry> entries() const {
        std::lock_guard lock(mu_);
        return entries_;
    }
    // Messages of the entries whose field `field` is the text `value`.
    std::vector<std::string> messages_with(const std::string& field, const std::string& value) const {
        std::vector<std::string> out;
        for (const auto& e : entries()) {
            const std::string* v = e.fields.FindString(field);
            if (v != nullptr && *v == value) out.push_back(e.message);
        }
        return out;
    }
    bool has_field(const std::string& field, const std::string& value) const {
        for (const auto& e : entries()) {
            const std::string* v = e.fields.FindString(field);
            if (v != nullptr && *v == value) return true;
        }
        return false;
    }

private:
    mutable std::mutex mu_;
    std::vector<log::Entry> entries_;
};

// Installs a recording logger for the test's lifetime.
inline std::shared_ptr<RecordingHook> RecordLogs() {
    auto hook = std::make_shared<RecordingHook>();
    log::Init("Ostrel CLI", {hook});
    return hook;
}

class ScratchDir {
public:
    ScratchDir() {
        static std::atomic<int> counter{0};
        const char* base = std::getenv("OSTREL_TEST_TMP");
        std::filesystem::path root = base ? base : std::filesystem::temp_directory_path().string();
        path_ = root / ("adapters-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

inline std::string Fixture(const std::string& name) { return std::string(OSTREL_FIXTURES_DIR) + "/adapters/" + name; }

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A run with its own home and cache directory; workflows are written from JSON text.
class RunFixture : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterAdapterTypes();
        StartRun();
    }

    // A fresh manager and log record, for tests that run several cases.
    void StartRun(bool record_logs = true) {
        manager_.reset();
        if (record_logs) logs_ = RecordLogs();
        ManagerOptions options;
        options.cacheDir = dir_ / "cache";
        options.tickInterval = std::chrono::milliseconds(50);
        auto made = OstrelManager::NewOstrelManager(options);
        ASSERT_TRUE(made.has_value()) << made.error().text();
        manager_ = std::move(*made);
        ASSERT_TRUE(manager_->SetHome(dir_ / "home").has_value());
    }

    void Load(const std::string& workflow) {
        const std::string path = dir_ / ("workflow" + std::to_string(loaded_++) + ".json");
        WriteFile(path, workflow);
        auto loaded =
            manager_->ExtendFromStateFile("Package Manager", path, {.allResources = true, .loadResources = true});
        ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
    }

    // Enables the stages and returns the error of every adapter that failed.
    std::vector<std::string> Run(const std::vector<std::string>& stages) {
        std::vector<std::string> errors;
        if (!manager_->EnableAdaptersForStages(stages)) {
            ADD_FAILURE() << "no adapter queued";
            return errors;
        }
        AdapterResults results = ExecuteAdapters(*manager_);
        while (auto result = results->pop()) {
            if (*result) errors.push_back((*result)->text());
        }
        return errors;
    }

    std::string AdapterHome(const std::string& name) {
        return (std::filesystem::path(manager_->Home()) / name).string();
    }

    // The value in the run's store, or the error text in angle brackets.
    Value Get(const std::string& key) {
        auto got = manager_->GetStore()->Get(key);
        return got ? *got : Value("<" + got.error().text() + ">");
    }

    // A JSON string literal.
    static std::string Q(const std::string& s) { return "\"" + s + "\""; }
    static std::string Script(const std::string& name) { return Q(Fixture(name)); }

    ScratchDir dir_;
    std::shared_ptr<RecordingHook> logs_;
    std::unique_ptr<OstrelManager> manager_;
    int loaded_ = 0;
};

}  // namespace ostrel::adapters::testing
