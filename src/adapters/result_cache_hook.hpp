// Consults and fills the result cache around one program run of an adapter that
// declares "cache". Nothing here fails the adapter: a cache that cannot be used
// is a debug line saying why, and the program runs.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "adapters/command_runner.hpp"
#include "adapters/program_run.hpp"
#include "manager/state.hpp"
#include "result_cache/key_facts.hpp"
#include "store/adapters.hpp"
#include "store/storage.hpp"

namespace ostrel::adapters {

class ResultCacheHook {
public:
    // Inside WithData: whether the adapter may be cached, from its inputs and
    // outputs; the key is worked out later, outside the private store's turn.
    static ResultCacheHook Prepare(State& state, Adapter& adapter, const ProgramRun& run, Storage& store,
                                   const std::vector<std::string>& inputs);

    // On a hit: the output files are put back, `dataFile` holds the recorded
    // result for the usual read-back, and the recorded output is relayed; true.
    bool Restore(const ProgramRun& run, const std::string& dataFile);
    // After a run that exited 0 and was read back: stores its result.
    void Keep(const ProgramRun& run, const std::string& dataFile, const CapturePaths& captured);

private:
    // The key over the data file as written; false (with a debug line) when there is none.
    bool computeKey(const ProgramRun& run, const std::string& dataFile);

    bool eligible_ = false;
    std::string sensitiveInput_;  // the first sensitive input, "value" for one only the bytes show
    bool storable_ = true;
    result_cache::KeyContext context_;
    std::optional<std::string> key_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

}  // namespace ostrel::adapters
