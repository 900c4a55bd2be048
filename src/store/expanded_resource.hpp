// What callers see of a stored resource: its namespace, type, value and schema facts.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "util/value.hpp"

namespace ostrel {

class BaseResource {
public:
    virtual ~BaseResource() = default;
    virtual std::string GetNamespace() const = 0;
    virtual std::string GetType() const = 0;
    virtual bool IsArray() const = 0;
    virtual bool IsSensitive() const = 0;
};

class ResourceResponse {
public:
    virtual ~ResourceResponse() = default;
    virtual std::string GetNamespace() const = 0;
    virtual Value GetValue() const = 0;
};

class ExpandedResource : public BaseResource, public ResourceResponse {
public:
    virtual std::string GetDeprecatedMessage() const = 0;
    std::string GetNamespace() const override = 0;
    virtual std::string GetRenamedTo() const = 0;
    std::string GetType() const override = 0;
    // A list of custom objects reads its elements (unmasked); null if that fails.
    Value GetValue() const override = 0;
    bool IsArray() const override = 0;
    virtual bool IsDeprecated() const = 0;
    bool IsSensitive() const override = 0;
    virtual bool IsSet() const = 0;
};

using ExpandedResourcePtr = std::shared_ptr<const ExpandedResource>;
using ExpandedResources = std::vector<ExpandedResourcePtr>;

}  // namespace ostrel
