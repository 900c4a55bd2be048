// An adapter that runs an external program (types "json" and "configuredexecutable").
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "result_cache/declaration.hpp"
#include "adapters/program_control.hpp"
#include "store/adapters.hpp"
#include "util/error.hpp"
#include "util/value.hpp"

namespace ostrel::adapters {

// The record's "config" member, in declaration order.
struct ConfigValues {
    std::vector<std::string> Command;
    std::vector<std::string> In;
    std::vector<std::string> Optional;  // deprecated, merged into In
    std::vector<std::string> Require;   // deprecated, merged into In
    std::vector<std::string> Out;
    std::vector<std::string> Produce;  // deprecated, merged into Out
    std::vector<std::string> Conditions;
    ValueMap Success;
    ValueMap Failure;
    std::optional<result_cache::CacheDeclaration> Cache;
    // "timeout", "retries" and "start".
    ProgramControl Control;
};

Result<ConfigValues> DecodeConfigValues(const std::string& raw);
// Compact JSON; every member but "command" left out when empty.
Result<std::string> EncodeConfigValues(const ConfigValues& values);

class ConfiguredExecutableAdapter : public AdapterBase {
public:
    ConfiguredExecutableAdapter(std::shared_ptr<AdapterConfig> config, ConfigValues values)
        : AdapterBase(std::move(config)), values_(std::move(values)) {}

    std::vector<std::string> Consumes() const override { return values_.In; }
    std::vector<std::string> Produces() const override { return values_.Out; }
    std::vector<std::string> GetCommand() const override { return values_.Command; }
    bool StartsWhenInputsFinal() const override { return values_.Control.whenInputsFinal; }
    Status Execute(State& state) override;

private:
    ConfigValues values_;
};

// Builds the adapter from its record: substitutes "${ADAPTER_PATH}", merges the
// deprecated members (with a warning each) and writes the result back as "config".
Result<AdapterPtr> RegisterFunc(std::shared_ptr<AdapterConfig> config);

}  // namespace ostrel::adapters
