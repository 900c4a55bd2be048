// The resource tree: one node per namespace segment, grown lazily from leaf schemas.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store/compact_list.hpp"
#include "store/expanded_resource.hpp"
#include "store/schema.hpp"
#include "util/error.hpp"
#include "util/json_writer.hpp"
#include "util/value.hpp"

namespace ostrel {

class NodeResource;

enum class NodeType : int32_t { UntypedNode = 0, ValueNode = 1, ObjectNode = 2, ArrayNode = 3 };

// Namespace arguments below are the rest of a cleaned namespace under this node;
// empty means the node itself.
class Node : public std::enable_shared_from_this<Node> {
public:
    // A child node; `layouts` are those of the store's custom types.
    Node(std::string key, Node* parent, ElementLayouts* layouts);
    // The root of a tree: an ObjectNode with an empty key.
    static std::shared_ptr<Node> NewRoot(ElementLayouts* layouts);
    ~Node();

    // Creates the path of `ns` and attaches the leaf schema at its end.
    Status Add(std::string_view ns, const ExpandedSchemaPtr& schema, const CustomTypes& types);
    // Reads a value; masked replaces sensitive subtrees by the mask text; "*" segments
    // read every child (values that are empty are dropped).
    Result<Value> Get(std::string_view ns, bool masked) const;
    // Writes what reading this node whole gives, straight into `w`.
    Status Write(JsonWriter& w, bool masked) const;
    Result<ExpandedResources> Set(std::string_view ns, const Value& value, Reports reports);
    // Lists of custom objects keep their elements and continue their numbering.
    Result<ExpandedResources> SetOrAppend(std::string_view ns, const Value& value, Reports reports);
    // Lenient (state-file reading): missing paths, nulls and unknown members skipped.
    Result<ExpandedResources> SetLenient(std::string_view ns, const Value& value);
    // SetLenient of a JSON array from its checked text, without parsing it into a
    // value first, when `ns` is a list of custom objects or a "[]string" given
    // only texts and nulls (true); false, with nothing done, otherwise.
    // `sawMaskText` as GrowListFromText sets it.
    Result<bool> SetLenientListText(std::string_view ns, std::string_view array, bool* sawMaskText = nullptr);
    Result<ExpandedResources> Append(std::string_view ns, const Value& value, Reports reports);
    Result<ExpandedResourcePtr> GetExpandedResource(std::string_view ns);
    // Moves the unmasked value of the resource at `ns` out; it reads as unset after.
    Result<Value> Take(std::string_view ns);
    // The same for a list of custom objects, as its elements; none for any other resource.
    Result<std::optional<MovedElements>> TakeElements(std::string_view ns);
    // SetOrAppend of elements another store gave up (see AdoptElements); none, with
    // `moved` as it was, when they cannot be taken over here.
    Result<std::optional<ExpandedResources>> AppendElements(std::string_view ns, MovedElements& moved, Reports reports);
    // Resources of every node that exists (elements of lists are not descended into).
    ExpandedResources AllExpandedResources() const;
    // The one resource AllExpandedResources lists at `ns` (no "*" segment); null
    // when it lists none there. Grows nothing.
    ExpandedResourcePtr ListedResource(std::string_view ns) const;

    std::string GetNamespace(std::string_view suffix = {}) const;
    bool IsSensitive() const;

private:
    friend class NodeResource;

    Status initSchemaNode(const ExpandedSchemaPtr& schema, const CustomTypes& types);
    Status growByTypes(const std::string& type, bool sensitive, const CustomTypes& types);
    Result<Value> get(bool masked) const;
    // Whether a whole read of the parent shows this node.
    bool shown(bool masked) const;
    Result<ExpandedResources> setOrAppend(std::string_view ns, const Value& value, SetMode mode, Reports reports);
    Result<ExpandedResources> set(const Value& value, SetMode mode, Reports reports);
    Result<ExpandedResources> setObject(const Value& value, SetMode mode, Reports reports);
    Result<ExpandedResources> appendValue(const Value& value, Reports reports);
    Status valueAppend(const Value& value);
    // Descends to the node of `ns`; null with an error of ErrResourceNotFound or an invalid kind.
    Result<Node*> walk(std::string_view ns);
    Error invalidNodeType() const;
    // The elements of a list of custom objects (an ArrayNode).
    ElementType elementType() const;
    void setField(const std::string& key, std::shared_ptr<Node> child);
    Node* getField(std::string_view key) const;
    std::shared_ptr<Node> newChild(const std::string& key);

    NodeType nodeType_ = NodeType::UntypedNode;
    std::string key_;
    std::map<std::string, std::shared_ptr<Node>> fields_;
    CompactList array_;  // the elements of a list of custom objects
    std::shared_ptr<NodeResource> resource_;
    Node* parent_ = nullptr;
    SchemaPtr originSchema_;
    ExpandedSchemaPtr schema_;
    CustomType customType_;
    std::string customTypeName_;
    ElementLayouts* layouts_ = nullptr;
    std::map<std::string, std::string> fieldLookup_;
};

// True for null, empty lists and maps, and zero values (0, 0.0, false, "").
bool IsEmptyValue(const Value& v);

}  // namespace ostrel
