/*
 * Keeps the process-wide logger and carries each entry from a log call to the hooks. A FieldLogger
 * checks the threshold, stamps the time and passes an entry to Write, which applies the thread's
 * strict mode, adds the base fields, fires the hooks and flushes unless a DeferredFlush is alive
 * on the thread. The current logger is shared by all threads through an atomic pointer, while
 * flush deferral and strict mode are kept per thread.
 */
#include "log/logger.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "log/common_writer.hpp"
#include "log/console_formatter.hpp"

namespace ostrel::log {

namespace {

std::unique_ptr<Logger> startupLogger(std::shared_ptr<Output> out, bool color) {
    return std::make_unique<Logger>(
        Level::Info, std::vector<std::shared_ptr<Hook>>{NewWriter(Level::Info, false, std::move(out), color)},
        Fields{{"logger", "default"}});
}

// Every logger ever installed, kept until the process ends so that a reference
// taken by a running thread never dangles (there are only a handful per process).
class Registry {
public:
    // Installing here means current_ is set before registry() hands the object out, so Current()
    // never dereferences null.
    Registry() { Install(startupLogger(StandardOutput(), ConsoleColor(StandardOutputIsTerminal()))); }

    const Logger& Current() const { return *current_.load(std::memory_order_acquire); }

    void Install(std::unique_ptr<Logger> logger) {
        std::lock_guard lock(mu_);
        // The release store pairs with the acquire load in Current(): a thread that sees the new
        // pointer also sees the logger fully built. Readers therefore need no lock; mu_ only
        // orders installers and guards all_.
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

thread_local int gDeferredDepth = 0;
// The innermost enabled WarningsAsErrors of this thread.
thread_local WarningsAsErrors* gStrict = nullptr;

// Goes straight to stderr, since logging the failure would lead back to the hook that failed.
void reportHookFailure(const ostrel::Error& err) {
    std::fprintf(stderr, "Failed to fire hook: %s\n", err.text().c_str());
}

}  // namespace

Logger::Logger(Level threshold, std::vector<std::shared_ptr<Hook>> hooks, Fields base)
    : hooks_(std::move(hooks)), base_(std::move(base)) {
    // No more verbose than the most verbose hook: a message no hook takes is
    // not even rendered.
    Level verbosest = Level::Panic;
    for (const auto& hook : hooks_) {
        for (Level level : hook->Levels()) {
            // These are bare pointers; hooks_ owns the hooks and keeps them alive as long as the
            // logger. Hooks of one level fire in the order they were given.
            byLevel_[static_cast<size_t>(level)].push_back(hook.get());
            if (!Enabled(level, verbosest)) verbosest = level;
        }
    }
    // The stricter of the two wins: threshold Debug (5) with hooks that go up to Info (4) gives
    // Info. Without hooks it is Panic.
    threshold_ = Enabled(threshold, verbosest) ? threshold : verbosest;
}

void Logger::Fire(const Entry& entry) const {
    if (!Enabled(entry.level, threshold_)) return;
    for (Hook* hook : byLevel_[static_cast<size_t>(entry.level)]) {
        // A failing hook is reported and the remaining ones still get the entry.
        Status fired = hook->Fire(entry);
        if (!fired) reportHookFailure(fired.error());
    }
}

void Logger::Flush() const {
    for (const auto& hook : hooks_) {
        Status flushed = hook->Flush();
        if (!flushed) reportHookFailure(flushed.error());
    }
}

void Logger::FlushBeforeExit() const {
    for (const auto& hook : hooks_) {
        Status flushed = hook->FlushBeforeExit();
        if (!flushed) reportHookFailure(flushed.error());
    }
}

const Logger& Current() { return registry().Current(); }

void Init(std::string name, std::vector<std::shared_ptr<Hook>> hooks) {
    registry().Install(std::make_unique<Logger>(Level::Debug, std::move(hooks), Fields{{"logger", std::move(name)}}));
}

void InitStartup(std::shared_ptr<Output> out, bool color) { registry().Install(startupLogger(std::move(out), color)); }

void Flush() { Current().Flush(); }
void FlushBeforeExit() { Current().FlushBeforeExit(); }

DeferredFlush::DeferredFlush() { ++gDeferredDepth; }

DeferredFlush::~DeferredFlush() {
    // Scopes nest: with two alive the depth goes from 2 to 1 without a flush, and from 1 to 0 with
    // one.
    if (--gDeferredDepth == 0) Flush();
}

WarningsAsErrors::WarningsAsErrors(bool enabled) : previous_(gStrict) {
    // A disabled scope leaves gStrict alone, so an enabled outer one stays in effect and keeps
    // counting.
    if (enabled) gStrict = this;
}

// Restoring previous_ is right only if scopes on a thread end in reverse order of their creation.
WarningsAsErrors::~WarningsAsErrors() { gStrict = previous_; }

void Write(Entry entry) {
    // The level is raised before the threshold check and the hook lookup, so both treat the entry
    // as an error.
    if (gStrict != nullptr && entry.level == Level::Warning) {
        entry.level = Level::Error;
        gStrict->Counted();
    }
    // Taken once, so that threshold, base fields, firing and flushing all use the same logger even
    // if another is installed meanwhile.
    const Logger& logger = Current();
    if (!Enabled(entry.level, logger.Threshold())) return;
    for (const auto& [name, value] : logger.Base()) {
        if (entry.fields.find(name) == nullptr) entry.fields.set(name, value);
    }
    logger.Fire(entry);
    if (gDeferredDepth == 0) logger.Flush();
}

FieldLogger FieldLogger::WithField(std::string name, Value value) const {
    // Works on a copy, so a FieldLogger can be shared and extended without changing the original.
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

bool FieldLogger::Takes(Level level) const { return Enabled(level, Current().Threshold()); }

void FieldLogger::Log(Level level, std::string message) const {
    // Asked first: an entry nobody takes costs no clock reading.
    if (!Takes(level)) return;
    Write(Entry{level, Timestamp::Now(), std::move(message), fields_});
}

void FieldLogger::LogAt(Level level, const Timestamp& time, std::string message) const {
    if (!Takes(level)) return;
    Write(Entry{level, time, std::move(message), fields_});
}

void FieldLogger::logAndExit(std::string message) const {
    Log(Level::Fatal, std::move(message));
    // std::_Exit runs no destructors or exit handlers, so whatever the hooks and stdio still hold
    // must be flushed before it.
    FlushBeforeExit();
    std::fflush(nullptr);
    std::_Exit(1);
}

// This `logger` field replaces the installed logger's own name in the entry, because Write adds
// only base fields that are missing.
FieldLogger Sub(std::string name) { return FieldLogger().WithField("logger", Value(std::move(name))); }
FieldLogger WithField(std::string name, Value value) {
    return FieldLogger().WithField(std::move(name), std::move(value));
}
FieldLogger WithField(std::string name, const ostrel::Error& err) {
    return FieldLogger().WithField(std::move(name), err);
}
FieldLogger WithFields(const Fields& fields) { return FieldLogger().WithFields(fields); }

}  // namespace ostrel::log
