// Fake adapters, a log capture and a manager set-up shared by the manager tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "log/hook.hpp"
#include "log/logger.hpp"
#include "manager/execution_driver.hpp"
#include "manager/ostrel_manager.hpp"
#include "store/adapter_status.hpp"
#include "store/adapters.hpp"
#include "store/storage.hpp"
#include "support/schemas.hpp"

namespace ostrel::testing {

using namespace std::chrono_literals;

// The message and the successor may each be empty: callers give a successor and no message, or a
// message and no successor.
inline Schema Deprecated(std::string type, std::string message, std::string renamedTo) {
    Schema s;
    s.Type = std::move(type);
    s.IsDeprecated = true;
    s.DeprecationMessage = std::move(message);
    s.RenamedTo = std::move(renamedTo);
    return s;
}

// An adapter whose Execute runs a test-given body.
class FakeAdapter : public AdapterBase {
public:
    using Body = std::function<Status(State&, FakeAdapter&)>;

    FakeAdapter(std::string name, std::string stage, std::vector<std::string> in, std::vector<std::string> out,
                Body body = nullptr, std::string type = "fake")
        : AdapterBase(makeConfig(std::move(name), std::move(stage), std::move(type))), in_(std::move(in)),
          out_(std::move(out)), body_(std::move(body)) {
        // A new adapter starts as "loaded", the state from which enabling its stage moves it to
        // "queued".
        SetStatus(AdapterStatus::Loaded);
    }

    std::vector<std::string> Consumes() const override { return in_; }
    std::vector<std::string> Produces() const override { return out_; }
    std::vector<std::string> GetCommand() const override { return {}; }
    // The run is counted before the body starts, so failed runs count too. Without a body the
    // adapter succeeds at once and writes nothing, whatever it declares in Produces.
    Status Execute(State& state) override {
        ++runs;
        return body_ ? body_(state, *this) : Status{};
    }

    // Atomic so that a test can read it while Execute runs on another thread.
    std::atomic<int> runs{0};

private:
    // Static because it is called while the base class is being constructed, before any member of
    // FakeAdapter exists.
    static std::shared_ptr<AdapterConfig> makeConfig(std::string name, std::string stage, std::string type) {
        auto c = std::make_shared<AdapterConfig>();
        c->Name = std::move(name);
        c->Stage = std::move(stage);
        c->Type = std::move(type);
        return c;
    }

    std::vector<std::string> in_;
    std::vector<std::string> out_;
    Body body_;
};

// The type stays "fake" here. A test that needs another one, such as "default", constructs
// FakeAdapter directly.
inline std::shared_ptr<FakeAdapter> Fake(std::string name, std::string stage, std::vector<std::string> in,
                                         std::vector<std::string> out, FakeAdapter::Body body = nullptr) {
    return std::make_shared<FakeAdapter>(std::move(name), std::move(stage), std::move(in), std::move(out),
                                         std::move(body));
}

// Reads every optional input the way the real adapters do and writes `value` to each output.
inline FakeAdapter::Body CopyInputsTo(Value value) {
    return [value](State& state, FakeAdapter& self) -> Status {
        // Inputs are requested as optional, so one that stays unset does not fail the adapter.
        // Their values are not used; the load only makes the adapter wait for them.
        auto data = state.LoadData(self, {}, self.Consumes());
        if (!data) return data.error();
        for (const auto& out : self.Produces())
            if (auto st = state.Set(self.GetName(), out, value); !st) return st;
        return {};
    };
}

// Keeps every log entry of the current test.
class LogCapture : public log::Hook {
public:
    // Subscribes to all levels, so a message logged with the same text at info and at debug is
    // counted twice.
    std::vector<log::Level> Levels() const override { return {std::begin(log::kAllLevels), std::end(log::kAllLevels)}; }
    Status Fire(const log::Entry& entry) override {
        // Adapters log from several threads at once, so the entries are guarded here and in both
        // searches.
        std::lock_guard lock(mu_);
        entries_.push_back(entry);
        return {};
    }
    Status Flush() override { return {}; }

    // Entries with this message; with `logger`, only those of that source.
    std::vector<log::Entry> Find(const std::string& message, std::optional<std::string> logger = std::nullopt) {
        std::lock_guard lock(mu_);
        std::vector<log::Entry> out;
        for (const auto& e : entries_) {
            if (e.message != message) continue;
            if (logger) {
                // An entry without a logger field never matches when a source is asked for. The
                // entries are returned as copies, so they stay valid after the lock is released.
                const std::string* got = e.fields.FindString("logger");
                if (!got || *got != *logger) continue;
            }
            out.push_back(e);
        }
        return out;
    }
    // Whether any entry's message contains `text`.
    bool Mentions(const std::string& text) {
        std::lock_guard lock(mu_);
        for (const auto& e : entries_)
            if (e.message.find(text) != std::string::npos) return true;
        return false;
    }

private:
    std::mutex mu_;
    std::vector<log::Entry> entries_;
};

// A running manager with a few declarations, and the log of the test.
class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        logs = std::make_shared<LogCapture>();
        // The capture is installed before the manager is created, so messages from its start are
        // kept as well. A repeated SetUp starts with an empty log.
        log::Init("Ostrel CLI", {logs});
        ManagerOptions options;
        options.cacheDir = TempDir() + "/cache";
        options.tickInterval = tickInterval();
        auto made = OstrelManager::NewOstrelManager(std::move(options));
        ASSERT_TRUE(made) << made.error().text();
        manager = std::move(*made);
    }
    // Resetting an empty pointer does nothing, so tests that loop over cases may call TearDown
    // themselves before the framework does.
    void TearDown() override { manager.reset(); }

    // SetUp calls this rather than the constructor, so an override in a derived fixture takes
    // effect.
    virtual std::chrono::milliseconds tickInterval() const { return 2000ms; }

    void Declare(const SchemaMap& schemas, const CustomTypes& types = {}) {
        auto store = manager->GetStore();
        // Custom types go in first, because the schemas may refer to them by name. A failed
        // assertion leaves only this function, not the calling test.
        if (!types.empty()) {
            auto typed = store->ValidateAndInitializeType(types);
            ASSERT_TRUE(typed) << typed.error().text();
        }
        auto st = store->ValidateAndInitializeSchema(schemas);
        ASSERT_TRUE(st) << st.error().text();
    }

    void Accept(const AdapterPtr& adapter) {
        auto st = manager->AddAdapter(adapter);
        ASSERT_TRUE(st) << st.error().text();
    }

    // Drains the driver's stream; every element, in order.
    static std::vector<std::optional<Error>> Drain(const AdapterResults& results) {
        // The outer optional says whether an element arrived, the inner one whether that adapter
        // failed. The loop stops both at the end of the stream and after 30 seconds of silence,
        // and the check on closed() tells the two apart.
        std::vector<std::optional<Error>> out;
        while (auto r = results->pop_for(30s)) out.push_back(*r);
        EXPECT_TRUE(results->closed()) << "the driver did not end";
        return out;
    }

    // Each test name gets its own directory under OSTREL_TEST_TMP or /tmp. It is not emptied, so
    // files of an earlier run may still be there. It can only be called while a test is running.
    static std::string TempDir() {
        const char* base = std::getenv("OSTREL_TEST_TMP");
        auto dir = std::filesystem::path(base ? base : "/tmp") / "manager" /
                   ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::create_directories(dir);
        return dir.string();
    }

    std::shared_ptr<LogCapture> logs;
    // Declared after logs, so it is destroyed first.
    std::unique_ptr<OstrelManager> manager;
};

}  // namespace ostrel::testing
