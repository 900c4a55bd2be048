// An adapter that supplies one resource nobody else produced (type "default"):
// a value from its record (set mode) or a program's result (target mode).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "store/adapters.hpp"
#include "util/error.hpp"
#include "util/value.hpp"

namespace ostrel::adapters {

struct SetConfig {
    std::string Key;
    ostrel::Value Value;  // null when absent
    std::string Message;
};

// The record's "config" member, in declaration order.
struct DefaultConfig {
    SetConfig Set;
    std::vector<std::string> Command;
    std::vector<std::string> Optional;  // deprecated, merged into In
    std::vector<std::string> In;
    std::string Target;
};

Result<DefaultConfig> DecodeDefaultConfig(const std::string& raw);
// Compact JSON; "set" and "command" always written, the rest only when not empty.
Result<std::string> EncodeDefaultConfig(const DefaultConfig& config);
// A resource to supply, and no wildcard in it.
Status DoValidation(const DefaultConfig& config);

class DefaultAdapter : public AdapterBase {
public:
    DefaultAdapter(std::shared_ptr<AdapterConfig> config, DefaultConfig values)
        : AdapterBase(std::move(config)), values_(std::move(values)) {}

    std::vector<std::string> Consumes() const override { return values_.In; }
    // The one resource: set.key, else target.
    std::vector<std::string> Produces() const override;
    std::vector<std::string> GetCommand() const override { return values_.Command; }
    // A value set for a sensitive resource is shown as the mask text, in the
    // message too.
    std::string GetMaskedConfig(const std::function<bool(const std::string&)>& isSensitive) const override;
    Status Execute(State& state) override;

private:
    Status executeSet(State& state);
    Status executeTarget(State& state);
    // set.message, with the run's sensitive values (this one included) masked.
    std::string maskedMessage(State& state) const;

    DefaultConfig values_;
};

Result<AdapterPtr> DefaultAdapterRegister(std::shared_ptr<AdapterConfig> config);

}  // namespace ostrel::adapters
