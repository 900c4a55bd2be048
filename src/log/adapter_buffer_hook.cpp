/*
 * Decides for each log entry whether it goes to the console and the file now or waits, so that
 * adapters running side by side come out in blocks. Fire reads the steering fields, then works
 * under one mutex; the private methods take no lock themselves and rely on that mutex being held.
 * The first adapter registered becomes the holder and later ones queue. When the holder ends, its
 * lines, the program's held lines and those of ended waiters are written, and the first waiter
 * still running takes over.
 */
#include "log/adapter_buffer_hook.hpp"

#include <cstdio>
#include <string_view>

#include "log/output.hpp"

namespace ostrel::log {

AdapterBufferHook::AdapterBufferHook(std::shared_ptr<Hook> console, std::shared_ptr<Hook> file, Level level)
    : console_(std::move(console)), file_(std::move(file)), level_(level) {
    // When both writers make the same bytes, an entry is formatted once and written twice. The two
    // pointers are set together or not at all, so testing one is enough; console_ and file_ keep
    // their targets alive.
    auto* consoleWriter = dynamic_cast<CommonWriter*>(console_.get());
    auto* fileWriter = dynamic_cast<CommonWriter*>(file_.get());
    if (consoleWriter != nullptr && fileWriter != nullptr && consoleWriter->SameLayout(*fileWriter)) {
        sameConsole_ = consoleWriter;
        sameFile_ = fileWriter;
    }
}

std::vector<Level> AdapterBufferHook::Levels() const {
    std::vector<Level> levels;
    for (Level level : kAllLevels) {
        if (Enabled(level, level_)) levels.push_back(level);
    }
    return levels;
}

namespace {

// The text fields that steer the hook, found in one pass: every line passes here.
struct ControlFields {
    // These point into the entry's own fields and must not outlive it. A field holding something
    // other than text gives null and counts as absent.
    const std::string* getLock = nullptr;
    const std::string* adapterComplete = nullptr;
    const std::string* adapterName = nullptr;

