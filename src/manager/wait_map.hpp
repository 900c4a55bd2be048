// Who waits for which resource and who may still produce it. Runs on the
// manager's loop thread only, so nothing here is locked.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "manager/requests.hpp"
#include "store/adapters.hpp"
#include "store/expanded_resource.hpp"
#include "store/schema.hpp"
#include "store/storage.hpp"
#include "util/error.hpp"
#include "util/value.hpp"

namespace ostrel {

// What the wait map asks of the run that owns it: whether the run is quiet,
// whether a driver would run an adapter, and starting the default adapters it
// activates. The manager answers on its loop thread.
class WaitMapHost {
public:
    virtual ~WaitMapHost() = default;
    // Some adapter is queued or running.
    virtual bool HasAvailableAdapters() = 0;
    // A driver listens for queued adapters.
    virtual bool HasListeners() const = 0;
    // Accepts and queues an activated default adapter and registers it as producer.
    virtual void StartDefaultAdapter(const AdapterPtr& adapter) = 0;
    // Some adapter other than `reader` that is queued or running has no "out"
    // patterns, and so counts as able to write anything.
    virtual bool MayAnyoneElseProduceAnything(const Adapter& reader) {
        (void)reader;
        return false;
    }
};

class WaitMap {
public:
    WaitMap(WaitMapHost& host, Storage& store) : host_(host), store_(store) {}

    void HandleGet(const GetRequestPtr& req);
    void HandleSetOrAppend(SetRequest& req);
    void HandleAppend(SetRequest& req);
    Status AddProducer(const std::string& ns, const AdapterPtr& adapter);
    // At the adapter's end: it produces and reads nothing more.
    void RemoveProducer(const Adapter& adapter);
    // At a quiet point (no adapter queued or running), completes or fails the
    // readers of every resource that nobody can produce any more, or activates
    // a default adapter for it.
    void CleanResources();
    void AddDefaultAdapter(RunRequest& req);
    // The resources `adapter` waits on in an open read that have no value yet,
    // with the other adapters registered as their producers; those nobody
    // produces are left out (the quiet point decides them).
    std::vector<WaitReport::Input> UnproducedReads(const Adapter& adapter);
    // The default adapters filed and not yet activated, by resource.
    const std::map<std::string, AdapterPtr>& DefaultAdapters() const { return defaultAdapters_; }

private:
    struct WaitingResource {
        ExpandedSchemaPtr schema;
        std::vector<AdapterPtr> producers;
        std::vector<GetRequestPtr> consumers;

        void NotifyConsumers(const ExpandedResource& resource) const;
        void CloseAllConsumers(const Error* err);
    };

    Result<std::vector<WaitingResource*>> lookupResources(const std::string& key);
    void handleSet(const std::vector<WaitingResource*>& entries, SetRequest& req);
    void handleAppend(const std::vector<WaitingResource*>& entries, SetRequest& req);
    // Stores what `req` appends: its elements taken over when it carries some
    // and they fit, else its value.
    Result<ExpandedResources> appendWritten(SetRequest& req, Reports reports);
    bool isDeprecated(const std::string& key);
    void handleDeprecation(const SetRequest& req, const ExpandedResource& resource);
    // The namespaces holding a value, listed once for a pass that asks with a wildcard.
    using SetResources = std::vector<std::string>;
    // Whether a resource matching `pattern` holds a value; `listed` is filled on first need.
    bool hasValue(const std::string& pattern, std::optional<SetResources>& listed);
    bool activateDefaultAdapters(const std::string& key);
    void releaseStalledReaders(std::optional<SetResources>& listed);
    // Keeps `key` among the entries a quiet point looks at while it has no producer.
    void noteIdle(const std::string& key, const WaitingResource& entry);
    // Completes the reads of adapters that start once their inputs are final:
    // every resource a read waits on has a value and no producer but the reader
    // is left, and no other active adapter may write anything.
    void releaseFinalReads();

    WaitMapHost& host_;
    Storage& store_;
    std::map<std::string, AdapterPtr> defaultAdapters_;
    std::map<std::string, std::unique_ptr<WaitingResource>> resources_;
    // The keys of the entries without a producer, but those that hold a value and
    // have no reader: a quiet point changes nothing for them, so it does not look
    // at them until a reader comes (a value, once held, stays).
    std::set<std::string> undecided_;
    // The keys of the entries each adapter was registered for, by adapter name.
    std::unordered_map<std::string, std::vector<std::string>> producedBy_;
    // The keys of the entries each adapter read, some maybe answered since.
    std::unordered_map<const Adapter*, std::set<std::string>> readBy_;
    // The open reads of such adapters, with the entries each waits on; empty in a
    // run without them, which then pays nothing for the rule.
    std::vector<std::pair<GetRequestPtr, std::vector<WaitingResource*>>> finalReads_;
};

}  // namespace ostrel
