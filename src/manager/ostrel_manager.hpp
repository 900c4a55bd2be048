// The resource manager: the one owner of a run's store, accepted adapters,
// enabled stages, wait map and kill registry. Every change to them is served,
// one request at a time, by the manager's loop thread; callers block on reply
// queues of their own. A timer thread asks the loop every 2 seconds to look for
// a quiet point. Both threads stop and are joined when the manager goes away.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "manager/requests.hpp"
#include "manager/run_record.hpp"
#include "manager/state.hpp"
#include "manager/wait_map.hpp"
#include "manager/workflow_loader.hpp"
#include "store/adapters.hpp"
#include "store/state_file.hpp"
#include "store/storage.hpp"
#include "store/workflow.hpp"
#include "store/workflow_manager.hpp"
#include "util/error.hpp"
#include "util/queue.hpp"
#include "util/value.hpp"

namespace ostrel {

// How ToFile shows sensitive values.
enum class SensitiveInfoRepresentation { Masked, Plain };

struct ManagerOptions {
    std::string cacheDir;                            // the package cache directory
    std::shared_ptr<WorkflowLoader> workflowLoader;  // resolves "depends"; none: they are not loaded
    std::chrono::milliseconds tickInterval{2000};    // how often the loop looks for a quiet point
};

// Both result streams of Query: every value delivered, then every error; each
// closes once all the reads behind it have completed.
struct QueryStreams {
    std::shared_ptr<Queue<GetResponse>> responses;
    std::shared_ptr<Queue<Error>> errors;
};

// Direct access to the run's store, locked against the loop while it lives.
// Make no other call on the manager while holding one.
class StoreAccess {
public:
    StoreAccess(std::mutex& mu, Storage& store) : lock_(mu), store_(&store) {}
    Storage* operator->() const { return store_; }
    Storage& operator*() const { return *store_; }

private:
    std::unique_lock<std::mutex> lock_;
    Storage* store_;
};

class WaitNote;

class OstrelManager : public State, public WorkflowManager, private WaitMapHost {
public:
    // Home is ".ostrel" under the working directory (not created here); the
    // store holds the internal declarations. Starts the loop and timer threads.
    static Result<std::unique_ptr<OstrelManager>> NewOstrelManager(ManagerOptions options = {});
    ~OstrelManager() override;
    OstrelManager(const OstrelManager&) = delete;
    OstrelManager& operator=(const OstrelManager&) = delete;

    // Directories and platform.
    std::string OSType() override;
    std::string OSArch() override;
    std::string Home() override;
    std::string CacheDir() override;
    // Sets the home directory to the absolute form of `path`.
    Status SetHome(const std::string& path);
    // The run-wide limits on adapter programs.
    RunControl Control() override;
    void SetControl(RunControl control);

    // Workflows loaded in this run (several threads may load at once).
    std::vector<std::string> GetLoadedWorkflows() override;
    void AddToLoadedWorkflows(const std::string& name) override;

    // The run's store, for start-up code that reads schemas and writes values directly.
    StoreAccess GetStore();
    CustomTypes GetTypes();

    // Reads and writes served by the loop.
    Result<Value> Get(Adapter* adapter, const std::string& key) override;
    QueryStreams Query(Adapter* adapter, const std::string& key);
    Status Set(const std::string& name, const std::string& key, const Value& value) override;
    bool IsSensitive(const std::string& key) override;
    Status SetOrAppend(const std::string& name, const std::string& key, const Value& value) override;
    Status Append(const std::string& name, const std::string& key, const Value& value) override;
    // Namespaces of every resource that holds a value.
    std::vector<std::string> Fields();

    // Accepting adapters and enabling stages.
    Status AddAdapter(std::shared_ptr<Adapter> adapter) override;
    // Asks the loop to accept `adapter` (parent may be null); the cycle error or
    // the default-adapter registration error comes back.
    Status RunAdapter(const AdapterPtr& parent, const AdapterPtr& adapter);
    bool CheckForAdapter(const std::string& name) override;
    bool EnableAdaptersForStages(const std::vector<std::string>& stages) override;

