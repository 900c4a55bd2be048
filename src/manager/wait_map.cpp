#include "manager/wait_map.hpp"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "log/logger.hpp"
#include "manager/sensitive_output.hpp"
#include "store/adapter_status.hpp"
#include "store/errors.hpp"
#include "store/namespace.hpp"
#include "util/json_writer.hpp"
#include "util/message.hpp"
#include "util/text.hpp"

namespace ostrel {

namespace {

// The elements a request carries, as the value they read.
void readElements(SetRequest& req) {
    // The caller has checked that elements is set. From here on val alone carries the data, which
    // is where the store calls and the deprecation hand-over look for it.
    req.val = TakeList(req.elements->elements);
    req.elements.reset();
}

}  // namespace

// One shared copy of the value serves all consumers, and without consumers no copy is made. The
// response names the written resource, not the reader's pattern, so a wildcard reader can tell
// what arrived.
void WaitMap::WaitingResource::NotifyConsumers(const ExpandedResource& resource) const {
    if (consumers.empty()) return;
    const auto value = std::make_shared<const Value>(resource.GetValue());
    for (const auto& c : consumers) c->out.Send(GetResponse(resource.GetNamespace(), value));
}

// A null err ends the readers normally. The list is emptied afterwards, so a later write or
// cleaning pass no longer reaches them through this entry.
void WaitMap::WaitingResource::CloseAllConsumers(const Error* err) {
    for (const auto& c : consumers) {
        if (err) {
            c->DoneWithError(*err);
        } else {
            c->Done();
        }
    }
    consumers.clear();
}

Result<std::vector<WaitMap::WaitingResource*>> WaitMap::lookupResources(const std::string& key) {
    auto matches = store_.MatchExpandedSchemas(key);
    if (matches.empty()) return fail(Errorf(ErrResourceNotFound(), key));
    std::vector<WaitingResource*> entries;
    for (const auto& schema : matches) {
        auto& entry = resources_[schema->GetNamespace()];
        if (!entry) {
            entry = std::make_unique<WaitingResource>(WaitingResource{schema, {}, {}});
            undecided_.insert(schema->GetNamespace());
        }
        entries.push_back(entry.get());
    }
    return entries;
}

void WaitMap::HandleGet(const GetRequestPtr& req) {
    auto entries = lookupResources(req->key);
    if (!entries) {
        req->DoneWithError(entries.error());
        return;
    }
    for (auto* entry : *entries) {
        entry->consumers.push_back(req);
        noteIdle(entry->schema->GetNamespace(), *entry);
        if (req->adapter != nullptr) readBy_[req->adapter].insert(entry->schema->GetNamespace());
    }
    if (req->adapter != nullptr && req->adapter->StartsWhenInputsFinal()) finalReads_.emplace_back(req, *entries);
    const auto send = [&](const ExpandedResourcePtr& r) {
        if (r && r->IsSet())
            req->out.Send(GetResponse(r->GetNamespace(), std::make_shared<const Value>(r->GetValue())));
    };
    // A key without "*" names one resource at most: looked up, not listed.
    if (req->key.find('*') == std::string::npos) {
        send(store_.ListedResource(req->key));
        return;
    }
    for (const auto& r : store_.MatchResourcesBySchemaPatterns({req->key})) send(r);
}

void WaitMap::noteIdle(const std::string& key, const WaitingResource& entry) {
    if (entry.producers.empty()) undecided_.insert(key);
}

void WaitMap::HandleSetOrAppend(SetRequest& req) {
    auto entries = lookupResources(req.key);
    if (!entries) {
        req.DoneWithError(entries.error());
        return;
    }
    // The first matching schema decides for the whole request: an array is appended to if the
    // request allows it, anything else is replaced.
    const bool append = entries->front()->schema->IsArray() && req.setOrAppend;
    // Elements handed over whole become a value where only a value will do: a set,
    // and the successor a deprecated resource hands its value to.
    if (req.elements && (!append || isDeprecated(req.key))) readElements(req);
    if (append) {
        handleAppend(*entries, req);
    } else {
        handleSet(*entries, req);
    }
}

// A key that cannot be resolved counts as not deprecated. The error is dropped here because the
// handlers look the key up again and report it to the writer.
bool WaitMap::isDeprecated(const std::string& key) {
    auto resource = store_.GetExpandedResource(key);
    return resource && (*resource)->IsDeprecated();
}

Result<ExpandedResources> WaitMap::appendWritten(SetRequest& req, Reports reports) {
    if (req.elements) {
        auto adopted = store_.AppendElements(req.key, *req.elements, reports);
        if (!adopted) return adopted.error();
        // An empty inner result means that the store did not take the elements over; they are then
        // read into a value and appended the ordinary way.
        if (*adopted) return std::move(**adopted);
        readElements(req);
    }
    return req.setOrAppend ? store_.SetOrAppend(req.key, req.val, reports) : store_.Append(req.key, req.val, reports);
}

// An append to something other than an array fails here, where HandleSetOrAppend would replace the
// value instead.
void WaitMap::HandleAppend(SetRequest& req) {
    auto entries = lookupResources(req.key);
    if (!entries) {
        req.DoneWithError(entries.error());
        return;
    }
    if (!entries->front()->schema->IsArray()) {
        req.DoneWithError(NewError("the resource %s adapter %s want to append is not an array", req.key, req.name));
        return;
    }
    handleAppend(*entries, req);
}

void WaitMap::handleSet(const std::vector<WaitingResource*>& entries, SetRequest& req) {
    auto resource = store_.GetExpandedResource(req.key);
    if (!resource) {
        req.DoneWithError(resource.error());
        return;
    }
    handleDeprecation(req, **resource);
    // Must be read before Set: afterwards the resource has a value either way, and an overwrite
    // would look like a first write.
    const bool wasSet = (*resource)->IsSet();
    auto affected = store_.Set(req.key, req.val);
    if (!affected) {
        req.DoneWithError(affected.error());
        return;
    }
    const auto logger = log::Sub(req.name);
    // Comes before the lines below, so that masking is in place by the time a value is logged.
    MaskInAdapterOutput(logger, *affected);
    // A value is copied for a debug line only when one is written.
    const bool debug = logger.Takes(log::Level::Debug);
    for (const auto& r : *affected) {
        if (wasSet) {
            logger.Warn("Resource '%v' has been overwritten", req.key);
            if (!debug) continue;
            // For a sensitive resource the line names only the namespace and leaves the value out.
            if (r->IsSensitive()) {
                logger.Debug("Resource '%v' has been overwritten with value", r->GetNamespace());
            } else {
                logger.Debug("Resource '%v' has been overwritten with value '%v'", r->GetNamespace(), r->GetValue());
            }
        } else {
            logger.Info("Provided value for resource '%v'", req.key);
            if (!debug) continue;
            if (r->IsSensitive()) {
                logger.Debug("Provided value for resource '%v'", r->GetNamespace());
            } else {
                logger.Debug("Provided value '%v' for resource '%v'", r->GetValue(), r->GetNamespace());
            }
        }
    }
    // Set returns the parts it changed, but readers are sent the whole resource, so it is fetched
    // again after the write.
    auto current = store_.GetExpandedResource(req.key);
    if (!current) {
        req.DoneWithError(current.error());
        return;
    }
    for (auto* entry : entries) entry->NotifyConsumers(**current);
    req.Done();
}

void WaitMap::handleAppend(const std::vector<WaitingResource*>& entries, SetRequest& req) {
    const auto logger = log::Sub(req.name);
    // Only debug lines name the fields that are not sensitive, and only they copy values.
    const bool debug = logger.Takes(log::Level::Debug);
    const Reports reports = debug ? Reports::Every : Reports::Sensitive;
    auto affected = appendWritten(req, reports);
    if (!affected) {
        req.DoneWithError(affected.error());
        return;
    }
    MaskInAdapterOutput(logger, *affected);
    logger.Info("Added entry to resource '%v'", req.key);
    if (debug) {
        for (const auto& r : *affected) {
            if (r->IsSensitive()) {
                logger.Debug("Added entry to resource '%v'", r->GetNamespace());
            } else {
                logger.Debug("Added entry '%v' to resource '%s'", r->GetValue(), r->GetNamespace());
            }
        }
    }
    // Readers get the complete array as it stands after the append, not just the added entry.
    auto current = store_.GetExpandedResource(req.key);
    if (!current) {
        req.DoneWithError(current.error());
        return;
    }
    handleDeprecation(req, **current);
    for (auto* entry : entries) entry->NotifyConsumers(**current);
    req.Done();
}

// Warns the writer and, if the resource was renamed, files a default adapter that sets the
// successor. Filing does not start it: activateDefaultAdapters does so at a quiet point, and only
// if the successor has no value by then.
void WaitMap::handleDeprecation(const SetRequest& req, const ExpandedResource& resource) {
    if (!resource.IsDeprecated()) return;
    std::string message = resource.GetDeprecatedMessage();
    const std::string renamedTo = resource.GetRenamedTo();
    if (message.empty()) {
        message = Sprintf("the %s resource is deprecated and will not be supported in future releases", req.key);
        if (!renamedTo.empty()) message = Sprintf("%s. Please use %s instead", message, renamedTo);
    }
    log::Sub(req.name).Warn(message);
    if (renamedTo.empty()) return;

    // The successor gets the written value, unless something else provides it.
    JsonWriter config(JsonWriter::Options{.indent = false});
    // With old renamed to new and 5 written, the text is
    // {"set":{"key":"new","value":5,"message":"new was not set. Using the value from the
    // deprecated resource old"}}.
    config.BeginObject().Key("set").BeginObject();
    config.Key("key").String(renamedTo).Key("value").Write(req.val);
    config.Key("message").String(
        Sprintf("%s was not set. Using the value from the deprecated resource %s", renamedTo, req.key));
    config.EndObject().EndObject();
    auto text = config.Finish();
    // A failure from here on is only logged; the write to the deprecated resource itself still
    // goes ahead.
    if (!text) {
        log::Error(text.error());
        return;
    }
    auto record = std::make_shared<AdapterConfig>();
    record->Name = Sprintf("Default %s", renamedTo);
    record->Type = "default";
    record->Config = *text;
    auto adapter = AdapterFromConfig(record);
    if (!adapter) {
        log::Error(adapter.error());
        return;
    }
    if (defaultAdapters_.contains(renamedTo))
        log::Warn("A default adapter already exists for the resource %q, overwriting it", renamedTo);
    // Filed under the successor's name, so after several writes to the deprecated resource the
    // last value is the one handed on.
    defaultAdapters_[renamedTo] = *adapter;
}

Status WaitMap::AddProducer(const std::string& ns, const AdapterPtr& adapter) {
    auto entries = lookupResources(ns);
    if (!entries) return entries.error();
    auto& produced = producedBy_[adapter->GetName()];
    for (auto* entry : *entries) {
        entry->producers.push_back(adapter);
        undecided_.erase(entry->schema->GetNamespace());
        produced.push_back(entry->schema->GetNamespace());
    }
    return {};
}

void WaitMap::RemoveProducer(const Adapter& adapter) {
    readBy_.erase(&adapter);  // it has finished: none of its reads is open
    const std::string name = adapter.GetName();
    auto produced = producedBy_.find(name);
    if (produced == producedBy_.end()) return;
    // An entry dropped since keeps no producer; one made anew under the key has not this one.
    for (const auto& key : produced->second) {
        auto it = resources_.find(key);
        if (it == resources_.end()) continue;
        std::erase_if(it->second->producers, [&](const AdapterPtr& p) { return p->GetName() == name; });
        noteIdle(key, *it->second);
    }
    producedBy_.erase(produced);
}

bool WaitMap::hasValue(const std::string& pattern, std::optional<SetResources>& listed) {
    if (pattern.find('*') == std::string::npos) {
        const auto resource = store_.ListedResource(pattern);
        return resource && resource->IsSet();
    }
    if (!listed) {
        listed.emplace();
        for (const auto& r : store_.AllExpandedResources())
            if (r->IsSet()) listed->push_back(r->GetNamespace());
    }
    return std::ranges::any_of(*listed, [&](const std::string& ns) { return WildcardMatched(ns, pattern); });
}

// Returns true if at least one adapter was started. The caller then leaves the readers open, as
// their value is still to come.
bool WaitMap::activateDefaultAdapters(const std::string& key) {
    // Without a driver listening nobody would run the adapter, and while it
    // stayed queued no later quiet point could come.
    if (!host_.HasListeners()) return false;
    bool activated = false;
    for (auto it = defaultAdapters_.begin(); it != defaultAdapters_.end();) {
        if (!SchemaNameExactlyMatch(it->first, key) || store_.Get(it->first)) {
            ++it;
            continue;
        }
        AdapterPtr adapter = it->second;
        // The pointer is copied out before erase destroys the map's own. Taking the adapter off
        // the list before starting it means that a later pass cannot queue it again.
        it = defaultAdapters_.erase(it);
        adapter->SetStatus(AdapterStatus::Loaded);
        host_.StartDefaultAdapter(adapter);
        activated = true;
    }
    return activated;
}

void WaitMap::releaseFinalReads() {
    std::erase_if(finalReads_, [](const auto& read) { return read.first->IsDone(); });
    if (finalReads_.empty()) return;
    std::optional<SetResources> listed;
    std::erase_if(finalReads_, [&](const auto& read) {
        const auto& [req, entries] = read;
        if (host_.MayAnyoneElseProduceAnything(*req->adapter)) return false;
        for (const WaitingResource* entry : entries) {
            const bool othersProduce =
                std::ranges::any_of(entry->producers, [&](const AdapterPtr& p) { return p.get() != req->adapter; });
            if (othersProduce) return false;
            if (!hasValue(entry->schema->GetNamespace(), listed)) return false;
        }
        req->Done();
        for (WaitingResource* entry : entries) std::erase(entry->consumers, req);
        return true;
    });
}

void WaitMap::CleanResources() {
    releaseFinalReads();
    if (host_.HasAvailableAdapters()) return;
    // Listed first: entries that gain a producer during the pass are still decided.
    const std::vector<std::string> idle(undecided_.begin(), undecided_.end());
    std::optional<SetResources> listed;
    bool progress = false;
    for (const auto& key : idle) {
        auto it = resources_.find(key);
        if (it == resources_.end()) continue;
        WaitingResource& entry = *it->second;
        const bool hadReaders = !entry.consumers.empty();
        if (hasValue(entry.schema->GetNamespace(), listed)) {
            entry.CloseAllConsumers(nullptr);
            undecided_.erase(key);
            progress |= hadReaders;
            continue;
        }
        if (activateDefaultAdapters(key)) {
            progress = true;
            continue;
        }
        auto removed = std::move(it->second);
        resources_.erase(it);
        undecided_.erase(key);
        const Error err = Errorf(ErrResourceNotInitialized(), removed->schema->GetNamespace());
        removed->CloseAllConsumers(&err);
        progress |= hadReaders;
    }
    if (!progress) releaseStalledReaders(listed);
}

// Nothing is queued or running, no reader could be completed, and every adapter
// still registered as a producer is itself blocked in a read: nobody can go on
// until some read completes. That happens when one wildcard declaration covers
// what an adapter reads and what it writes, so the adapter holds the very entry it
// waits on. Release the readers of such entries that have a value; when none has
// one, the run is stuck for good and they fail as not initialised. The entries
// keep their producers.
void WaitMap::releaseStalledReaders(std::optional<SetResources>& listed) {
    std::unordered_set<const Adapter*> reading;
    for (const auto& [key, entry] : resources_)
        for (const auto& req : entry->consumers)
            if (req->adapter && !req->IsDone()) reading.insert(req->adapter);
    std::vector<WaitingResource*> stalled;
    for (const auto& [key, entry] : resources_) {
        for (const auto& p : entry->producers)
            if (!reading.contains(p.get())) return;  // it may still write: no stall
        if (!entry->consumers.empty() && !entry->producers.empty()) stalled.push_back(entry.get());
    }
    if (stalled.empty()) return;
    bool released = false;
    for (auto* entry : stalled) {
        if (!hasValue(entry->schema->GetNamespace(), listed)) continue;
        entry->CloseAllConsumers(nullptr);
        released = true;
    }
    if (released) return;
    for (auto* entry : stalled) {
        const Error err = Errorf(ErrResourceNotInitialized(), entry->schema->GetNamespace());
        entry->CloseAllConsumers(&err);
    }
}

std::vector<WaitReport::Input> WaitMap::UnproducedReads(const Adapter& adapter) {
    std::vector<WaitReport::Input> out;
    auto reads = readBy_.find(&adapter);
    if (reads == readBy_.end()) return out;
    std::optional<SetResources> listed;
    for (auto key = reads->second.begin(); key != reads->second.end();) {
        auto it = resources_.find(*key);
        const bool read =
            it != resources_.end() && std::ranges::any_of(it->second->consumers, [&](const GetRequestPtr& r) {
                return r->adapter == &adapter && !r->IsDone();
            });
        // An answered read is forgotten; a new one lists its key again.
        if (!read) {
            key = reads->second.erase(key);
            continue;
        }
        ++key;
        const auto& entry = it->second;
        if (hasValue(entry->schema->GetNamespace(), listed)) continue;
        WaitReport::Input input{entry->schema->GetNamespace(), {}};
        for (const auto& p : entry->producers)
            if (p.get() != &adapter) input.producers.push_back(p->GetName());
        if (!input.producers.empty()) out.push_back(std::move(input));
    }
    if (reads->second.empty()) readBy_.erase(reads);
    return out;
}

// A default adapter is filed under one namespace and started for that resource, so it must produce
// exactly one and without a wildcard. A second one for the same namespace replaces the first.
void WaitMap::AddDefaultAdapter(RunRequest& req) {
    const auto produces = req.adapter->Produces();
    if (produces.size() != 1) {
        req.DoneWithError(Error("default adapters can only set a single value"));
        return;
    }
    const std::string ns = CleanNamespace(produces.front());
    if (ns.find('*') != std::string::npos) {
        req.DoneWithError(Error("wildcard patterns (*) are not allowed in default adapter resources"));
        return;
    }
    if (defaultAdapters_.contains(ns))
        log::Warn("A default adapter already exists for the resource %q, overwriting it", ns);
    defaultAdapters_[ns] = req.adapter;
    req.Done();
}

}  // namespace ostrel
