// The execution driver: runs every adapter the manager queues, one thread per
// adapter, until the last one has finished and none is waiting.
#pragma once

#include <memory>
#include <optional>

#include "manager/ostrel_manager.hpp"
#include "util/error.hpp"
#include "util/queue.hpp"

namespace ostrel {

// One element per finished adapter task, in finishing order: its error, or
// nothing when it succeeded or was skipped. Closed when the driver ends.
using AdapterResults = std::shared_ptr<Queue<std::optional<Error>>>;

// Starts the driver on a thread the manager owns and returns its result stream.
AdapterResults ExecuteAdapters(OstrelManager& manager);

// Runs one queued adapter to its final status.
Status RunAdapter(OstrelManager& manager, Adapter& adapter);

}  // namespace ostrel
