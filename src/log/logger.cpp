#include "log/logger.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "log/common_writer.hpp"

namespace ostrel::log {

namespace {

std::unique_ptr<Logger> startup_logger(std::shared_ptr<Output> out, bool color) {
    return std::make_unique<Logger>(Level::Info,
                                    std::vector<std::shared_ptr<Hook>>{newWriter(Level::Info, false, std::move(out), color)},
                                    Fields{{"logger", "default"}});
}

// Every logger ever installed, kept until the process ends so that a reference
// taken by a running thread never dangles (there are only a handful per process).
class Registry {
public:
    Registry() { install(startup_logger(StandardOutput(), StandardOutputIsTerminal())); }

    const Logger& current() const { return *current_.load(std::memory_order_acquire); }

    void install(std::unique_ptr<Logger> logger) {
        std::lock_guard lock(mu_);
        current_.store(logger.get(), std::memory_order_release);
        all_.push_back(std::move(logger));
    }

private:
    std::mutex mu_;
    std::vector<std::unique_ptr<Logger>> all_;
    std::atomic<const Logger*> current_{nullptr};
};

Registry& registry() {
    static Registry* r = new Registry();  // never destroyed: threads may log during exit
    return *r;
}

thread_local int deferred_depth = 0;

void report_hook_failure(const ostrel::Error& err) {
    std::fprintf(stderr, "Failed to fire hook: %s\n", err.text().c_str());
}

}  // namespace

Logger::Logger(Level threshold, std::vector<std::shared_ptr<Hook>> hooks, Fields base)
    : threshold_(threshold), hooks_(std::move(hooks)), base_(std::move(base)) {
    for (const auto& hook : hooks_) {
        for (Level level : hook->Levels()) by_level_[static_cast<size_t>(level)].push_back(hook.get());
    }
}

void Logger::Fire(const Entry& entry) const {
    if (!Enabled(entry.level, threshold_)) return;
    for (Hook* hook : by_level_[static_cast<size_t>(entry.level)]) {
        Status fired = hook->Fire(entry);
        if (!fired) report_hook_failure(fired.error());
    }
}

void Logger::Flush() const {
    for (const auto& hook : hooks_) {
        Status flushed = hook->Flush();
        if (!flushed) report_hook_failure(flushed.error());
    }
}

void Logger::FlushBeforeExit() const {
    for (const auto& hook : hooks_) {
        Status flushed = hook->FlushBeforeExit();
        if (!flushed) report_hook_failure(flushed.error());
    }
}

const Logger& Current() { return registry().current(); }

void Init(std::string name, std::vector<std::shared_ptr<Hook>> hooks) {
    registry().install(std::make_unique<Logger>(Level::Debug, std::move(hooks), Fields{{"logger", std::move(name)}}));
}

void InitStartup(std::shared_ptr<Output> out, bool color) {
    registry().install(startup_logger(std::move(out), color));
}

void Flush() { Current().Flush(); }
void FlushBeforeExit() { Current().FlushBeforeExit(); }

DeferredFlush::DeferredFlush() { ++deferred_depth; }

DeferredFlush::~DeferredFlush() {
    if (--deferred_depth == 0) Flush();
}

void Write(Entry entry) {
    const Logger& logger = Current();
    if (!Enabled(entry.level, logger.threshold())) return;
    for (const auto& [name, value] : logger.base()) {
        if (entry.fields.find(name) == nullptr) entry.fields.set(name, value);
    }
    logger.Fire(entry);
    if (deferred_depth == 0) logger.Flush();
}

FieldLogger FieldLogger::WithField(std::string name, Value value) const {
    FieldLogger next = *this;
    next.fields_.set(std::move(name), std::move(value));
    return next;
}

FieldLogger FieldLogger::WithField(std::string name, const ostrel::Error& err) const {
    return WithField(std::move(name), Value(err.text()));
}

FieldLogger FieldLogger::WithFields(const Fields& fields) const {
    FieldLogger next = *this;
    next.fields_.merge(fields);
    return next;
}

bool FieldLogger::Takes(Level level) const { return Enabled(level, Current().threshold()); }

void FieldLogger::Log(Level level, std::string message) const {
    if (!Takes(level)) return;
    Write(Entry{level, Timestamp::Now(), std::move(message), fields_});
}

void FieldLogger::LogAndExit(std::string message) const {
    Log(Level::Fatal, std::move(message));
    FlushBeforeExit();
    std::fflush(nullptr);
    std::_Exit(1);
}

FieldLogger Sub(std::string name) { return FieldLogger().WithField("logger", Value(std::move(name))); }
FieldLogger WithField(std::string name, Value value) { return FieldLogger().WithField(std::move(name), std::move(value)); }
FieldLogger WithField(std::string name, const ostrel::Error& err) { return FieldLogger().WithField(std::move(name), err); }
FieldLogger WithFields(const Fields& fields) { return FieldLogger().WithFields(fields); }

}  // namespace ostrel::log