    explicit ControlFields(const Fields& fields) {
        for (const auto& [field, value] : fields) {
            // As a view: lengths are compared before any byte.
            const std::string_view name = field;
            if (name == "getLock") {
                getLock = value.get_if<std::string>();
            } else if (name == "adapterComplete") {
                adapterComplete = value.get_if<std::string>();
            } else if (name == "adapterName") {
                adapterName = value.get_if<std::string>();
            }
        }
    }
};

}  // namespace

Status AdapterBufferHook::Fire(const Entry& entry) {
    const ControlFields control(entry.fields);
    std::lock_guard lock(mu_);
    // If an entry carries several of these fields, getLock wins over adapterComplete, and that
    // over adapterName. The first two are consumed as signals: their message is not written.
    if (control.getLock != nullptr) {
        provideLockOrAddToQueue(*control.getLock);
    } else if (control.adapterComplete != nullptr) {
        processAdapterCompletion(*control.adapterComplete);
    } else if (control.adapterName != nullptr) {
        processAdapterLog(*control.adapterName, entry);
    } else if (AdapterLock* ended = endedWithLinesHeld(entry)) {
        ended->adapterLogs.Push(entry);
    } else if (lockHolder_ == nullptr || lockHolder_->completed) {
        // A completed holder counts as no holder. It stays in place when the queue ran out without
        // a running waiter, and program lines held for it would have no completion to release
        // them.
        pushToWriters(entry);
    } else {
        pendingOstrelLogs_.push_back(entry);
    }
    return {};
}

Status AdapterBufferHook::Flush() {
    std::lock_guard lock(mu_);
    flushWriters();
    return {};
}

Status AdapterBufferHook::FlushBeforeExit() {
    std::lock_guard lock(mu_);
    if (lockHolder_ != nullptr) writeBuffered(*lockHolder_);
    for (AdapterLock* waiting : queue_) writeBuffered(*waiting);
    for (const Entry& held : pendingOstrelLogs_) pushToWriters(held);
    pendingOstrelLogs_.clear();
    flushWriters();
    return {};
}

AdapterBufferHook::AdapterLock* AdapterBufferHook::endedWithLinesHeld(const Entry& entry) {
    const std::string* name = entry.fields.FindString("logger");
    if (name == nullptr) return nullptr;
    auto it = adapterLockedLoggers_.find(*name);
    if (it == adapterLockedLoggers_.end()) return nullptr;
    AdapterLock& lock = *it->second;
    if (!lock.completed || lock.adapterLogs.empty() || &lock == lockHolder_) return nullptr;
    return &lock;
}

void AdapterBufferHook::flushWriters() {
    if (!consoleGone_) {
        // The console goes first: if it turns out to be gone, consoleFailed adds a notice to the
        // file, and the file flush below covers that too.
        if (Status s = console_->Flush(); !s) consoleFailed(s.error());
    }
    if (Status s = file_->Flush(); !s) {
        std::fprintf(stderr, "Failed to fire file hook: %s\n", s.error().text().c_str());
    }
}

void AdapterBufferHook::provideLockOrAddToQueue(const std::string& name) {
    if (adapterLockedLoggers_.contains(name)) return;
    auto& slot = adapterLockedLoggers_[name];
    // The map owns the record through a pointer, so the raw pointers in queue_ and lockHolder_
    // stay valid when the map grows.
    slot = std::make_unique<AdapterLock>();
    slot->adapter = name;
    if (lockHolder_ == nullptr || (lockHolder_->completed && queue_.empty())) {
        lockHolder_ = slot.get();
    } else {
        queue_.push_back(slot.get());
    }
}

void AdapterBufferHook::processAdapterLog(const std::string& name, const Entry& entry) {
    if (lockHolder_ != nullptr && lockHolder_->adapter == name) {
        // Lines buffered while this adapter was waiting must come before the new one; the handover
        // does not write them.
        writeBuffered(*lockHolder_);
        pushToWriters(entry);
        return;
    }
    auto it = adapterLockedLoggers_.find(name);
    // A name that was not registered through getLock has no buffer, and its line is dropped.
    if (it != adapterLockedLoggers_.end()) it->second->adapterLogs.Push(entry);
}

void AdapterBufferHook::processAdapterCompletion(const std::string& name) {
    auto it = adapterLockedLoggers_.find(name);
    if (it == adapterLockedLoggers_.end()) return;  // never registered: nothing to finish
    it->second->completed = true;
    // A waiter that ends is just marked; its lines stay buffered until the holder ends.
    if (lockHolder_ == nullptr || lockHolder_ != it->second.get()) return;

    writeBuffered(*lockHolder_);
    for (const Entry& held : pendingOstrelLogs_) pushToWriters(held);
    pendingOstrelLogs_.clear();
    if (queue_.empty()) {
        lockHolder_ = nullptr;
        return;
    }
    // Say A holds the lock, B has ended and C still runs. When A ends, A's lines and the program's
    // held lines are already out here, B's follow, and C becomes the holder.
    for (AdapterLock* waiting : queue_) {
        if (waiting->completed) writeBuffered(*waiting);
    }
    handoverLockToNextCandidate();
}

// Drops ended waiters without writing them, since the caller has just done so. If none is still
// running, lockHolder_ keeps pointing at the completed holder.
void AdapterBufferHook::handoverLockToNextCandidate() {
    while (!queue_.empty()) {
        AdapterLock* next = queue_.front();
        queue_.pop_front();
        if (!next->completed) {
            lockHolder_ = next;
            return;
        }
    }
}

void AdapterBufferHook::writeBuffered(AdapterLock& lock) {
    if (lock.adapterLogs.empty()) return;
    lock.adapterLogs.Drain([this](const Entry& entry) { pushToWriters(entry); });
}

void AdapterBufferHook::consoleFailed(const Error& error) {
    if (!is(error, ErrConsoleGone())) {
        std::fprintf(stderr, "Failed to fire console hook: %s\n", error.text().c_str());
        return;
    }
    consoleGone_ = true;
    // Goes straight to the file, since pushToWriters is itself a caller of this method.
    const Entry gone{Level::Warning, Timestamp::Now(), "the console went away; the run goes on, logging to the file",
                     Fields{{"logger", "Ostrel CLI"}}};
    if (Status s = file_->Fire(gone); !s) {
        std::fprintf(stderr, "Failed to fire file hook: %s\n", s.error().text().c_str());
    }
}

void AdapterBufferHook::pushToWriters(const Entry& entry) {
    Status toConsole;
    Status toFile;
    if (sameConsole_ != nullptr) {
        line_.clear();
        Status formatted = sameConsole_->FormatLine(entry, line_);
        if (!consoleGone_) toConsole = formatted ? sameConsole_->WriteLine(line_) : formatted;
        toFile = formatted ? sameFile_->WriteLine(line_) : formatted;
    } else {
        if (!consoleGone_) toConsole = console_->Fire(entry);
        toFile = file_->Fire(entry);
    }
    // Checked after both writes, so in the file the notice about a lost console follows the entry
    // that revealed it.
    if (!toConsole) consoleFailed(toConsole.error());
    if (!toFile) std::fprintf(stderr, "Failed to fire file hook: %s\n", toFile.error().text().c_str());
}

std::shared_ptr<Hook> NewAdapterBufferHook(std::shared_ptr<Hook> console, std::shared_ptr<Hook> file, Level level) {
    return std::make_shared<AdapterBufferHook>(std::move(console), std::move(file), level);
}

}  // namespace ostrel::log
