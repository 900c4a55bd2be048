// A closable, thread-safe first-in-first-out queue, unbounded unless a
// capacity is given. Closing keeps the elements already queued: readers still
// take them in order and only then see the queue as closed. Waiters are woken
// after the lock is let go, so that a woken one does not wait for it at once:
// whoever pushes or closes must keep the queue alive until the call returns.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace ostrel {

template <typename T>
class Queue {
public:
    // Unbounded: a push never waits.
    Queue() = default;
    // At most `capacity` elements (at least one); a push waits for room.
    explicit Queue(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    // Appends `value`, waiting for room when the queue is bounded. Returns
    // false, dropping the value, when the queue is or becomes closed.
    bool push(T value) {
        std::unique_lock lock(mu_);
        notFull_.wait(lock, [&] { return closed_ || hasRoom(); });
        if (closed_) return false;
        items_.push_back(std::move(value));
        ready_.store(true, std::memory_order_release);
        lock.unlock();
        notEmpty_.notify_one();
        return true;
    }

    // Appends `value` only when that needs no waiting.
    bool try_push(T value) {
        std::unique_lock lock(mu_);
        if (closed_ || !hasRoom()) return false;
        items_.push_back(std::move(value));
        ready_.store(true, std::memory_order_release);
        lock.unlock();
        notEmpty_.notify_one();
        return true;
    }

    // Takes the oldest element, waiting for one; empty once the queue is
    // closed and drained.
    std::optional<T> pop() {
        std::unique_lock lock(mu_);
        notEmpty_.wait(lock, [&] { return closed_ || !items_.empty(); });
        return take(lock);
    }

    // Like pop, but first watches for up to `spin` without sleeping: for an answer
    // due within microseconds, a sleep and a wake-up cost more than the wait.
    std::optional<T> PopSpinning(std::chrono::microseconds spin) {
        const auto until = std::chrono::steady_clock::now() + spin;
        while (!ready_.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        return pop();
    }

    // Like pop, but gives up after `timeout` (then empty; `closed()` tells
    // the two cases apart).
    template <typename Rep, typename Period>
    std::optional<T> pop_for(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(mu_);
        notEmpty_.wait_for(lock, timeout, [&] { return closed_ || !items_.empty(); });
        return take(lock);
    }

    std::optional<T> try_pop() {
        std::unique_lock lock(mu_);
        return take(lock);
    }

    // Appends `value` and closes, under one lock with one wake-up: a reply that
    // is also the last word. False, dropping the value, when closed already.
    bool PushAndClose(T value) {
        std::unique_lock lock(mu_);
        notFull_.wait(lock, [&] { return closed_ || hasRoom(); });
        if (closed_) return false;
        items_.push_back(std::move(value));
        closed_ = true;
        ready_.store(true, std::memory_order_release);
        lock.unlock();
        notEmpty_.notify_all();
        notFull_.notify_all();
        return true;
    }

    // Refuses further pushes and wakes every waiter. Idempotent.
    void close() {
        {
            std::lock_guard lock(mu_);
            closed_ = true;
            ready_.store(true, std::memory_order_release);
        }
        notEmpty_.notify_all();
        notFull_.notify_all();
    }

    bool closed() const {
        std::lock_guard lock(mu_);
        return closed_;
    }

    std::size_t size() const {
        std::lock_guard lock(mu_);
        return items_.size();
    }

    bool empty() const { return size() == 0; }

private:
    bool hasRoom() const { return !capacity_ || items_.size() < *capacity_; }

    std::optional<T> take(std::unique_lock<std::mutex>&) {
        std::optional<T> value;
        if (items_.empty()) return value;
        value.emplace(std::move(items_.front()));
        items_.pop_front();
        if (items_.empty() && !closed_) ready_.store(false, std::memory_order_relaxed);
        notFull_.notify_one();
        return value;
    }

    mutable std::mutex mu_;
    std::condition_variable notEmpty_;
    std::condition_variable notFull_;
    std::deque<T> items_;
    std::optional<std::size_t> capacity_;
    bool closed_ = false;
    // Whether a pop would not wait; read without the lock by PopSpinning.
    std::atomic<bool> ready_{false};
};

}  // namespace ostrel
