/*
 * Hands out a bounded number of slots in first-come order. Acquire queues a ticket and proceeds
 * once that ticket is at the front and there are fewer holders than the capacity; the JobSlot it
 * returns calls release when it is destroyed or assigned over. One mutex guards the queue, the
 * ticket counter and the holder names.
 */
#include "adapters/job_slots.hpp"

#include <algorithm>
#include <chrono>

#include "log/logger.hpp"
#include "util/cancellation.hpp"

namespace ostrel::adapters {

namespace {

constexpr std::chrono::seconds kNoteAfter{1};
// How often a waiter looks whether an interrupt came.
constexpr std::chrono::milliseconds kCancelPoll{100};

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
    return out.empty() ? "none" : out;
}

}  // namespace

JobSlot::~JobSlot() {
    if (owner_ != nullptr) owner_->release(name_);
}

JobSlot::JobSlot(JobSlot&& other) noexcept : owner_(other.owner_), name_(std::move(other.name_)) {
    // Without this both objects would release the same name when they are destroyed.
    other.owner_ = nullptr;
}

JobSlot& JobSlot::operator=(JobSlot&& other) noexcept {
    if (this != &other) {
        // The slot held so far goes back first, since its name is overwritten below.
        if (owner_ != nullptr) owner_->release(name_);
        owner_ = other.owner_;
        name_ = std::move(other.name_);
        other.owner_ = nullptr;
    }
    return *this;
}

JobSlots& JobSlots::Run() {
    static JobSlots slots;
    return slots;
}

Result<JobSlot> JobSlots::Acquire(int capacity, const std::string& name) {
    if (capacity <= 0) return JobSlot();
    std::unique_lock lock(mu_);
    const std::uint64_t ticket = nextTicket_++;
    waiting_.push_back(ticket);
    const auto turn = [&] {
        return waiting_.front() == ticket && holders_.size() < static_cast<std::size_t>(capacity);
    };
    const auto since = std::chrono::steady_clock::now();
    bool noted = false;
    while (!turn()) {
        if (CancellationRequested()) {
            // A ticket left behind would reach the front and block all later ones, because only
            // the front may proceed.
            std::erase(waiting_, ticket);
            cv_.notify_all();
            return fail(ErrInterrupted());
        }
        cv_.wait_for(lock, kCancelPoll);
        if (!noted && !turn() && std::chrono::steady_clock::now() - since >= kNoteAfter) {
            noted = true;
            log::Sub(name).Info("Adapter %s is waiting for one of the %d job slots (--jobs); still running: %s", name,
                                capacity, joined(holders_));
        }
    }
    waiting_.pop_front();
    holders_.push_back(name);
    // The next ticket is now at the front and may fit as well: with capacity 3 and one holder, two
    // waiters can enter in turn.
    cv_.notify_all();
    return JobSlot(*this, name);
}

void JobSlots::release(const std::string& name) {
    {
        std::lock_guard lock(mu_);
        // Names may repeat among the holders, so one release drops one entry only.
        if (auto it = std::ranges::find(holders_, name); it != holders_.end()) holders_.erase(it);
    }
    cv_.notify_all();
}

}  // namespace ostrel::adapters
