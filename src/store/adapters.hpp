// The adapter record that state files carry, the Adapter interface through which
// the manager drives every adapter, and the registry of adapter types.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "store/adapter_status.hpp"
#include "store/schema.hpp"
#include "util/error.hpp"

namespace ostrel {

class State;  // the manager's interface (src/manager/state.hpp)

// The common record of an adapter. Status is read and written by several tasks
// and guarded by a lock; the other fields are set before the adapter starts.
class AdapterConfig {
public:
    AdapterConfig() = default;
    AdapterConfig(const AdapterConfig& other);
    AdapterConfig& operator=(const AdapterConfig& other);

    std::string Name;
    std::string Id;
    std::string Version;
    std::string Type;  // looked up in the registry without regard to case
    std::string Stage;
    SchemaMap Model;     // kept as read
    std::string Config;  // raw JSON text of the adapter type's configuration; empty when absent
    std::string CacheDir;

    const std::string& GetName() const { return Name; }
    const std::string& GetType() const { return Type; }
    const std::string& GetStage() const { return Stage; }
    const std::string& GetConfig() const { return Config; }
    const SchemaMap& GetModel() const { return Model; }
    void SetStage(std::string stage) { Stage = std::move(stage); }
    void SetConfig(std::string config) { Config = std::move(config); }
    AdapterStatus GetStatus() const;
    void SetStatus(AdapterStatus status);
    // From now on `count` holds one for this adapter while it is queued or
    // running, so that a run learns whether any is without looking at each.
    void CountActiveIn(std::shared_ptr<std::atomic<int>> count);
    // [name "type" "status"] with each of the three in double quotes.
    std::string String() const;

private:
    mutable std::mutex mu_;
    AdapterStatus status_ = AdapterStatus::None;
    std::shared_ptr<std::atomic<int>> activeCount_;  // not copied with the record
};

class Adapter {
public:
    virtual ~Adapter() = default;
    virtual AdapterConfig& AsAdapterConfig() = 0;
    virtual std::vector<std::string> Consumes() const = 0;
    virtual Status Execute(State& state) = 0;
    virtual std::vector<std::string> GetCommand() const = 0;
    virtual std::string GetConfig() const = 0;
    // The configuration as a masked state shows it: values it holds for
    // resources that `isSensitive` names are given as the mask text.
    virtual std::string GetMaskedConfig(const std::function<bool(const std::string& ns)>& isSensitive) const = 0;
    virtual std::string GetName() const = 0;
    virtual std::string GetStage() const = 0;
    virtual AdapterStatus GetStatus() const = 0;
    virtual std::string GetType() const = 0;
    virtual std::vector<std::string> Produces() const = 0;
    // Its reads complete once each resource has a value and no queued or running
    // adapter can still produce it, instead of at the run's quiet point.
    virtual bool StartsWhenInputsFinal() const { return false; }
    virtual void SetConfig(std::string config) = 0;
    virtual void SetStage(std::string stage) = 0;
    virtual void SetStatus(AdapterStatus status) = 0;
    virtual std::string String() const = 0;
};

// Answers the common operations from a shared record; adapter types derive from
// it and add Execute, GetCommand, Produces and Consumes.
class AdapterBase : public Adapter {
public:
    explicit AdapterBase(std::shared_ptr<AdapterConfig> config) : config_(std::move(config)) {}

    AdapterConfig& AsAdapterConfig() override { return *config_; }
    std::vector<std::string> Consumes() const override { return {}; }
    std::vector<std::string> Produces() const override { return {}; }
    std::string GetConfig() const override { return config_->GetConfig(); }
    // Most configurations hold no resource values.
    std::string GetMaskedConfig(const std::function<bool(const std::string&)>&) const override { return GetConfig(); }
    std::string GetName() const override { return config_->GetName(); }
    std::string GetStage() const override { return config_->GetStage(); }
    AdapterStatus GetStatus() const override { return config_->GetStatus(); }
    std::string GetType() const override { return config_->GetType(); }
    void SetConfig(std::string config) override { config_->SetConfig(std::move(config)); }
    void SetStage(std::string stage) override { config_->SetStage(std::move(stage)); }
    void SetStatus(AdapterStatus status) override { config_->SetStatus(status); }
    std::string String() const override { return config_->String(); }

    const std::shared_ptr<AdapterConfig>& Config() const { return config_; }

private:
    std::shared_ptr<AdapterConfig> config_;
};

using AdapterPtr = std::shared_ptr<Adapter>;
using AdapterInitializer = std::function<Result<AdapterPtr>(std::shared_ptr<AdapterConfig>)>;

// Stores the initializer under the lower-cased type name, replacing an earlier one.
void RegisterAdapter(std::string_view type, AdapterInitializer init);
// "cannot find implementation for adapter type '%s'" when the type is unknown.
Result<AdapterPtr> AdapterFromConfig(std::shared_ptr<AdapterConfig> config);

}  // namespace ostrel
