// The declaration of a resource (also the record of a custom-type field), custom
// type maps, and the leaf schema that a declaration expands into.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ostrel {

struct Schema {
    std::string Description{};  // at most 2048 bytes
    std::string Type{};         // as written by the author
    bool IsSensitive = false;
    bool IsDeprecated = false;
    std::string DeprecationMessage{};
    std::string RenamedTo{};

    // Same Type, Description and IsSensitive; deprecation is not compared.
    bool EqualTo(const Schema& other) const;
    // Every field equal.
    friend bool operator==(const Schema&, const Schema&) = default;
};

using SchemaPtr = std::shared_ptr<const Schema>;
using SchemaMap = std::map<std::string, Schema>;        // declared namespace -> declaration
using CustomType = std::map<std::string, Schema>;       // field name -> field record
using CustomTypes = std::map<std::string, CustomType>;  // type name -> fields
// Declarations as a file gives them: distinct names, in the order of its text.
using SchemaList = std::vector<std::pair<std::string, Schema>>;

// The schema of one leaf namespace.
class ExpandedSchema {
public:
    std::string Description;
    std::string Type;  // cleaned; primitive or "[]" + custom type name
    bool IsSensitive = false;

    ExpandedSchema(std::string description, std::string type, bool sensitive, std::string ns)
        : Description(std::move(description)), Type(std::move(type)), IsSensitive(sensitive),
          namespace_(std::move(ns)) {}

    const std::string& GetNamespace() const { return namespace_; }
    bool IsDeprecated() const { return origin_ && origin_->IsDeprecated; }
    std::string GetDeprecatedMessage() const { return origin_ ? origin_->DeprecationMessage : std::string(); }
    std::string GetRenamedTo() const { return origin_ ? origin_->RenamedTo : std::string(); }
    bool IsArray() const { return Type.starts_with("[]"); }
    bool EqualTo(const ExpandedSchema& other) const {
        return Type == other.Type && Description == other.Description && IsSensitive == other.IsSensitive;
    }

    const SchemaPtr& Origin() const { return origin_; }
    const std::string& OriginName() const { return originName_; }
    void SetOrigin(SchemaPtr origin, std::string originName) {
        origin_ = std::move(origin);
        originName_ = std::move(originName);
    }

private:
    std::string namespace_;
    SchemaPtr origin_;
    std::string originName_;
};

using ExpandedSchemaPtr = std::shared_ptr<const ExpandedSchema>;

}  // namespace ostrel
