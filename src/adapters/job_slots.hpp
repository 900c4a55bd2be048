// The cap on adapter programs running at once (--jobs). A program asks for a
// slot once its inputs are in and its data file is written, so waiting for
// inputs never holds one; waiting programs get slots in the order they asked.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace ostrel::adapters {

class JobSlots;

// A held slot, given back when it goes; an empty one holds nothing.
class JobSlot {
public:
    JobSlot() = default;
    JobSlot(JobSlots& owner, std::string name) : owner_(&owner), name_(std::move(name)) {}
    ~JobSlot();
    JobSlot(JobSlot&& other) noexcept;
    JobSlot& operator=(JobSlot&& other) noexcept;
    JobSlot(const JobSlot&) = delete;
    JobSlot& operator=(const JobSlot&) = delete;

private:
    JobSlots* owner_ = nullptr;
    std::string name_;
};

class JobSlots {
public:
    // The slots of this process's run.
    static JobSlots& Run();

    // With `capacity` 0 no cap applies and nothing is held. Otherwise waits for a
    // free slot, noting the wait in the log after a second; an interrupt ends the
    // wait with ErrInterrupted().
    Result<JobSlot> Acquire(int capacity, const std::string& name);

private:
    friend class JobSlot;
    void release(const std::string& name);

    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::uint64_t> waiting_;
    std::uint64_t nextTicket_ = 0;
    std::vector<std::string> holders_;
};

}  // namespace ostrel::adapters
