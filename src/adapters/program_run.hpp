// The part of Execute that executable adapters and target-mode default adapters
// share: data file, relay signals, the program, the read-back and its stages.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "manager/state.hpp"
#include "result_cache/declaration.hpp"
#include "store/storage.hpp"
#include "store/workflow.hpp"
#include "util/duration.hpp"
#include "util/error.hpp"

namespace ostrel::adapters {

struct ProgramRun {
    std::string name;
    std::vector<std::string> command;
    // The resources adopted from the data file after the program has ended.
    std::vector<std::string> outputs;
    // Set when the adapter's result may come from the result cache.
    std::optional<result_cache::CacheDeclaration> cache;
    // The adapter's own time limit; without one the run's applies.
    std::optional<Duration> timeout;
    // Further attempts after a failed one (not after a time-out or an interrupt).
    int retries = 0;
};

// With the adapter's private store of `inputs` (State::WithData; `loadContext`
// leads a load error): creates its home and writes the data file, then logs
// `getLock`, runs the program (once a job slot is free), reads the data file
// back, enables the stages it names, and on the way out logs `adapterComplete`
// and removes the data file. A failed program wins over a failed read-back,
// whose text then leads.
Status RunWithDataFile(State& state, Adapter& adapter, const ProgramRun& run, const std::vector<std::string>& inputs,
                       std::string_view loadContext);

// Enables the stages named by `workflows`; false when there are none.
bool QueueUpStages(State& state, const std::vector<WorkflowInfo>& workflows);

}  // namespace ostrel::adapters