    // What the execution driver uses.
    KillChan GetKillChan(Adapter& adapter);
    void FinishAdapter(Adapter& adapter);
    // A listener queue holding every adapter queued now and, later, every
    // adapter that becomes queued.
    AdapterListener ListenForAdapters();
    // Withdraws and closes the listener when no adapter waits in it; false otherwise.
    bool StopListening(const AdapterListener& listener);
    // What a plan of the run reads: the adapters accepted so far, and the default
    // adapters filed by the resource they fill.
    std::vector<AdapterPtr> AcceptedAdapters();
    std::map<std::string, AdapterPtr> FiledDefaultAdapters();
    // How each started adapter's run went.
    RunRecord& Runs() { return runs_; }
    // What the open reads of `adapter` wait for now.
    WaitReport DescribeWait(const Adapter& adapter);
    // Keeps a thread started on the manager's behalf; joined before the loop stops.
    void Own(std::thread thread);

    // State files in and out.
    Result<std::vector<WorkflowInfo>> ExtendFromStateFile(const std::string& source, const std::string& path,
                                                          const LoadOptions& options) override;
    Result<std::vector<WorkflowInfo>> ExtendFromStateText(const std::string& source, const std::string& path,
                                                          std::string_view text, const LoadOptions& options) override;
    Result<std::vector<WorkflowInfo>> ExtendFromJSONExtendedStateFile(const std::string& source,
                                                                      const std::string& path,
                                                                      const LoadOptions& options);
    // Adopts the values of the file (resolveDepends and loadResources do not apply).
    Status LoadResources(const std::string& source, const std::string& path, ValueReading reading,
                         const LoadOptions& options);
    Result<std::shared_ptr<Storage>> LoadData(Adapter& adapter, const std::vector<std::string>& required,
                                              const std::vector<std::string>& optional) override;
    Status WithData(Adapter& adapter, const std::vector<std::string>& required,
                    const std::vector<std::string>& optional, std::string_view loadContext,
                    const std::function<Status(Storage&)>& use) override;
    Result<std::shared_ptr<Storage>> StorageFromFile(Adapter& adapter, const std::string& path) override;
    bool IsCustomType(const std::string& ns);
    Status ToFile(const std::string& path, SensitiveInfoRepresentation representation);

private:
    OstrelManager(ManagerOptions options, Storage store, std::string home);

    // Posting.
    bool post(Request request);
    // Whether the declared type of `ns` is a list.
    bool isList(const std::string& ns);
    // Get, noting a long wait in `note`.
    Result<Value> getNoted(Adapter* adapter, const std::string& key, WaitNote& note);
    Status postSet(const std::string& name, const std::string& key, Value value, bool setOrAppend);
    // LoadData; with `slot`, that slot is taken once the inputs are gathered, before
    // the store is made.
    Result<std::shared_ptr<Storage>> loadData(Adapter& adapter, const std::vector<std::string>& required,
                                              const std::vector<std::string>& optional,
                                              std::unique_lock<std::mutex>* slot);
    // SetOrAppend of the elements `data` gave up, which must outlive the call.
    Status postElements(const std::string& name, const std::string& key, MovedElements elements);

    // The loop thread and its handlers (always under storeMu_).
    void loop();
    void timeout();
    void serve(Request& request);
    void handleKill(KillRequest& req);
    void handleFields(FieldsRequest& req);
    void handleListen(ListenRequest& req);
    void handleStopListening(StopListeningRequest& req);
    void handleGet(const GetRequestPtr& req);
    void handleRun(RunRequest& req);
    void handleEnable(EnableRequest& req);
    void handleFinish(FinishRequest& req);
    void handleWaitReport(WaitReportRequest& req);
    void hintLoadedWorkflowStages(const std::string& stage, const std::vector<std::string>& enabling);
    void banish(Adapter& adapter);
    bool verifyRequestKey(const std::vector<std::string>& patterns, const std::string& key);

