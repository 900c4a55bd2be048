#include "store/node.hpp"

#include <algorithm>

#include "store/errors.hpp"
#include "store/namespace.hpp"
#include "store/node_resource.hpp"
#include "store/type_conversions.hpp"
#include "store/type_names.hpp"
#include "util/json_reader.hpp"
#include "util/mask_text.hpp"
#include "util/message.hpp"
#include "util/text.hpp"

namespace ostrel {

namespace {

// Wraps the sentinel, so callers can still recognise the error with is() whatever the message
// says.
Error conflictError(const std::string& ns, const std::string& existing) {
    return Errorf(ErrSchemaIsDuplicated(),
                  "the resource namespace '%s' has a conflict/collision with existing resource namespace '%s', "
                  "cannot initialize it",
                  ns, existing);
}

void appendAll(ExpandedResources& into, ExpandedResources&& from) {
    into.insert(into.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

// Looks at the outermost level only: null, 0, false and an empty string, list or map are empty,
// but a map holding a single 0 is not. An alternative added to Value needs its own branch here or
// an empty() member.
bool IsEmptyValue(const Value& v) {
    return std::visit(
        [](const auto& x) -> bool {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return true;
            } else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t> ||
                                 std::is_same_v<T, double>) {
                return x == 0;
            } else if constexpr (std::is_same_v<T, bool>) {
                return !x;
            } else {
                return x.empty();
            }
        },
        v.v);
}

std::string NodeResource::GetDeprecatedMessage() const {
    // Callers may hold a resource longer than the tree lives. Once the node is gone, the schema
    // facts fall back to an empty string or false, and GetValue falls back to value_.
    auto node = node_.lock();
    return node && node->schema_ ? node->schema_->GetDeprecatedMessage() : std::string();
}

std::string NodeResource::GetRenamedTo() const {
    auto node = node_.lock();
    return node && node->schema_ ? node->schema_->GetRenamedTo() : std::string();
}

bool NodeResource::IsDeprecated() const {
    auto node = node_.lock();
    return node && node->schema_ && node->schema_->IsDeprecated();
}

Value NodeResource::GetValue() const {
    auto node = node_.lock();
    if (node && node->nodeType_ == NodeType::ArrayNode) {
        auto v = node->get(false);
        return v ? *v : Value();
    }
    return value_;
}

Node::Node(std::string key, Node* parent, ElementLayouts* layouts)
    : key_(std::move(key)), parent_(parent), layouts_(layouts) {}

Node::~Node() = default;

// Nodes must be owned by a shared_ptr, because growByTypes hands weak_from_this() to the resource.
// The root is an object from the start, so an empty tree reads as an empty map instead of failing
// as untyped.
std::shared_ptr<Node> Node::NewRoot(ElementLayouts* layouts) {
    auto root = std::make_shared<Node>("", nullptr, layouts);
    root->nodeType_ = NodeType::ObjectNode;
    return root;
}

// Builds the path from the root down: for node c below a.b with suffix "d", the parent turns its
// own suffix "c" into "a.b.c", and ".d" is added here. The root adds no segment, so its children's
// names begin without a dot.
std::string Node::GetNamespace(std::string_view suffix) const {
    if (parent_ == nullptr) return std::string(suffix);
    std::string ns = parent_->GetNamespace(key_);
    if (!suffix.empty()) {
        ns += '.';
        ns += suffix;
    }
    return ns;
}

// Each source can be the only one to know: a field of a custom type has its flag in the resource
// alone, and a node at the place of an original declaration has it in originSchema_.
bool Node::IsSensitive() const {
    return (resource_ && resource_->IsSensitive()) || (schema_ && schema_->IsSensitive) ||
           (originSchema_ && originSchema_->IsSensitive);
}

// Only for nodes that have a resource, since it is dereferenced unchecked; the callers ask for it
// on list nodes.
ElementType Node::elementType() const {
    return ElementType{RemoveArrayPrefix(resource_->ValueType()), resource_->IsSensitive()};
}

Error Node::invalidNodeType() const {
    return Error(Sprintf("invalid node type %v for resource %s", static_cast<int32_t>(nodeType_), GetNamespace()));
}

// Keeps the declared spelling for output and a lower-case index for lookup: "DB_Host" is stored as
// "DB.Host" and indexed as "db.host", so getField("db_host") finds it. Both maps must change
// together.
void Node::setField(const std::string& key, std::shared_ptr<Node> child) {
    const std::string cleaned = CleanNamespace(key);
    fields_[cleaned] = std::move(child);
    fieldLookup_[LowerAscii(cleaned)] = cleaned;
}

Node* Node::getField(std::string_view key) const {
    std::string cleaned = CleanNamespace(key);
    if (auto it = fieldLookup_.find(LowerAscii(cleaned)); it != fieldLookup_.end()) cleaned = it->second;
    auto it = fields_.find(cleaned);
    return it == fields_.end() ? nullptr : it->second.get();
}

// The layouts pointer is shared by the whole tree and not owned by it, so it must outlive the
// nodes and be valid before a list is stored.
std::shared_ptr<Node> Node::newChild(const std::string& key) { return std::make_shared<Node>(key, this, layouts_); }

Status Node::Add(std::string_view ns, const ExpandedSchemaPtr& schema, const CustomTypes& types) {
    if (ns.empty()) return initSchemaNode(schema, types);
    // Nothing can be declared below a value, a list or an object whose type a schema has fixed;
    // only objects formed by longer namespaces may gain fields.
    if (nodeType_ == NodeType::ValueNode || nodeType_ == NodeType::ArrayNode || schema_) {
        return fail(conflictError(GetNamespace(ns), GetNamespace()));
    }
    nodeType_ = NodeType::ObjectNode;
    auto [first, rest] = NextKey(ns);
    if (Node* child = getField(first)) return child->Add(rest, schema, types);
    auto child = newChild(first);
    setField(first, child);
    // A schema can stem from a declaration higher up the path. The new node at that declaration's
    // name remembers it, so that IsSensitive can mask the whole branch there.
    if (SchemaNameExactlyMatch(child->GetNamespace(), schema->OriginName())) child->originSchema_ = schema->Origin();
    return child->Add(rest, schema, types);
}

Status Node::initSchemaNode(const ExpandedSchemaPtr& schema, const CustomTypes& types) {
    if (schema_) {
        // Declaring the same schema again is accepted and changes nothing.
        if (schema_->EqualTo(*schema)) return {};
        return fail(Errorf(ErrSchemaIsDuplicated(),
                           "the resource namespace '%s' has different type/description/isSensitive "
                           "attribute value from the original, cannot set it",
                           GetNamespace()));
    }
    // An object without a schema exists because something is declared below it, or because it is
    // the root. This test must follow the one on schema_, since a node of a custom object type is
    // an ObjectNode too.
    if (nodeType_ == NodeType::ObjectNode) return fail(conflictError(GetNamespace(), GetNamespace()));
    schema_ = schema;
    return growByTypes(schema->Type, schema->IsSensitive, types);
}

Status Node::growByTypes(const std::string& type, bool sensitive, const CustomTypes& types) {
    const std::string ns = GetNamespace();
    // Plain types are tested before lists, so "[]string" becomes a value node, which
    // SetLenientListText relies on.
    if (IsSupportedTypes(type)) {
        nodeType_ = NodeType::ValueNode;
        resource_ = std::make_shared<NodeResource>(ns, weak_from_this(), type, sensitive || IsSensitive());
        return {};
    }
    if (IsArrayType(type)) {
        // The element type's fields get no child nodes; elements are kept in array_, and walk
        // cannot step into them.
        nodeType_ = NodeType::ArrayNode;
        resource_ = std::make_shared<NodeResource>(ns, weak_from_this(), type, sensitive || IsSensitive());
        const CustomType* fields = GetTypeFromTypes(types, type);
        if (fields == nullptr) return fail(Errorf(ErrTypeIsNotFound(), "%s has type %s", ns, type));
        customTypeName_ = type;
        customType_ = *fields;
        return {};
    }
    nodeType_ = NodeType::ObjectNode;
    const CustomType* fields = GetTypeFromTypes(types, type);
    if (fields == nullptr) return fail(Errorf(ErrTypeIsNotFound(), "%s has type %s", ns, type));
    customTypeName_ = type;
    customType_ = *fields;
    for (const auto& [name, record] : customType_) {
        auto child = newChild(name);
        setField(name, child);
        // An object node has no resource to hold the flag, so sensitivity is passed down until it
        // reaches the values and lists that do.
        if (auto ok = child->growByTypes(record.Type, sensitive || record.IsSensitive, types); !ok) return ok;
    }
    return {};
}

// Finds the node for a path, treating "*" as an ordinary key. The result is owned by the tree.
// Going past a value or a list counts as not found: with "a" a value, "a.b" fails under its full
// name.
Result<Node*> Node::walk(std::string_view ns) {
    Node* node = this;
    std::string rest(ns);
    while (!rest.empty()) {
        if (node->nodeType_ == NodeType::UntypedNode) return fail(node->invalidNodeType());
        if (node->nodeType_ != NodeType::ObjectNode) {
            return fail(Errorf(ErrResourceNotFound(), node->GetNamespace(rest)));
        }
        auto [first, remainder] = NextKey(rest);
        Node* child = node->getField(first);
        if (child == nullptr) return fail(Errorf(ErrResourceNotFound(), node->GetNamespace(rest)));
        node = child;
        rest = std::move(remainder);
    }
    return node;
}

Result<Value> Node::Get(std::string_view ns, bool masked) const {
    if (ns.empty()) return get(masked);
    auto [first, rest] = NextKey(ns);
    if (IsWildcardKey(first) && nodeType_ == NodeType::ObjectNode) {
        ValueMap out;
        // Collects the rest of the path from each field and drops empty results: "*.port" over
        // db.port = 5432 and web.port = 0 gives {"db": 5432}. Fields without a value yet are
        // skipped, but another error, such as a field lacking the path, ends the read.
        for (const auto& [key, child] : fields_) {
            auto v = child->Get(rest, masked);
            if (!v) {
                if (is(v.error(), ErrResourceNotInitialized())) continue;
                return v;
            }
            if (!IsEmptyValue(*v)) out.emplace(key, std::move(*v));
        }
        return Value(std::move(out));
    }
    if (IsWildcardKey(first) && nodeType_ == NodeType::ArrayNode)
        return ReadListPath(array_, ns, GetNamespace(), masked);
    if (nodeType_ == NodeType::UntypedNode) return fail(invalidNodeType());
    if (nodeType_ != NodeType::ObjectNode) return fail(Errorf(ErrResourceNotFound(), GetNamespace(ns)));
    const Node* child = getField(first);
    if (child == nullptr) return fail(Errorf(ErrResourceNotFound(), GetNamespace(ns)));
    return child->Get(rest, masked);
}

Result<Value> Node::get(bool masked) const {
    // Masking comes before the check for a value, so a sensitive resource that was never set reads
    // as the mask text and not as an error.
    if (masked && IsSensitive()) return Value(std::string(kMaskText));
    switch (nodeType_) {
        case NodeType::ValueNode:
            if (!resource_->IsSet()) return fail(Errorf(ErrResourceNotInitialized(), GetNamespace()));
            return resource_->StoredValue();
        case NodeType::ObjectNode: {
            ValueMap out;
            for (const auto& [key, child] : fields_) {
                auto v = child->get(masked);
                if (!v) {
                    if (is(v.error(), ErrResourceNotInitialized())) continue;
                    return v;
                }
                // Unlike the wildcard read in Get, a value that was set is kept even when it is 0,
                // false or ""; only empty nested objects and lists are left out.
                if (child->nodeType_ == NodeType::ValueNode || !IsEmptyValue(*v)) out.emplace(key, std::move(*v));
            }
            return Value(std::move(out));
        }
        case NodeType::ArrayNode: return ReadList(array_, masked);
        default: return fail(invalidNodeType());
    }
}

// Tells before a key is written whether its field has anything to show, as a written key cannot be
// taken back. It must agree with the filter in get, or Write and Get would give different members.
bool Node::shown(bool masked) const {
    if (masked && IsSensitive()) return true;
    switch (nodeType_) {
        case NodeType::ValueNode: return resource_->IsSet();
        case NodeType::ObjectNode:
            return std::ranges::any_of(fields_, [&](const auto& field) { return field.second->shown(masked); });
        case NodeType::ArrayNode: return !array_.empty();
        default: return true;  // the write reports it
    }
}

// Streams what get would return without first building the whole value. After an error the writer
// holds partial output with its objects still open, so the text is not usable.
Status Node::Write(JsonWriter& w, bool masked) const {
    if (masked && IsSensitive()) {
        w.String(kMaskText);
        return {};
    }
    switch (nodeType_) {
        case NodeType::ValueNode:
            if (!resource_->IsSet()) return fail(Errorf(ErrResourceNotInitialized(), GetNamespace()));
            w.Write(resource_->StoredValue());
            return {};
        case NodeType::ObjectNode:
            w.BeginObject();
            for (const auto& [key, child] : fields_) {
                if (!child->shown(masked)) continue;
                w.Key(key);
                if (auto ok = child->Write(w, masked); !ok) return ok;
            }
            w.EndObject();
            return {};
        case NodeType::ArrayNode: WriteList(w, array_, masked); return {};
        default: return fail(invalidNodeType());
    }
}

Result<ExpandedResources> Node::Set(std::string_view ns, const Value& value, Reports reports) {
    return setOrAppend(ns, value, SetMode::Set, reports);
}

Result<ExpandedResources> Node::SetOrAppend(std::string_view ns, const Value& value, Reports reports) {
    return setOrAppend(ns, value, SetMode::Append, reports);
}

Result<ExpandedResources> Node::SetLenient(std::string_view ns, const Value& value) {
    return setOrAppend(ns, value, SetMode::Lenient, Reports::None);
}

// Fills a list straight from its JSON text. True means the text is dealt with, also when the
// namespace is unknown; false means that this route does not apply and nothing was stored; an
// error means that the elements could not be read.
Result<bool> Node::SetLenientListText(std::string_view ns, std::string_view array, bool* sawMaskText) {
    auto target = walk(ns);
    if (!target) {
        if (is(target.error(), ErrResourceNotFound())) return true;  // lenient: nothing to fill
        return target.error();
    }
    Node& node = **target;
    if (node.nodeType_ == NodeType::ValueNode && node.resource_->ValueType() == "[]string") {
        auto texts = ReadCheckedStrings(array);
        if (!texts) return false;
        node.resource_->Store(Value(std::move(*texts)));
        return true;
    }
    if (node.nodeType_ != NodeType::ArrayNode) return false;
    // Elements grow in a separate list that replaces the old one only on success, so bad text
    // leaves the former elements in place.
    CompactList fresh;
    if (auto ok = GrowListFromText(fresh, node.elementType(), array, node.GetNamespace(), *layouts_, sawMaskText);
        !ok) {
        return ok.error();
    }
    node.array_ = std::move(fresh);
    node.resource_->MarkSet();
    return true;
}

Result<ExpandedResources> Node::setOrAppend(std::string_view ns, const Value& value, SetMode mode, Reports reports) {
    auto target = walk(ns);
    if (!target) {
        if (mode == SetMode::Lenient && is(target.error(), ErrResourceNotFound())) return ExpandedResources{};
        return target.error();
    }
    return (*target)->set(value, mode, reports);
}

Result<ExpandedResources> Node::set(const Value& value, SetMode mode, Reports reports) {
    // A lenient null leaves the present value as it is, while the other modes go on and treat null
    // as a value to store.
    if (mode == SetMode::Lenient && value.is_null()) return ExpandedResources{};
    switch (nodeType_) {
        case NodeType::ValueNode: {
            // Append mode extends only lists; a singular value falls through and is replaced.
            if (resource_->IsArray() && mode == SetMode::Append) return appendValue(value, reports);
            // A null reaching a strict store fails like any value that does not convert.
            auto converted = value.is_null() ? Result<Value>(std::unexpected(Error("null")))
                                             : Convert(value, resource_->ValueType());
            if (!converted) return fail(TypeMismatchError(value, resource_->ValueType(), GetNamespace()));
            resource_->Store(std::move(*converted));
            return ExpandedResources{resource_};
        }
        case NodeType::ObjectNode: return setObject(value, mode, reports);
        case NodeType::ArrayNode: {
            const ElementType elements = elementType();
            Result<ExpandedResources> stored;
            // Append mode adds to the elements already held; the other modes build a new list and
            // swap it in once it has succeeded.
            if (mode == SetMode::Append) {
                stored = GrowList(array_, elements, value, GetNamespace(), mode, reports, *layouts_);
            } else {
                CompactList fresh;
                stored = GrowList(fresh, elements, value, GetNamespace(), mode, reports, *layouts_);
                if (stored) array_ = std::move(fresh);
            }
            // The elements are stored outside the resource, which therefore has to be told that it
            // now has a value.
            if (stored) resource_->MarkSet();
            return stored;
        }
        default: return fail(invalidNodeType());
    }
}

Result<ExpandedResources> Node::setObject(const Value& value, SetMode mode, Reports reports) {
    const auto* members = value.get_if<ValueMap>();
    if (members == nullptr) {
        // Without a custom type the object was formed by longer namespaces, so there is no type
        // name to report.
        if (customTypeName_.empty()) {
            return fail(Sprintf("try to set resource '%s' with type '%s', but the resource is an object",
                                GetNamespace(), KindName(value)));
        }
        return fail(TypeMismatchError(value, customTypeName_, GetNamespace()));
    }
    ExpandedResources stored;
    // Members are stored one at a time: fields that the value does not mention keep what they had,
    // and a failure leaves the earlier members stored.
    for (const auto& [key, member] : *members) {
        Node* child = getField(key);
        if (child == nullptr) {
            if (mode == SetMode::Lenient) continue;
            return fail(
                Sprintf("the type of the supplied value '%s' do not match with the type associated with the "
                        "resource '%s': field %s not found",
                        KindName(value), GetNamespace(), key));
        }
        auto r = child->set(member, mode, reports);
        if (!r) return r;
        appendAll(stored, std::move(*r));
    }
    return stored;
}

Result<ExpandedResources> Node::Append(std::string_view ns, const Value& value, Reports reports) {
    auto target = walk(ns);
    if (!target) return target.error();
    return (*target)->appendValue(value, reports);
}

Result<ExpandedResources> Node::appendValue(const Value& value, Reports reports) {
    switch (nodeType_) {
        case NodeType::ValueNode: {
            if (auto ok = valueAppend(value); !ok) return ok.error();
            return ExpandedResources{resource_};
        }
        case NodeType::ObjectNode:
            return fail(Sprintf("cant append %v to '%s' which does not match with the type", value, GetNamespace()));
        case NodeType::ArrayNode: {
            auto r = AppendElement(array_, elementType(), value, GetNamespace(), reports, *layouts_);
            if (r) resource_->MarkSet();
            return r;
        }
        default: return fail(invalidNodeType());
    }
}

Status Node::valueAppend(const Value& value) {
    // The list is extended in place inside the resource, bypassing Store, so the mark has to be
    // set separately and only after success.
    if (auto ok = AppendToList(resource_->MutableValue(), resource_->ValueType(), value, GetNamespace()); !ok) {
        return ok;
    }
    resource_->MarkSet();
    return {};
}

Result<ExpandedResourcePtr> Node::GetExpandedResource(std::string_view ns) {
    auto target = walk(ns);
    if (!target) return target.error();
    // Object nodes have no resource of their own; their values and lists must be asked for one by
    // one.
    if (!(*target)->resource_) {
        return fail(Sprintf("resource %s is not a singular value or an array", (*target)->GetNamespace()));
    }
    // Shares the node's own resource, so the caller sees later changes to it.
    return ExpandedResourcePtr((*target)->resource_);
}

// Moves the value out and leaves the resource unset but still declared, so it can be stored again.
// Whether it was set is not checked, so taking an unset resource gives no "not initialized" error.
Result<Value> Node::Take(std::string_view ns) {
    auto target = walk(ns);
    if (!target) return target.error();
    Node& node = **target;
    if (!node.resource_) return fail(Sprintf("resource %s is not a singular value or an array", node.GetNamespace()));
    Value out =
        node.nodeType_ == NodeType::ArrayNode ? TakeList(node.array_) : std::move(node.resource_->MutableValue());
    node.resource_->Clear();
    return out;
}

Result<std::optional<MovedElements>> Node::TakeElements(std::string_view ns) {
    auto target = walk(ns);
    if (!target) return target.error();
    Node& node = **target;
    // An empty optional is not a failure: it says that the node is no list of custom objects and
    // that nothing was moved.
    if (node.nodeType_ != NodeType::ArrayNode) return std::optional<MovedElements>();
    MovedElements moved{RemoveArrayPrefix(node.resource_->ValueType()), std::move(node.array_)};
    // A moved-from list has no promised content, so a new one is put in its place for later
    // growth.
    node.array_ = CompactList();
    node.resource_->Clear();
    return std::optional<MovedElements>(std::move(moved));
}

Result<std::optional<ExpandedResources>> Node::AppendElements(std::string_view ns, MovedElements& moved,
                                                              Reports reports) {
    auto target = walk(ns);
    if (!target) return target.error();
    Node& node = **target;
    // Returns before touching the moved elements, so the caller still has them and can store them
    // another way.
    if (node.nodeType_ != NodeType::ArrayNode) return std::optional<ExpandedResources>();
    auto adopted = AdoptElements(node.array_, node.elementType(), moved, node.GetNamespace(), reports, *layouts_);
    if (adopted) node.resource_->MarkSet();
    return adopted;
}

ExpandedResourcePtr Node::ListedResource(std::string_view ns) const {
    const Node* node = this;
    std::string rest(ns);
    // The listing stops at the first node holding a resource.
    while (!rest.empty()) {
        if (node->resource_ || node->nodeType_ != NodeType::ObjectNode) return nullptr;
        auto [first, remainder] = NextKey(rest);
        node = node->getField(first);
        if (node == nullptr) return nullptr;
        rest = std::move(remainder);
    }
    return node->resource_;
}

// Lists the resources at or below this node in field order, including those that have no value
// yet.
ExpandedResources Node::AllExpandedResources() const {
    if (resource_) return {resource_};
    ExpandedResources out;
    if (nodeType_ == NodeType::ObjectNode) {
        for (const auto& [key, child] : fields_) appendAll(out, child->AllExpandedResources());
    }
    return out;
}

}  // namespace ostrel
