// The process-wide logger. Everything logs through it:
//
//   log::Info("Provided value for resource '%v'", name);   // Sprintf placeholders
//   log::Sub("my-adapter").WithField("step", 3).Warn("slow");
//   log::Error(err);                                      // an error's text
//
// With no arguments the format is the message as it stands. Until Init runs the
// logger writes console lines to standard output at threshold info with the field
// `logger` "default". Every log call has reached the writers (flushed) when it
// returns, unless the adapter relay holds it back (Init with the run's hook).
// Fatal writes its entry and whatever is held back, flushes and ends the process
// with exit code 1.
// Inside namespace ostrel::log, write `ostrel::Error` for the error type.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "log/entry.hpp"
#include "log/hook.hpp"
#include "log/level.hpp"
#include "log/output.hpp"
#include "util/error.hpp"
#include "util/message.hpp"
#include "util/value.hpp"

namespace ostrel::log {

// An underlying logger: a threshold, hooks per level and the fields every entry carries.
class Logger {
public:
    Logger(Level threshold, std::vector<std::shared_ptr<Hook>> hooks, Fields base);

    Level Threshold() const { return threshold_; }
    const Fields& Base() const { return base_; }
    // Hands the entry to the hooks registered for its level; drops it above the threshold.
    void Fire(const Entry& entry) const;
    void Flush() const;
    void FlushBeforeExit() const;

private:
    Level threshold_;
    std::vector<std::shared_ptr<Hook>> hooks_;
    std::array<std::vector<Hook*>, std::size(kAllLevels)> byLevel_;
    Fields base_;
};

// The logger in use now. Loggers live until the process ends, so the reference stays valid.
const Logger& Current();

// Installs a logger named `name` (field `logger`) whose entries go only to `hooks`,
// at threshold debug (trace entries are dropped).
void Init(std::string name, std::vector<std::shared_ptr<Hook>> hooks);

// The start-up logger writing console lines to `out`, threshold info, logger "default".
void InitStartup(std::shared_ptr<Output> out, bool color);

// Flushes the current logger's writers.
void Flush();
// For a process about to end while adapters may still run: also writes the lines the
// relay holds back (waiting adapters' lines, then the program's), which would be lost.
void FlushBeforeExit();

// While one is alive on a thread, log calls of that thread leave their bytes in the
// writers' buffers; the last one to end flushes. The relay wraps each chunk in one.
class DeferredFlush {
public:
    DeferredFlush();
    ~DeferredFlush();
    DeferredFlush(const DeferredFlush&) = delete;
    DeferredFlush& operator=(const DeferredFlush&) = delete;
};

// While one is alive on a thread and enabled, warnings logged on that thread are
// logged as errors and counted: --strict reads workflow files in one.
class WarningsAsErrors {
public:
    explicit WarningsAsErrors(bool enabled);
    ~WarningsAsErrors();
    WarningsAsErrors(const WarningsAsErrors&) = delete;
    WarningsAsErrors& operator=(const WarningsAsErrors&) = delete;

    // The warnings turned into errors so far.
    int Count() const { return count_; }
    void Counted() { ++count_; }

private:
    WarningsAsErrors* previous_;
    int count_ = 0;
};

// Writes an entry with its own level and time through the current logger, adding
// the logger's base fields first (the entry's own fields win).
void Write(Entry entry);

// Fields bound to the process-wide logger; logs through whichever logger is current
// when the call is made.
class FieldLogger {
public:
    FieldLogger() = default;
    explicit FieldLogger(Fields fields) : fields_(std::move(fields)) {}

    FieldLogger WithField(std::string name, Value value) const;
    // An error field holds the error's text.
    FieldLogger WithField(std::string name, const ostrel::Error& err) const;
    FieldLogger WithFields(const Fields& fields) const;
    const Fields& GetFields() const { return fields_; }

    void Log(Level level, std::string message) const;
    // The same, at `time` instead of now.
    void LogAt(Level level, const Timestamp& time, std::string message) const;
    // Whether the current logger takes entries of `level`.
    bool Takes(Level level) const;
    template <typename... A>
    void Logf(Level level, std::string_view format, A&&... args) const {
        if (Takes(level)) Log(level, render(format, std::forward<A>(args)...));
    }

    template <typename... A>
    void Error(std::string_view format, A&&... args) const {
        Logf(Level::Error, format, std::forward<A>(args)...);
    }
    void Error(const ostrel::Error& err) const { Log(Level::Error, err.text()); }
    template <typename... A>
    void Warn(std::string_view format, A&&... args) const {
        Logf(Level::Warning, format, std::forward<A>(args)...);
    }
    template <typename... A>
    void Info(std::string_view format, A&&... args) const {
        Logf(Level::Info, format, std::forward<A>(args)...);
    }
    template <typename... A>
    void Debug(std::string_view format, A&&... args) const {
        Logf(Level::Debug, format, std::forward<A>(args)...);
    }
    template <typename... A>
    void Trace(std::string_view format, A&&... args) const {
        Logf(Level::Trace, format, std::forward<A>(args)...);
    }
    template <typename... A>
    [[noreturn]] void Fatal(std::string_view format, A&&... args) const {
        logAndExit(render(format, std::forward<A>(args)...));
    }

private:
    template <typename... A>
    static std::string render(std::string_view format, A&&... args) {
        if constexpr (sizeof...(A) == 0) {
            return std::string(format);
        } else {
            return Sprintf(format, std::forward<A>(args)...);
        }
    }
    [[noreturn]] void logAndExit(std::string message) const;

    Fields fields_;
};

// The process-wide logger with the field `logger` set to `name`.
FieldLogger Sub(std::string name);
FieldLogger WithField(std::string name, Value value);
FieldLogger WithField(std::string name, const ostrel::Error& err);
FieldLogger WithFields(const Fields& fields);

inline void Log(Level level, std::string message) { FieldLogger().Log(level, std::move(message)); }
template <typename... A>
void Logf(Level level, std::string_view format, A&&... args) {
    FieldLogger().Logf(level, format, std::forward<A>(args)...);
}
template <typename... A>
void Error(std::string_view format, A&&... args) {
    FieldLogger().Error(format, std::forward<A>(args)...);
}
inline void Error(const ostrel::Error& err) { FieldLogger().Error(err); }
template <typename... A>
void Warn(std::string_view format, A&&... args) {
    FieldLogger().Warn(format, std::forward<A>(args)...);
}
template <typename... A>
void Info(std::string_view format, A&&... args) {
    FieldLogger().Info(format, std::forward<A>(args)...);
}
template <typename... A>
void Debug(std::string_view format, A&&... args) {
    FieldLogger().Debug(format, std::forward<A>(args)...);
}
template <typename... A>
void Trace(std::string_view format, A&&... args) {
    FieldLogger().Trace(format, std::forward<A>(args)...);
}
template <typename... A>
[[noreturn]] void Fatal(std::string_view format, A&&... args) {
    FieldLogger().Fatal(format, std::forward<A>(args)...);
}

}  // namespace ostrel::log
