#include "store/adapters.hpp"

#include <map>

#include "util/message.hpp"
#include "util/text.hpp"

namespace ostrel {

namespace {

// Filled at start-up and read afterwards; the lock keeps late registrations safe.
struct Registry {
    std::mutex mu;
    std::map<std::string, AdapterInitializer> initializers;
};

// Built on first use, so registrations made during static initialization find it ready.
Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

// Written by hand because a mutex cannot be copied: the new record gets its own and reads the
// other's status under that one's lock.
AdapterConfig::AdapterConfig(const AdapterConfig& other)
    : Name(other.Name), Id(other.Id), Version(other.Version), Type(other.Type), Stage(other.Stage), Model(other.Model),
      Config(other.Config), CacheDir(other.CacheDir), status_(other.GetStatus()) {}

AdapterConfig& AdapterConfig::operator=(const AdapterConfig& other) {
    if (this == &other) return *this;
    Name = other.Name;
    Id = other.Id;
    Version = other.Version;
    Type = other.Type;
    Stage = other.Stage;
    Model = other.Model;
    Config = other.Config;
    CacheDir = other.CacheDir;
    // The other record's lock is released before this one's is taken, so two records assigned to
    // each other at once cannot deadlock.
    SetStatus(other.GetStatus());
    return *this;
}

AdapterStatus AdapterConfig::GetStatus() const {
    std::lock_guard lock(mu_);
    return status_;
}

namespace {

bool isActive(AdapterStatus status) { return status == AdapterStatus::Queued || status == AdapterStatus::Running; }

}  // namespace

void AdapterConfig::SetStatus(AdapterStatus status) {
    std::lock_guard lock(mu_);
    if (activeCount_ && isActive(status) != isActive(status_)) *activeCount_ += isActive(status) ? 1 : -1;
    status_ = status;
}

void AdapterConfig::CountActiveIn(std::shared_ptr<std::atomic<int>> count) {
    std::lock_guard lock(mu_);
    if (activeCount_ && isActive(status_)) --*activeCount_;
    activeCount_ = std::move(count);
    if (activeCount_ && isActive(status_)) ++*activeCount_;
}

std::string AdapterConfig::String() const {
    return "[\"" + Name + "\" \"" + Type + "\" \"" + std::string(StatusText(GetStatus())) + "\"]";
}

void RegisterAdapter(std::string_view type, AdapterInitializer init) {
    auto& r = registry();
    std::lock_guard lock(r.mu);
    // The lookup lowers the type the same way; changing one side alone would make types
    // unfindable.
    r.initializers[LowerAscii(type)] = std::move(init);
}

Result<AdapterPtr> AdapterFromConfig(std::shared_ptr<AdapterConfig> config) {
    AdapterInitializer init;
    {
        auto& r = registry();
        std::lock_guard lock(r.mu);
        auto it = r.initializers.find(LowerAscii(config->Type));
        if (it == r.initializers.end()) {
            return fail(Sprintf("cannot find implementation for adapter type '%s'", config->Type));
        }
        // Copied out so that the initializer runs without the lock; it may then use the registry
        // itself, which would deadlock on a held std::mutex.
        init = it->second;
    }
    return init(std::move(config));
}

}  // namespace ostrel
