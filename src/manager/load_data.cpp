// Gathering one adapter's inputs into a private store.
#include <mutex>

#include "log/logger.hpp"
#include "manager/error_hint.hpp"
#include "manager/list_helpers.hpp"
#include "manager/ostrel_manager.hpp"
#include "manager/wait_note.hpp"
#include "store/adapter_status.hpp"
#include "store/errors.hpp"
#include "store/storage_schema.hpp"
#include "store/type_names.hpp"
#include "util/message.hpp"

namespace ostrel {

namespace {

// The run's directories and platform, as the built-in values need them.
class RunFacts : public SpecialValueSource {
public:
    RunFacts(std::string cacheDir, std::string home, std::string arch, std::string type)
        : cacheDir_(std::move(cacheDir)), home_(std::move(home)), arch_(std::move(arch)), type_(std::move(type)) {}
    std::string CacheDir() const override { return cacheDir_; }
    std::string Home() const override { return home_; }
    std::string OSArch() const override { return arch_; }
    std::string OSType() const override { return type_; }

private:
    std::string cacheDir_, home_, arch_, type_;
};

// A resource of a custom type is read through a pattern: its members for an
// object, the parent namespace's pattern for a list.
Error notSingleValue(const std::string& ns, bool list) {
    const std::string pattern = CustomTypeReadPattern(ns, list);
    return WithHint(Sprintf("The namespace '%s' can't be evaluated as single value", ns),
                    Sprintf("Hint: '%s' is %s of a custom type; consume it through the pattern '%s' instead", ns,
                            list ? "a list" : "an object", pattern));
}

// Held while an adapter's private store exists under WithData.
std::mutex& privateStoreSlot() {
    // One slot for the whole process, whichever manager asks.
    static std::mutex slot;
    return slot;
}

}  // namespace

// Passes no slot, so the store it returns may exist beside others for as long as the caller keeps
// it.
Result<std::shared_ptr<Storage>> OstrelManager::LoadData(Adapter& adapter, const std::vector<std::string>& required,
                                                         const std::vector<std::string>& optional) {
    return loadData(adapter, required, optional, nullptr);
}

// Lends the private store to `use` for the length of the call; a reference to it must not be kept.
// A load error is wrapped in `loadContext`, an error from `use` is returned as it is.
Status OstrelManager::WithData(Adapter& adapter, const std::vector<std::string>& required,
                               const std::vector<std::string>& optional, std::string_view loadContext,
                               const std::function<Status(Storage&)>& use) {
    // Declared before `data`, so that if `use` throws, the store is destroyed before the slot is
    // released.
    std::unique_lock<std::mutex> slot;
    auto data = loadData(adapter, required, optional, &slot);
    if (!data) return fail(wrap(data.error(), loadContext));
    Status used = use(**data);
    data->reset();  // before the slot opens
    return used;
}

// Collects values first and fills the store last. A required name that fails ends the load; an
// optional one may be absent. With a null `slot` the number of stores is not limited.
Result<std::shared_ptr<Storage>> OstrelManager::loadData(Adapter& adapter, const std::vector<std::string>& required,
                                                         const std::vector<std::string>& optional,
                                                         std::unique_lock<std::mutex>* slot) {
    const auto requiredKeys = WithoutRepeats(required);
    const auto optionalKeys = WithoutRepeats(optional);
    // Checked for the whole list up front, so a bad name fails before the adapter waits for
    // anything.
    for (const auto& ns : requiredKeys)
        if (ns.find('*') != std::string::npos)
            return fail(
                Error("Resource namespaces that contain wildcard pattern are not allowed in the \"require\" field"));

    // The values are gathered first and the private store is made only once every
    // read has completed: an adapter waiting for its producers holds no copy of
    // the run's declarations.
    struct Input {
        std::string ns;
        std::shared_ptr<const Value> value;  // shared with the other readers of the write
        bool required;
    };
    std::vector<Input> inputs;
    const RunFacts facts(CacheDir(), Home(), OSArch(), OSType());
    WaitNote note(*this, &adapter);

    for (const auto& ns : requiredKeys) {
        // Built-in values are answered on the spot. An empty answer means the name is looked up in
        // the run like any other.
        if (auto special = SpecialValue(facts, adapter, ns); !special.empty()) {
            inputs.push_back({ns, std::make_shared<const Value>(special), true});
            continue;
        }
        // Checked before the read, so the adapter doesn't wait for a value it couldn't take.
        // IsCustomType and isList lock storeMu_ themselves, so it must not be held here.
        if (IsCustomType(ns)) return fail(notSingleValue(ns, isList(ns)));
        auto value = getNoted(&adapter, ns, note);
        if (!value) return value.error();
        inputs.push_back({ns, std::make_shared<const Value>(std::move(*value)), true});
    }

    for (const auto& ns : optionalKeys) {
        if (auto special = SpecialValue(facts, adapter, ns); !special.empty()) {
            inputs.push_back({ns, std::make_shared<const Value>(special), false});
            continue;
        }
        if (IsCustomType(ns)) return fail(notSingleValue(ns, isList(ns)));
        adapter.SetStatus(AdapterStatus::Waiting);
        // An optional name may be a pattern, so any number of responses can arrive, each stored
        // under its own namespace; none at all is fine.
        auto streams = Query(&adapter, ns);
        while (auto response = note.Pop(*streams.responses))
            inputs.push_back({response->GetNamespace(), response->SharedValue(), false});
        // Goes back to Running only from Waiting, so a status set elsewhere in the meantime is not
        // overwritten.
        if (adapter.GetStatus() == AdapterStatus::Waiting) adapter.SetStatus(AdapterStatus::Running);
        while (auto err = streams.errors->pop()) {
            // For an optional input a resource that was never set is no failure; any other error
            // is.
            if (is(*err, ErrResourceNotInitialized())) continue;
            return fail(*err);
        }
    }
    note.Resumed();

    // Taken only after the last wait. An adapter holding the slot while waiting for a producer
    // that needs it too would block both for good. It also comes before storeMu_, so queuing here
    // doesn't stall the store.
    if (slot != nullptr) *slot = std::unique_lock(privateStoreSlot());
    std::shared_ptr<Storage> data;
    {
        // Covers only the copying of declarations; the values are set below in a store no one else
        // has yet.
        std::lock_guard lock(storeMu_);
        auto made = newPrivateStore();
        if (!made) return made.error();
        data = std::make_shared<Storage>(std::move(*made));
    }
    for (const auto& input : inputs) {
        auto st = data->Set(input.ns, *input.value, Reports::None);
        if (st) continue;
        // A value that doesn't fit fails the load if required; an optional one is logged and left
        // out.
        if (input.required) return st.error();
        log::Error("set resource %s error: %v", input.ns, st.error());
    }
    return data;
}

// The caller must hold storeMu_. Initialized declarations are kept and reused while the store's
// version stands still: built at version 7, they serve every call until it reads 8, and are then
// built anew.
Result<Storage> OstrelManager::newPrivateStore() {
    const std::uint64_t version = store_->DeclarationsVersion();
    if (!privateDeclarations_ || privateDeclarationsOf_ != version) {
        // Dropped before the new ones are made, so a failed Initialize leaves nothing outdated
        // behind and the next call tries again.
        privateDeclarations_.reset();
        Storage made = store_->DeclarationsOnly();
        if (auto st = made.Initialize(&SpecialValueSchemas(), nullptr); !st) return st.error();
        privateDeclarations_.emplace(std::move(made));
        privateDeclarationsOf_ = version;
    }
    // Each caller gets a Storage of its own, and the kept one never receives values.
    return privateDeclarations_->DeclarationsOnly();
}

bool OstrelManager::isList(const std::string& ns) {
    std::lock_guard lock(storeMu_);
    const Schema* schema = store_->FindSchema(ns);
    return schema != nullptr && schema->Type.starts_with("[]");
}

// True for a custom object as well as for a list of them; false for a name without a schema.
bool OstrelManager::IsCustomType(const std::string& ns) {
    std::lock_guard lock(storeMu_);
    const Schema* schema = store_->FindSchema(ns);
    if (schema == nullptr) return false;
    const std::string& type = schema->Type;
    // Strips the leading brackets: in `[]Host` the first other character is at 2, leaving `Host`,
    // while a plain `Host` stays whole. A type of brackets alone gives an empty base.
    const auto start = type.find_first_not_of("[]");
    const std::string base = start == std::string::npos ? std::string() : type.substr(start);
    return store_->GetTypes().contains(base);
}

}  // namespace ostrel
