// Tells the log when an adapter has waited more than a second for its reads, and
// again when it goes on, so that a waiting adapter does not look like a running one.
#pragma once

#include <chrono>
#include <optional>

#include "util/queue.hpp"

namespace ostrel {

class Adapter;
class OstrelManager;

inline constexpr std::chrono::seconds kWaitNoteAfter{1};

class WaitNote {
public:
    // No adapter (the run control reading): nothing is noted.
    WaitNote(OstrelManager& manager, const Adapter* adapter) : manager_(manager), adapter_(adapter) {}

    // The queue's next element, waiting as long as it takes; the first wait
    // longer than kWaitNoteAfter is noted.
    template <typename T>
    std::optional<T> Pop(Queue<T>& queue) {
        if (!adapter_ || noted_) return queue.pop();
        if (auto item = queue.pop_for(kWaitNoteAfter)) return item;
        if (queue.closed()) return queue.try_pop();
        noteWaiting();
        return queue.pop();
    }

    // Once every read has completed: the second line, when the first was written.
    void Resumed() const;

private:
    void noteWaiting();

    OstrelManager& manager_;
    const Adapter* adapter_;
    bool noted_ = false;
    std::chrono::steady_clock::time_point since_ = std::chrono::steady_clock::now();
};

}  // namespace ostrel
