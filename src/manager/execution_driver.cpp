#include "manager/execution_driver.hpp"

#include <thread>
#include <vector>

#include "log/logger.hpp"
#include "manager/adapter_status.hpp"
#include "manager/error_hint.hpp"
#include "manager/required_resources_error.hpp"

namespace ostrel {

namespace {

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
        if (AdapterPtr adapter = *item) {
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
    if (adapter.GetStatus() != adapter_status::kQueued) {
        log::Error("Adapter '%s' is not queued for execution, but something attempted to run it anyway", name);
        return {};
    }
    const KillChan kill = manager.GetKillChan(adapter);
    log::Info("Starting Adapter: %s", name);
    adapter.SetStatus(adapter_status::kRunning);
    manager.Runs().Started(adapter);
    Status result = adapter.Execute(manager);
    // A banished adapter ends failed even when its Execute succeeded.
    if (auto killed = kill->try_pop()) result = fail(*killed);
    manager.Runs().Ended(adapter, result);

    const auto logger = log::Sub(name);
    if (!result && IsRequiredResourcesNotAvailable(result.error())) {
        adapter.SetStatus(adapter_status::kSkipped);
        logger.Info("Adapter Skipped");
        manager.FinishAdapter(adapter);
        return {};
    }
    if (result) {
        adapter.SetStatus(adapter_status::kDone);
        logger.Info("Adapter finished");
    } else {
        adapter.SetStatus(adapter_status::kFailed);
        logger.Error("Adapter failed: %v", result.error());
        if (auto hint = HintOf(result.error())) logger.Info(*hint);
    }
    manager.FinishAdapter(adapter);
    return result;
}

}  // namespace ostrel
