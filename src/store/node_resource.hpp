// The resource record of a leaf or of a list of custom objects.
#pragma once

#include <memory>
#include <string>

#include "store/expanded_resource.hpp"
#include "util/value.hpp"

namespace ostrel {

// Keeps one resource's value beside its type, sensitivity and namespace, and answers the
// ExpandedResource queries about them. Store sets the value and the set flag together and Clear
// resets both, while MarkSet only raises the flag after a change made in place through
// MutableValue.
class Node;

class NodeResource : public ExpandedResource {
public:
    // isArray_ reads the member valueType_, as the parameter has been moved from by then; this
    // needs valueType_ declared before isArray_.
    NodeResource(std::string ns, std::weak_ptr<const Node> node, std::string valueType, bool sensitive)
        : namespace_(std::move(ns)), node_(std::move(node)), valueType_(std::move(valueType)), isSensitive_(sensitive),
          isArray_(valueType_.starts_with("[]")) {}

    std::string GetDeprecatedMessage() const override;
    std::string GetNamespace() const override { return namespace_; }
    std::string GetRenamedTo() const override;
    std::string GetType() const override { return valueType_; }
    Value GetValue() const override;
    bool IsArray() const override { return isArray_; }
    bool IsDeprecated() const override;
    bool IsSensitive() const override { return isSensitive_; }
    bool IsSet() const override { return isSet_; }

    const Value& StoredValue() const { return value_; }
    // Null while unset; a change through it is followed by MarkSet.
    Value& MutableValue() { return value_; }
    const std::string& ValueType() const { return valueType_; }
    void Store(Value v) {
        value_ = std::move(v);
        isSet_ = true;
    }
    void MarkSet() { isSet_ = true; }
    void Clear() {
        value_ = Value();
        isSet_ = false;
    }

private:
    std::string namespace_;
    // Weak because the node holds this record through a shared_ptr, and a strong pointer back
    // would keep both alive.
    std::weak_ptr<const Node> node_;
    Value value_;
    std::string valueType_;
    bool isSet_ = false;
    bool isSensitive_ = false;
    bool isArray_ = false;
};

}  // namespace ostrel
