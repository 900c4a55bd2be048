#include "manager/execution_driver.hpp"

#include <new>
#include <thread>
#include <vector>

#include "log/logger.hpp"
#include "manager/error_hint.hpp"
#include "manager/required_resources_error.hpp"
#include "store/adapter_status.hpp"
#include "util/cancellation.hpp"
#include "util/child_registry.hpp"

namespace ostrel {

namespace {

// How long what adapters left running gets to end after SIGTERM at the run's end.
constexpr std::chrono::milliseconds kLeftoverGrace{2000};

// An adapter's Execute with running out of memory turned into its failure: the
// big allocations are gone by then, so the failure can still be logged.
Status executeCatchingOutOfMemory(OstrelManager& manager, Adapter& adapter) {
    try {
        return adapter.Execute(manager);
    } catch (const std::bad_alloc&) {
        return fail("out of memory");
    }
}

// Adapter threads put a null element into the listener when they finish, so one
// queue tells the loop about both new adapters and completions in causal order.
void executeLoop(OstrelManager& manager, const AdapterResults& results) {
    const AdapterListener listener = manager.ListenForAdapters();
    std::vector<std::thread> tasks;
    int running = 0;
    while (listener) {
        // The manager withdraws the listener only when no adapter is waiting in it;
        // it decides on its loop, where adapters are queued, so none is lost.
        if (running == 0 && manager.StopListening(listener)) break;
        auto item = listener->pop();
        if (!item) break;
        if (const AdapterPtr& adapter = *item) {
            ++running;
            tasks.emplace_back([&manager, results, listener, adapter] {
                auto status = RunAdapter(manager, *adapter);
                results->push(status ? std::nullopt : std::optional<Error>(status.error()));
                listener->push(nullptr);
            });
        } else {
            --running;
        }
    }
    for (auto& t : tasks) t.join();
    for (const auto& owner : ChildRegistry::Global().StopLeftoverGroups(kLeftoverGrace)) {
        log::Warn("Adapter '%s' left processes running after it ended; they were stopped", owner);
    }
    results->close();
}

}  // namespace

AdapterResults ExecuteAdapters(OstrelManager& manager) {
    auto results = std::make_shared<Queue<std::optional<Error>>>();
    manager.Own(std::thread([&manager, results] { executeLoop(manager, results); }));
    return results;
}

Status RunAdapter(OstrelManager& manager, Adapter& adapter) {
    const std::string name = adapter.GetName();
    if (adapter.GetStatus() != AdapterStatus::Queued) {
        log::Error("Adapter '%s' is not queued for execution, but something attempted to run it anyway", name);
        return {};
    }
    const KillChan kill = manager.GetKillChan(adapter);
    // After an interrupt nothing new starts: the adapter ends failed without running.
    if (CancellationRequested()) {
        adapter.SetStatus(AdapterStatus::Failed);
        log::Sub(name).Error("Adapter failed: %v", ErrInterrupted());
        manager.FinishAdapter(adapter);
        return fail(ErrInterrupted());
    }
    log::Info("Starting Adapter: %s", name);
    adapter.SetStatus(AdapterStatus::Running);
    manager.Runs().Started(adapter);
    Status result = executeCatchingOutOfMemory(manager, adapter);
    // A banished adapter ends failed even when its Execute succeeded.
    if (auto killed = kill->try_pop()) result = fail(*killed);
    manager.Runs().Ended(adapter, result);

    const auto logger = log::Sub(name);
    if (!result && IsRequiredResourcesNotAvailable(result.error())) {
        adapter.SetStatus(AdapterStatus::Skipped);
        logger.Info("Adapter Skipped");
        manager.FinishAdapter(adapter);
        return {};
    }
    if (result) {
        adapter.SetStatus(AdapterStatus::Done);
        logger.Info("Adapter finished");
    } else {
        adapter.SetStatus(AdapterStatus::Failed);
        logger.Error("Adapter failed: %v", result.error());
        if (auto hint = HintOf(result.error())) logger.Info(*hint);
    }
    manager.FinishAdapter(adapter);
    return result;
}

}  // namespace ostrel
