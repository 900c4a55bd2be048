// Accepting adapters, enabling stages and registering producers (loop thread).
#include "log/logger.hpp"
#include "manager/list_helpers.hpp"
#include "manager/ostrel_manager.hpp"
#include "manager/wait_map.hpp"
#include "store/adapter_status.hpp"
#include "util/text.hpp"

namespace ostrel {

void OstrelManager::updateStages(const std::string& stage) {
    const std::string lower = LowerAscii(stage);
    // Names are kept in lower case, so enabling "Build" after "build" adds nothing and logs
    // nothing.
    if (ListContains(stages_, lower)) return;
    log::Info("Starting adapters for stage %s", lower);
    stages_.push_back(lower);
}

Status OstrelManager::processRunReq(const AdapterPtr& parent, const AdapterPtr& adapter, bool checkCycles) {
    adapters_.push_back(adapter);
    indexConsumer();
    adapter->AsAdapterConfig().CountActiveIn(activeAdapters_);
    Status status;
    if (checkCycles) status = checkForCycles(*adapter, {});
    // A refused adapter that the check marked "failed" is not queued.
    checkAdapterStages({adapter}, stages_);
    auto logger = parent ? log::Sub(parent->GetName()) : log::FieldLogger();
    logger.Debug("New adapter loaded: %s", adapter->GetName());
    return status;
}

bool OstrelManager::checkAdapterStages(const std::vector<AdapterPtr>& adapters,
                                       const std::vector<std::string>& stages) {
    bool active = false;
    for (const auto& adapter : adapters) {
        const AdapterStatus status = adapter->GetStatus();
        // Adapters of type "default" belong to every stage, so they are queued even while no stage
        // is enabled.
        const bool inStages = adapter->GetType() == "default" || ListContains(stages, LowerAscii(adapter->GetStage()));
        if (!inStages) continue;
        if (status == AdapterStatus::Loaded || status == AdapterStatus::Skipped) {
            // Status and producers come before the push: a driver may take the adapter at once,
            // and a later write of Queued could overwrite its Running.
            adapter->SetStatus(AdapterStatus::Queued);
            updateProducers(adapter);
            // Every listener is offered the adapter; one whose queue refuses the push is dropped.
            std::erase_if(adapterListeners_, [&](const AdapterListener& l) { return !l->push(adapter); });
            active = true;
        } else if (status == AdapterStatus::Queued || status == AdapterStatus::Running ||
                   status == AdapterStatus::Waiting) {
            active = true;
        }
    }
    return active;
}

void OstrelManager::updateProducers(const AdapterPtr& adapter) {
    for (const auto& pattern : adapter->Produces()) {
        // A pattern is registered once per matching schema, so one matching three schemas makes
        // three calls, and one matching none registers nothing. A failed call is logged and the
        // rest go on.
        for (const auto& schema : store_->MatchExpandedSchemas(pattern)) {
            auto status = waitMap_->AddProducer(schema->GetNamespace(), adapter);
            if (!status)
                log::Error("adding producer %s for %q failed: %v", adapter->GetName(), schema->GetNamespace(),
                           status.error());
        }
    }
}

// Without the cycle check the status keeps its initial value, so dropping it loses no error.
void OstrelManager::StartDefaultAdapter(const AdapterPtr& adapter) {
    (void)processRunReq(nullptr, adapter, false);
    updateProducers(adapter);
}

bool OstrelManager::MayAnyoneElseProduceAnything(const Adapter& reader) {
    for (const auto& a : adapters_) {
        // Only adapters that declare no products count here, since nothing tells in advance what
        // they will write. The reader cannot satisfy its own read.
        if (a.get() == &reader || !a->Produces().empty()) continue;
        const AdapterStatus status = a->GetStatus();
        if (status == AdapterStatus::Queued || status == AdapterStatus::Running) return true;
    }
    return false;
}

bool OstrelManager::HasAvailableAdapters() { return *activeAdapters_ > 0; }

}  // namespace ostrel
