/*
 * Keeps one process-wide stop flag, atomic so that threads can set and poll it without a lock.
 */
#include "util/cancellation.hpp"

#include <atomic>

namespace ostrel {

namespace {
std::atomic<bool> gRequested{false};
}  // namespace

void RequestCancellation() { gRequested.store(true); }

bool CancellationRequested() { return gRequested.load(); }

const Error& ErrInterrupted() {
    static const Error err("interrupted");
    return err;
}

}  // namespace ostrel