    // Stages and producers (loop).
    void updateStages(const std::string& stage);
    // Appends `adapter` to the accepted list and queues it when its stage is
    // enabled; with `checkCycles` a cycle found first keeps a refused adapter
    // from being queued.
    Status processRunReq(const AdapterPtr& parent, const AdapterPtr& adapter, bool checkCycles);
    bool checkAdapterStages(const std::vector<AdapterPtr>& adapters, const std::vector<std::string>& stages);
    void updateProducers(const AdapterPtr& adapter);

    // What the wait map asks (loop).
    bool HasAvailableAdapters() override;
    bool HasListeners() const override { return !adapterListeners_.empty(); }
    void StartDefaultAdapter(const AdapterPtr& adapter) override;
    bool MayAnyoneElseProduceAnything(const Adapter& reader) override;

    // Cycle check (loop).
    std::vector<std::string> getExpandedSchemaForCheckCycles(const std::vector<std::string>& patterns);
    Status checkForCycles(Adapter& adapter, const std::vector<std::string>& path);
    // Files the adapter last appended to adapters_ under what it consumes.
    void indexConsumer();
    // The adapters that may consume one of `outputs`, in the order of adapters_; each still to be tested.
    std::vector<Adapter*> consumerCandidates(const std::vector<std::string>& outputs) const;

    // Loading (caller's thread).
    Result<std::vector<WorkflowInfo>> extendFromStateFile(const std::string& source, const std::string& path,
                                                          ValueReading reading, const LoadOptions& options);
    Result<std::vector<WorkflowInfo>> extendFromStateText(const std::string& source, const std::string& path,
                                                          std::string_view text, ValueReading reading,
                                                          const LoadOptions& options);
    Status extendAdapters(const StateFile& file);
    Status extendResources(const std::string& source, Storage* data, bool allResources,
                           const std::vector<std::string>& patterns);

    ManagerOptions options_;
    std::string osType_;
    std::string osArch_;

    // Guarded by infoMu_.
    std::mutex infoMu_;
    std::string home_;
    std::vector<std::string> loadedWorkflows_;
    RunControl control_;

    // Guarded by storeMu_: the loop holds it while serving a request.
    std::mutex storeMu_;
    std::shared_ptr<Storage> store_;
    std::vector<AdapterPtr> adapters_;
    // Positions in adapters_ by the names they consume without "*" (case-folded),
    // and of those consuming through a "*" pattern, whose matches change with the
    // declarations: the cycle check looks at these only, not at every adapter.
    std::unordered_map<std::string, std::vector<size_t>> consumersByName_;
    std::vector<size_t> patternConsumers_;
    // How many of adapters_ are queued or running (kept by the adapters' records).
    std::shared_ptr<std::atomic<int>> activeAdapters_ = std::make_shared<std::atomic<int>>(0);

    // Touched by the loop thread only.
    std::vector<std::string> stages_;
    std::vector<AdapterListener> adapterListeners_;
    std::map<Adapter*, KillChan> killList_;
    std::unique_ptr<WaitMap> waitMap_;

    // The loop answers a request when it reaches it, and an adapter's next request
    // often follows within microseconds: both sides watch for that long awake,
    // since falling asleep and being woken costs more than a wait that short.
    static constexpr std::chrono::microseconds kAwakeWait{50};
    template <typename T>
    static std::optional<T> awaitAnswer(Queue<T>& answers) {
        return answers.PopSpinning(kAwakeWait);
    }

    Queue<Request> mailbox_;
    std::atomic<bool> tickPending_{false};

    std::mutex timerMu_;
    std::condition_variable timerCv_;
    bool stopping_ = false;

    RunRecord runs_;

    std::mutex ownedMu_;
    std::vector<std::thread> owned_;

    std::thread loopThread_;
    std::thread timerThread_;
};

}  // namespace ostrel
