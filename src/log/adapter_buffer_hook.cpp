/*
 * Keeps the output of adapters that run at the same time from mixing: one adapter holds the lock
 * and writes straight to console and file, while entries of the others wait in their own buffers.
 * Fire sorts entries by their fields; `getLock` and `adapterComplete` are signals that move the
 * lock and are not written themselves. Entries that belong to no adapter wait until the holder
 * ends. One mutex guards this state, and the private helpers expect it to be held already.
 */
#include "log/adapter_buffer_hook.hpp"

#include <cstdio>

namespace ostrel::log {

std::vector<Level> AdapterBufferHook::Levels() const {
    std::vector<Level> levels;
    for (Level level : kAllLevels) {
        if (Enabled(level, level_)) levels.push_back(level);
    }
    return levels;
}

Status AdapterBufferHook::Fire(const Entry& entry) {
    std::lock_guard lock(mu_);
    if (const std::string* name = entry.fields.FindString("getLock")) {
        provideLockOrAddToQueue(*name);
    } else if (const std::string* name = entry.fields.FindString("adapterComplete")) {
        processAdapterCompletion(*name);
    } else if (const std::string* name = entry.fields.FindString("adapterName")) {
        processAdapterLog(*name, entry);
    } else if (AdapterLock* ended = endedWithLinesHeld(entry)) {
        // Puts a late line of an ended adapter behind its buffered ones, which it would overtake
        // if written at once.
        ended->adapterLogs.push_back(entry);
    } else if (lockHolder_ == nullptr || lockHolder_->completed) {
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

// Writes what is held without moving the lock: the holder's buffer, then those of the waiting
// adapters in queue order, then the entries of no adapter.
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
    if (Status s = console_->Flush(); !s) {
        std::fprintf(stderr, "Failed to fire console hook: %s\n", s.error().text().c_str());
    }
    if (Status s = file_->Flush(); !s) {
        std::fprintf(stderr, "Failed to fire file hook: %s\n", s.error().text().c_str());
    }
}

void AdapterBufferHook::provideLockOrAddToQueue(const std::string& name) {
    if (adapterLockedLoggers_.contains(name)) return;
    auto& slot = adapterLockedLoggers_[name];
    // Owned through a pointer so that its address stays put when the map changes; `lockHolder_`
    // and `queue_` keep raw pointers to it.
    slot = std::make_unique<AdapterLock>(AdapterLock{name, {}, false});
    if (lockHolder_ == nullptr || (lockHolder_->completed && queue_.empty())) {
        lockHolder_ = slot.get();
    } else {
        queue_.push_back(slot.get());
    }
}

void AdapterBufferHook::processAdapterLog(const std::string& name, const Entry& entry) {
    if (lockHolder_ != nullptr && lockHolder_->adapter == name) {
        // Lines collected while this adapter waited go out first, or the new entry would appear
        // before older ones.
        writeBuffered(*lockHolder_);
        pushToWriters(entry);
        return;
    }
    auto it = adapterLockedLoggers_.find(name);
    // Only a registered adapter has a buffer, so its `getLock` entry has to come before its first
    // line.
    if (it != adapterLockedLoggers_.end()) it->second->adapterLogs.push_back(entry);
}

void AdapterBufferHook::processAdapterCompletion(const std::string& name) {
    auto it = adapterLockedLoggers_.find(name);
    if (it == adapterLockedLoggers_.end()) return;  // never registered: nothing to finish
    it->second->completed = true;
    // An adapter that ends while another holds the lock is only marked; its buffer waits for the
    // holder to end.
    if (lockHolder_ == nullptr || lockHolder_ != it->second.get()) return;

    writeBuffered(*lockHolder_);
    for (const Entry& held : pendingOstrelLogs_) pushToWriters(held);
    pendingOstrelLogs_.clear();
    if (queue_.empty()) {
        lockHolder_ = nullptr;
        return;
    }
    // Say A ends while B (completed), C (running) and D (completed) are queued: B and D are
    // written now, B is dropped and C becomes the holder. D stays queued with an empty buffer and
    // is dropped when C ends.
    for (AdapterLock* waiting : queue_) {
        if (waiting->completed) writeBuffered(*waiting);
    }
    handoverLockToNextCandidate();
}

// If the whole queue has ended, `lockHolder_` keeps pointing at a completed adapter, which Fire
// and provideLockOrAddToQueue treat as a free lock.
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
    for (const Entry& entry : lock.adapterLogs) pushToWriters(entry);
    // Swapping the storage away frees it: a long-waiting adapter's buffer is not kept.
    std::vector<Entry>().swap(lock.adapterLogs);
}

// Both writers are tried, so a failing console does not keep an entry out of the file. Errors go
// to stderr, and the caller of Fire still gets success.
void AdapterBufferHook::pushToWriters(const Entry& entry) {
    if (Status s = console_->Fire(entry); !s) {
        std::fprintf(stderr, "Failed to fire console hook: %s\n", s.error().text().c_str());
    }
    if (Status s = file_->Fire(entry); !s) {
        std::fprintf(stderr, "Failed to fire file hook: %s\n", s.error().text().c_str());
    }
}

std::shared_ptr<Hook> NewAdapterBufferHook(std::shared_ptr<Hook> console, std::shared_ptr<Hook> file, Level level) {
    return std::make_shared<AdapterBufferHook>(std::move(console), std::move(file), level);
}

}  // namespace ostrel::log
