// Collects the messages the process-wide logger receives while it is installed.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "log/hook.hpp"
#include "log/logger.hpp"

namespace ostrel::testing {

// Keeps a copy of the log entries fired at it so that a test can ask later what was logged.
// Install hands a new capture to the logger and returns the same object to the test; Fire then
// appends under the mutex that the queries also take.
class LogCapture : public log::Hook {
public:
    std::vector<log::Level> Levels() const override { return {std::begin(log::kAllLevels), std::end(log::kAllLevels)}; }
    Status Fire(const log::Entry& entry) override {
        std::lock_guard lock(mu_);
        entries_.push_back(entry);
        return {};
    }
    Status Flush() override { return {}; }

    std::vector<std::string> Messages() {
        std::lock_guard lock(mu_);
        std::vector<std::string> out;
        for (const auto& e : entries_) out.push_back(e.message);
        return out;
    }
    // Both text and level must match exactly: a warning with the right text is not found under the
    // default Info.
    bool Has(const std::string& message, log::Level level = log::Level::Info) {
        std::lock_guard lock(mu_);
        return std::any_of(entries_.begin(), entries_.end(),
                           [&](const log::Entry& e) { return e.message == message && e.level == level; });
    }
    // Messages takes the lock itself, so locking here as well would deadlock. The level is
    // ignored, unlike in Has.
    int Count(const std::string& message) {
        auto all = Messages();
        return static_cast<int>(std::count(all.begin(), all.end(), message));
    }

    // Installs a fresh capture as the process-wide logger.
    static std::shared_ptr<LogCapture> Install() {
        auto capture = std::make_shared<LogCapture>();
        log::Init("Ostrel CLI", {capture});
        return capture;
    }

private:
    std::mutex mu_;
    std::vector<log::Entry> entries_;
};

}  // namespace ostrel::testing
