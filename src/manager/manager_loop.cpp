// The manager's loop: one request at a time, in arrival order, with the store
// locked against the few accesses made from callers' threads.
#include <algorithm>
#include <set>

#include "log/logger.hpp"
#include "manager/ostrel_manager.hpp"
#include "manager/wait_map.hpp"
#include "store/adapter_status.hpp"
#include "util/message.hpp"
#include "util/text.hpp"

namespace ostrel {

namespace {
// Joins several lambdas into one callable, so that std::visit picks the handler by the request's
// type. A request type that no lambda accepts does not compile, so a new kind of request needs its
// own line in serve.
template <typename... F>
struct Overloaded : F... {
    using F::operator()...;
};
}  // namespace

// Body of loopThread_; it ends when the mailbox yields no further request, which the destructor
// brings about by closing it. storeMu_ is taken after the wait and released after each request, so
// callers that lock the store directly get their turn between two requests and while the loop is
// idle.
void OstrelManager::loop() {
    while (auto request = mailbox_.PopSpinning(kAwakeWait)) {
        std::lock_guard lock(storeMu_);
        serve(*request);
    }
}

void OstrelManager::serve(Request& request) {
    std::visit(Overloaded{
                   [this](KillRequest& r) { handleKill(r); },
                   [this](FieldsRequest& r) { handleFields(r); },
                   [this](ListenRequest& r) { handleListen(r); },
                   [this](AppendRequest& r) { waitMap_->HandleAppend(r.set); },
                   [this](SetRequest& r) { waitMap_->HandleSetOrAppend(r); },
                   [this](GetRequestPtr& r) { handleGet(r); },
                   [this](RunRequest& r) { handleRun(r); },
                   [this](TickRequest&) {
                       // Cleared before the sweep, so a timer tick that falls during it can post
                       // another request. Cleared afterwards, that tick would be swallowed and the
                       // next look would come a whole interval later.
                       tickPending_ = false;
                       waitMap_->CleanResources();
                   },
                   [this](EnableRequest& r) { handleEnable(r); },
                   [this](FinishRequest& r) { handleFinish(r); },
                   [this](StopListeningRequest& r) { handleStopListening(r); },
                   [this](WaitReportRequest& r) { handleWaitReport(r); },
               },
               request);
}

// A second registration for the same adapter replaces its earlier channel. GetKillChan waits for
// the reply, so the channel is in place before its caller goes on.
void OstrelManager::handleKill(KillRequest& req) {
    killList_[req.adapter] = req.killChan;
    req.out.Reply(true);
}

void OstrelManager::handleFields(FieldsRequest& req) {
    std::vector<std::string> fields;
    for (const auto& r : store_->AllExpandedResources())
        if (r->IsSet()) fields.push_back(r->GetNamespace());
    req.out.Reply(std::move(fields));
}

// Copying the adapters queued now and registering the listener happen in one request, so no
// adapter can become queued on the loop between the two steps and be missed.
void OstrelManager::handleListen(ListenRequest& req) {
    // Unbounded, so handing over newly queued adapters never blocks the loop.
    auto listener = std::make_shared<Queue<AdapterPtr>>();
    for (const auto& a : adapters_)
        if (a->GetStatus() == AdapterStatus::Queued) listener->push(a);
    adapterListeners_.push_back(listener);
    req.out.Reply(listener);
}

// Answers false and leaves the listener registered while adapters still wait in it: the caller has
// to take them out and ask again. The test for emptiness and the removal run on the loop, which
// alone uses adapterListeners_, so no adapter is handed over in between. A listener that is not
// registered answers true.
void OstrelManager::handleStopListening(StopListeningRequest& req) {
    bool stopped = true;
    auto it = std::find(adapterListeners_.begin(), adapterListeners_.end(), req.listener);
    if (it != adapterListeners_.end()) {
        if (req.listener->empty()) {
            req.listener->close();
            adapterListeners_.erase(it);
        } else {
            stopped = false;
        }
    }
    req.out.Reply(stopped);
}

// A request without an adapter skips the check of consumed resources. An accepted read is followed
// by a sweep at once, without waiting for the next tick.
void OstrelManager::handleGet(const GetRequestPtr& req) {
    if (req->adapter && !verifyRequestKey(req->adapter->Consumes(), req->key)) {
        log::Sub(req->adapter->GetName())
            .Error("Adapter attempted to get a resource which it does not consume: %s", req->key);
        // The adapter is marked killed before the error is sent, because the reply wakes getNoted,
        // which sets the status back to running if it still finds it waiting.
        banish(*req->adapter);
        req->DoneWithError(NewError("resource %v not in this adapters list of consumed resources", req->key));
        return;
    }
    waitMap_->HandleGet(req);
    waitMap_->CleanResources();
}

// A name already accepted is only warned about: Done is called without an error, so RunAdapter
// reports success although the second adapter is not added. Default adapters go to the wait map
// together with the request, and the reply is left to it.
void OstrelManager::handleRun(RunRequest& req) {
    const std::string name = req.adapter->GetName();
    for (const auto& a : adapters_) {
        if (a->GetName() == name) {
            log::Warn("an adapter named %s already exists. Adapter name must be unique", name);
            req.Done();
            return;
        }
    }
    if (req.adapter->GetType() == "default") {
        waitMap_->AddDefaultAdapter(req);
        return;
    }
    auto status = processRunReq(req.parent, req.adapter, true);
    if (status) {
        req.Done();
    } else {
        req.DoneWithError(status.error());
    }
}

// Stage names are compared in lower case, so "Build" and "build" are the same stage. A stage that
// no accepted adapter has is still passed to updateStages; the warning does not stop the others
// from being enabled.
void OstrelManager::handleEnable(EnableRequest& req) {
    std::vector<std::string> stages;
    stages.reserve(req.stages.size());
    for (const auto& s : req.stages) stages.push_back(LowerAscii(s));
    std::set<std::string> adapterStages;
    for (const auto& a : adapters_) adapterStages.insert(LowerAscii(a->GetStage()));
    for (const auto& stage : stages) {
        updateStages(stage);
        if (adapterStages.contains(stage)) continue;
        log::Warn("no adapters queued for stage %v", stage);
        hintLoadedWorkflowStages(stage, stages);
    }
    req.out.Reply(checkAdapterStages(adapters_, stages));
}

void OstrelManager::handleWaitReport(WaitReportRequest& req) {
    WaitReport report;
    report.unproduced = waitMap_->UnproducedReads(*req.adapter);
    for (const auto& a : adapters_) {
        const AdapterStatus status = a->GetStatus();
        // The asking adapter is left out by identity, so the report names only others that are
        // queued or running.
        if (a.get() != req.adapter && (status == AdapterStatus::Queued || status == AdapterStatus::Running))
            report.running.push_back(a->GetName());
    }
    req.out.Reply(std::move(report));
}

// `--stage W` loads the workflow W and enables the stage named W only. When the
// loaded adapters have stages that nothing enabled, that is easy to miss: name them.
void OstrelManager::hintLoadedWorkflowStages(const std::string& stage, const std::vector<std::string>& enabling) {
    const auto loaded = GetLoadedWorkflows();
    if (std::none_of(loaded.begin(), loaded.end(), [&](const std::string& w) { return LowerAscii(w) == stage; }))
        return;
    std::vector<std::string> others;
    for (const auto& a : adapters_) {
        const std::string s = LowerAscii(a->GetStage());
        const auto known = [&](const std::vector<std::string>& list) {
            return std::find(list.begin(), list.end(), s) != list.end();
        };
        // `enabling` is checked besides stages_ because handleEnable calls this midway through its
        // list: a stage further on in the same request may not be enabled yet and must not be
        // suggested. Checking `others` keeps each stage once.
        if (a->GetType() != "default" && !known(stages_) && !known(enabling) && !known(others)) others.push_back(s);
    }
    if (others.empty()) return;
    std::string names, options;
    // With the stages build and test left over, names becomes "build", "test" in quotes and
    // options becomes --stage build --stage test.
    for (const auto& s : others) {
        names += (names.empty() ? "\"" : ", \"") + s + "\"";
        options += (options.empty() ? "--stage " : " --stage ") + s;
    }
    log::Info(
        "Hint: the workflow %q is loaded, but --stage enables only the stage named after it; the loaded "
        "adapters have the stages %s: add \"%s\" to run them",
        stage, names, options);
}

// The producer is removed before the sweep, so that the sweep already sees the wait map without
// it.
void OstrelManager::handleFinish(FinishRequest& req) {
    waitMap_->RemoveProducer(*req.adapter);
    waitMap_->CleanResources();
}

// The patterns are matched against the store's present declarations on each call, and the key must
// equal a matched namespace exactly. With no patterns the answer is false.
bool OstrelManager::verifyRequestKey(const std::vector<std::string>& patterns, const std::string& key) {
    for (const auto& pattern : patterns)
        for (const auto& schema : store_->MatchExpandedSchemas(pattern))
            if (schema->GetNamespace() == key) return true;
    return false;
}

// The status changes even when no kill channel is registered; such an adapter is marked but gets
// no message.
void OstrelManager::banish(Adapter& adapter) {
    adapter.SetStatus(AdapterStatus::Killed);
    auto it = killList_.find(&adapter);
    if (it == killList_.end()) return;
    log::Info("Killing adapter %s", adapter.String());
    // The channel from GetKillChan has room for one error, and try_push keeps a full one from
    // blocking the loop. The entry is then erased, so a later banish sends nothing more.
    it->second->try_push(Error("Adapter killed by Ostrel Manager"));
    killList_.erase(it);
}

}  // namespace ostrel
