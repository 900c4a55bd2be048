// The hook every entry of the run passes through. It keeps each adapter's output
// together: one adapter at a time holds the lock and its lines are written at once;
// lines of other running adapters wait in their own buffers, and the program's own
// lines wait until the holder has finished.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "log/hook.hpp"

namespace ostrel::log {

class AdapterBufferHook final : public Hook {
public:
    AdapterBufferHook(std::shared_ptr<Hook> console, std::shared_ptr<Hook> file, Level level)
        : console_(std::move(console)), file_(std::move(file)), level_(level) {}

    std::vector<Level> Levels() const override;
    // Never fails: writer failures are reported on standard error.
    Status Fire(const Entry& entry) override;
    Status Flush() override;
    // Lines still held: the holder's, those of waiting adapters in registration
    // order, then the program's, so that a fatal message comes last.
    Status FlushBeforeExit() override;

private:
    struct AdapterLock {
        std::string adapter;
        std::vector<Entry> adapterLogs;
        bool completed = false;
    };

    // The ended adapter whose lines still wait for their turn, when `entry` is the
    // program's line about it (its "logger" field): the line joins them, so what
    // the program says about an adapter never comes before the adapter's own lines.
    AdapterLock* endedWithLinesHeld(const Entry& entry);
    void provideLockOrAddToQueue(const std::string& name);
    void processAdapterLog(const std::string& name, const Entry& entry);
    void processAdapterCompletion(const std::string& name);
    void handoverLockToNextCandidate();
    void writeBuffered(AdapterLock& lock);
    void pushToWriters(const Entry& entry);
    void flushWriters();

    std::shared_ptr<Hook> console_;
    std::shared_ptr<Hook> file_;
    std::unordered_map<std::string, std::unique_ptr<AdapterLock>> adapterLockedLoggers_;
    std::vector<Entry> pendingOstrelLogs_;
    std::deque<AdapterLock*> queue_;
    AdapterLock* lockHolder_ = nullptr;
    Level level_;
    std::mutex mu_;
};

std::shared_ptr<Hook> NewAdapterBufferHook(std::shared_ptr<Hook> console, std::shared_ptr<Hook> file, Level level);

}  // namespace ostrel::log
