// The sending end of a reply queue. Several sinks may feed one queue (a fan-in
// over several read requests): the queue closes when the last of them closes.
// The queue is unbounded, so the manager's loop never waits for a slow reader.
#pragma once

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include "util/queue.hpp"

namespace ostrel {

template <typename T>
class ReplySink {
public:
    ReplySink() = default;
    ReplySink(std::shared_ptr<Queue<T>> queue, std::shared_ptr<std::atomic<int>> openWriters)
        : queue_(std::move(queue)), openWriters_(std::move(openWriters)) {}

    // `writers` sinks over one new queue; with none the queue is closed already.
    static std::pair<std::shared_ptr<Queue<T>>, std::vector<ReplySink>> FanIn(int writers) {
        auto queue = std::make_shared<Queue<T>>();
        auto open = std::make_shared<std::atomic<int>>(writers);
        std::vector<ReplySink> sinks;
        sinks.reserve(writers);
        for (int i = 0; i < writers; ++i) sinks.emplace_back(queue, open);
        if (writers == 0) queue->close();
        return {std::move(queue), std::move(sinks)};
    }

    // One sink over one new queue.
    static std::pair<std::shared_ptr<Queue<T>>, ReplySink> Single() {
        auto [queue, sinks] = FanIn(1);
        return {std::move(queue), std::move(sinks.front())};
    }

    void Send(T value) const {
        if (queue_) queue_->push(std::move(value));
    }

    // Send, then Close: the last writer's value and the end reach the reader in
    // one wake-up.
    void Reply(T value) {
        if (!queue_) return;
        if (openWriters_->fetch_sub(1, std::memory_order_acq_rel) == 1) {
            queue_->PushAndClose(std::move(value));
        } else {
            queue_->push(std::move(value));
        }
        queue_.reset();
    }

    // Withdraws this writer; the last one closes the queue. Call once per sink.
    void Close() {
        if (!queue_) return;
        if (openWriters_->fetch_sub(1, std::memory_order_acq_rel) == 1) queue_->close();
        queue_.reset();
    }

private:
    std::shared_ptr<Queue<T>> queue_;
    std::shared_ptr<std::atomic<int>> openWriters_;
};

}  // namespace ostrel
