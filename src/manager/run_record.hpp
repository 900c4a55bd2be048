// When each adapter of the run started and ended and how its run went, for the
// summary at the end. The driver's threads write it; the end of the run reads it.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

#include "store/adapters.hpp"
#include "util/error.hpp"

namespace ostrel {

struct AdapterRun {
    const Adapter* adapter = nullptr;  // owned by the manager for the whole run
    std::chrono::steady_clock::time_point started;
    std::optional<std::chrono::steady_clock::time_point> ended;
    std::optional<Error> error;  // what Execute (or the kill) ended with
};

class RunRecord {
public:
    void Started(const Adapter& adapter);
    void Ended(const Adapter& adapter, const Status& result);
    // Every adapter started so far, in starting order.
    std::vector<AdapterRun> Runs() const;

private:
    mutable std::mutex mu_;
    std::vector<AdapterRun> runs_;
};

}  // namespace ostrel
