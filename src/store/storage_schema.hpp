// The built-in resource tables and the values of the read-only built-ins.
#pragma once

#include <string>
#include <string_view>

#include "store/schema.hpp"

namespace ostrel {

class Adapter;

// Declared in every new Storage; no state file may declare them.
const SchemaMap& InternalSchemas();
// Read-only resources computed by SpecialValue.
const SchemaMap& SpecialValueSchemas();

// What SpecialValue needs of the run; the manager's State provides it.
class SpecialValueSource {
public:
    virtual ~SpecialValueSource() = default;
    virtual std::string CacheDir() const = 0;
    virtual std::string Home() const = 0;
    virtual std::string OSArch() const = 0;
    virtual std::string OSType() const = 0;
};

// The value of a built-in read-only resource; empty when `ns` is not one.
std::string SpecialValue(const SpecialValueSource& state, const Adapter& adapter, std::string_view ns);

}  // namespace ostrel
