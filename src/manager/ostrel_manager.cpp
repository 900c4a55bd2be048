/*
 * Carries calls from many threads to the single loop thread and back. Typically a call builds a
 * request with a reply sink, posts it to mailbox_ and blocks on its own reply queue until the loop
 * has served it; Query and FinishAdapter return without waiting. Short looks at the store and the
 * adapter lists skip the mailbox and lock storeMu_ on the caller's thread, while the home
 * directory, run control and loaded workflows have infoMu_. Once the mailbox refuses requests,
 * calls give an error or a default result. Threads start after construction and are stopped in a
 * fixed order.
 */
#include "manager/ostrel_manager.hpp"

#include <filesystem>
#include <system_error>

#include "manager/platform.hpp"
#include "manager/wait_map.hpp"
#include "manager/wait_note.hpp"
#include "store/adapter_status.hpp"
#include "store/errors.hpp"
#include "util/file_system.hpp"
#include "util/message.hpp"

namespace ostrel {

namespace {

const Error& errManagerStopped() {
    static const Error err("the resource manager has stopped");
    return err;
}

}  // namespace

Result<std::unique_ptr<OstrelManager>> OstrelManager::NewOstrelManager(ManagerOptions options) {
    // Without a working directory (it was removed) the default stays relative:
    // a run given an absolute --home needs none.
    auto home = AbsolutePath(".ostrel");
    if (!home) home = std::string(".ostrel");
    auto store = Storage::NewStorage(ValueReading::Plain);
    if (!store) return store.error();
    std::unique_ptr<OstrelManager> manager(new OstrelManager(std::move(options), std::move(*store), std::move(*home)));
    // The threads start only once the object is fully built, since both use its members straight
    // away. They capture the plain pointer, which stays valid when the unique_ptr is moved to the
    // caller.
    manager->loopThread_ = std::thread([m = manager.get()] { m->loop(); });
    manager->timerThread_ = std::thread([m = manager.get()] { m->timeout(); });
    return manager;
}

// The wait map is given a reference to *store_, so store_ must be initialised first. The order of
// the members in the class decides that, not the order written here.
OstrelManager::OstrelManager(ManagerOptions options, Storage store, std::string home)
    : options_(std::move(options)), osType_(BuildOSType()), osArch_(BuildOSArch()), home_(std::move(home)),
      store_(std::make_shared<Storage>(std::move(store))),
      waitMap_(std::make_unique<WaitMap>(static_cast<WaitMapHost&>(*this), *store_)) {}

// The order matters. Owned threads are joined first, while the loop still runs, because they may
// be waiting for its answers. Then the timer stops, and only then is the mailbox closed and the
// loop joined.
OstrelManager::~OstrelManager() {
    std::vector<std::thread> owned;
    {
        std::lock_guard lock(ownedMu_);
        owned.swap(owned_);
    }
    for (auto& t : owned) t.join();
    {
        // Set under timerMu_, so the timer cannot test the flag, miss the notification and then
        // sleep through another interval.
        std::lock_guard lock(timerMu_);
        stopping_ = true;
    }
    timerCv_.notify_all();
    timerThread_.join();
    mailbox_.close();
    loopThread_.join();
}

std::string OstrelManager::OSType() { return osType_; }
std::string OstrelManager::OSArch() { return osArch_; }
std::string OstrelManager::CacheDir() { return options_.cacheDir; }

std::string OstrelManager::Home() {
    std::lock_guard lock(infoMu_);
    return home_;
}

RunControl OstrelManager::Control() {
    std::lock_guard lock(infoMu_);
    return control_;
}

void OstrelManager::SetControl(RunControl control) {
    std::lock_guard lock(infoMu_);
    control_ = std::move(control);
}

// The path is resolved before the lock is taken; if that fails, the old home stays.
Status OstrelManager::SetHome(const std::string& path) {
    auto abs = AbsolutePath(path);
    if (!abs) return abs.error();
    std::lock_guard lock(infoMu_);
    home_ = std::move(*abs);
    return {};
}

std::vector<std::string> OstrelManager::GetLoadedWorkflows() {
    std::lock_guard lock(infoMu_);
    return loadedWorkflows_;
}

void OstrelManager::AddToLoadedWorkflows(const std::string& name) {
    std::lock_guard lock(infoMu_);
    loadedWorkflows_.push_back(name);
}

// The returned object keeps storeMu_ locked until it is destroyed. The loop needs that mutex for
// each request, so a call that waits for an answer meanwhile would never return.
StoreAccess OstrelManager::GetStore() { return StoreAccess(storeMu_, *store_); }

CustomTypes OstrelManager::GetTypes() {
    std::lock_guard lock(storeMu_);
    return store_->GetTypes();
}

void OstrelManager::Own(std::thread thread) {
    std::lock_guard lock(ownedMu_);
    owned_.push_back(std::move(thread));
}

// Callers take false to mean that the manager has stopped: no answer will come, so they must not
// wait for one.
bool OstrelManager::post(Request request) { return mailbox_.push(std::move(request)); }

Result<Value> OstrelManager::Get(Adapter* adapter, const std::string& key) {
    WaitNote note(*this, adapter);
    auto value = getNoted(adapter, key, note);
    note.Resumed();
    return value;
}

// Marks the adapter as waiting, resolves `key` to exactly one declared resource, posts the read
// and blocks until it is settled. An error wins over a value, and a read that ends with neither
// gives an empty Value.
Result<Value> OstrelManager::getNoted(Adapter* adapter, const std::string& key, WaitNote& note) {
    if (adapter) adapter->SetStatus(AdapterStatus::Waiting);
    std::vector<ExpandedSchemaPtr> matches;
    {
        std::lock_guard lock(storeMu_);
        matches = store_->MatchExpandedSchemas(key);
    }
    // A read refused here never waited: the adapter is running again.
    auto refuse = [adapter](Error err) {
        if (adapter) adapter->SetStatus(AdapterStatus::Running);
        return fail(std::move(err));
    };
    if (matches.empty()) return refuse(Errorf(ErrResourceNotFound(), key));
    // A key that matches two resources is refused, since a single read can return only one value;
    // Query takes such patterns.
    if (matches.size() > 1) return refuse(NewError("invalid key %s to get resource, please use optional config", key));

    auto [values, out] = ReplySink<GetResponse>::Single();
    auto [errors, err] = ReplySink<Error>::Single();
    auto req = std::make_shared<GetRequest>();
    // The request carries the namespace of the matched schema, not the caller's spelling, because
    // verifyRequestKey compares it exactly.
    req->key = matches.front()->GetNamespace();
    req->adapter = adapter;
    req->out = std::move(out);
    req->err = std::move(err);
    if (!post(req)) return refuse(errManagerStopped());

    auto first = note.Pop(*values);
    auto error = note.Pop(*errors);
    // Only a waiting adapter goes back to running; one that banish marked killed during the read
    // keeps that status.
    if (adapter && adapter->GetStatus() == AdapterStatus::Waiting) adapter->SetStatus(AdapterStatus::Running);
    if (error) return fail(*error);
    return first ? first->GetValue() : Value();
}

// Posts one read for each matching resource and returns the streams at once: a pattern that
// matches three resources posts three requests that share both queues. The adapter's status is
// left alone.
QueryStreams OstrelManager::Query(Adapter* adapter, const std::string& key) {
    std::vector<ExpandedSchemaPtr> matches;
    {
        std::lock_guard lock(storeMu_);
        matches = store_->MatchExpandedSchemas(key);
    }
    const int n = static_cast<int>(matches.size());
    auto [values, outs] = ReplySink<GetResponse>::FanIn(n);
    auto [errors, errs] = ReplySink<Error>::FanIn(n);
    for (int i = 0; i < n; ++i) {
        auto req = std::make_shared<GetRequest>();
        req->key = matches[i]->GetNamespace();
        req->adapter = adapter;
        req->out = std::move(outs[i]);
        req->err = std::move(errs[i]);
        // A read that could not be posted is completed here with an error; otherwise the shared
        // streams would go on waiting for it.
        if (!post(req)) req->DoneWithError(errManagerStopped());
    }
    return {values, errors};
}

// The reply queue carries errors only, so an answer without one means success.
Status OstrelManager::postSet(const std::string& name, const std::string& key, Value value, bool setOrAppend) {
    auto [replies, sink] = ReplySink<Error>::Single();
    SetRequest req{key, name, std::move(value), setOrAppend, std::move(sink)};
    if (!post(std::move(req))) return fail(errManagerStopped());
    if (auto e = awaitAnswer(*replies)) return fail(*e);
    return {};
}

Status OstrelManager::postElements(const std::string& name, const std::string& key, MovedElements elements) {
    auto [replies, sink] = ReplySink<Error>::Single();
    // The elements travel beside an empty Value, and `true` asks for the set-or-append treatment.
    // The shared pointer lets the request carry them without copying the list.
    SetRequest req{key, name, Value(), true, std::move(sink), std::make_shared<MovedElements>(std::move(elements))};
    if (!post(std::move(req))) return fail(errManagerStopped());
    if (auto e = awaitAnswer(*replies)) return fail(*e);
    return {};
}

bool OstrelManager::IsSensitive(const std::string& key) {
    std::lock_guard lock(storeMu_);
    return store_->IsSensitive(key);
}

Status OstrelManager::Set(const std::string& name, const std::string& key, const Value& value) {
    return postSet(name, key, value, false);
}

Status OstrelManager::SetOrAppend(const std::string& name, const std::string& key, const Value& value) {
    return postSet(name, key, value, true);
}

Status OstrelManager::Append(const std::string& name, const std::string& key, const Value& value) {
    auto [replies, sink] = ReplySink<Error>::Single();
    // Wrapping the SetRequest in its own type is what sends it to HandleAppend instead of
    // HandleSetOrAppend, so the flag stays false.
    AppendRequest req{SetRequest{key, name, value, false, std::move(sink)}};
    if (!post(std::move(req))) return fail(errManagerStopped());
    if (auto e = awaitAnswer(*replies)) return fail(*e);
    return {};
}

// An empty list can mean that no resource is set or that the manager has stopped.
std::vector<std::string> OstrelManager::Fields() {
    auto [replies, sink] = ReplySink<std::vector<std::string>>::Single();
    if (!post(FieldsRequest{std::move(sink)})) return {};
    return awaitAnswer(*replies).value_or(std::vector<std::string>{});
}

Status OstrelManager::AddAdapter(std::shared_ptr<Adapter> adapter) { return RunAdapter(nullptr, adapter); }

Status OstrelManager::RunAdapter(const AdapterPtr& parent, const AdapterPtr& adapter) {
    auto [replies, sink] = ReplySink<Error>::Single();
    if (!post(RunRequest{parent, adapter, std::move(sink)})) return fail(errManagerStopped());
    if (auto e = awaitAnswer(*replies)) return fail(*e);
    return {};
}

bool OstrelManager::CheckForAdapter(const std::string& name) {
    std::lock_guard lock(storeMu_);
    for (const auto& a : adapters_)
        if (a->GetName() == name) return true;
    return false;
}

std::vector<AdapterPtr> OstrelManager::AcceptedAdapters() {
    std::lock_guard lock(storeMu_);
    // Returns a copy, so the caller can walk the list after the lock is gone; adapters accepted
    // later are not in it.
    return adapters_;
}

std::map<std::string, AdapterPtr> OstrelManager::FiledDefaultAdapters() {
    // The loop holds storeMu_ while it serves a request, the only time it touches them.
    std::lock_guard lock(storeMu_);
    return waitMap_->DefaultAdapters();
}

bool OstrelManager::EnableAdaptersForStages(const std::vector<std::string>& stages) {
    if (stages.empty()) return false;
    auto [replies, sink] = ReplySink<bool>::Single();
    if (!post(EnableRequest{stages, std::move(sink)})) return false;
    return awaitAnswer(*replies).value_or(false);
}

// Room for one error matches the single message banish sends. If the request cannot be posted, the
// caller still gets a usable queue, but nothing is registered to write to it.
KillChan OstrelManager::GetKillChan(Adapter& adapter) {
    auto kill = std::make_shared<Queue<Error>>(1);
    auto [replies, sink] = ReplySink<bool>::Single();
    if (post(KillRequest{&adapter, kill, std::move(sink)})) awaitAnswer(*replies);
    return kill;
}

WaitReport OstrelManager::DescribeWait(const Adapter& adapter) {
    auto [replies, sink] = ReplySink<WaitReport>::Single();
    if (!post(WaitReportRequest{&adapter, std::move(sink)})) return {};
    return awaitAnswer(*replies).value_or(WaitReport{});
}

// Does not wait for the loop. The request holds a plain pointer, so the adapter must still exist
// when the loop gets to it.
void OstrelManager::FinishAdapter(Adapter& adapter) { post(FinishRequest{&adapter}); }

AdapterListener OstrelManager::ListenForAdapters() {
    auto [replies, sink] = ReplySink<AdapterListener>::Single();
    if (!post(ListenRequest{std::move(sink)})) return nullptr;
    return awaitAnswer(*replies).value_or(nullptr);
}

// A stopped manager answers true, so a caller that repeats the request until it succeeds does not
// go on forever.
bool OstrelManager::StopListening(const AdapterListener& listener) {
    auto [replies, sink] = ReplySink<bool>::Single();
    if (!post(StopListeningRequest{listener, std::move(sink)})) return true;
    return awaitAnswer(*replies).value_or(true);
}

// Body of timerThread_. wait_for gives false when the interval has passed without stopping_ being
// set, and that runs one round; a spurious wake-up does not, as the condition is tested again.
void OstrelManager::timeout() {
    std::unique_lock lock(timerMu_);
    while (!timerCv_.wait_for(lock, options_.tickInterval, [this] { return stopping_; })) {
        // One pending tick is enough: ticks never pile up behind a busy loop.
        if (!tickPending_.exchange(true)) post(TickRequest{});
    }
}

}  // namespace ostrel
