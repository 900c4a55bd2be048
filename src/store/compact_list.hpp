// The elements of lists of custom objects. An element holds its fields in the
// slots of a layout that every element of its type shares: no node, namespace
// or type text per element or field.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/expanded_resource.hpp"
#include "store/schema.hpp"
#include "util/error.hpp"
#include "util/json_writer.hpp"
#include "util/value.hpp"

namespace ostrel {

// How a value is written into the store. Append keeps the elements of lists of
// custom objects and adds to plain lists; Lenient (state-file reading) skips
// nulls, missing paths and unknown members.
enum class SetMode { Set, Append, Lenient };

// What a write reports of the leaves of custom objects it stores: every one, only
// the sensitive ones (all that masking needs; the rest only feed debug lines), or
// none (the caller keeps no report).
enum class Reports { Every, Sensitive, None };

struct ElementField {
    enum class Kind { Leaf, Object, ObjectList };
    std::string name;  // as the type declares it: namespaces use it
    std::string key;   // cleaned: members are read and written under it
    std::string type;
    Kind kind = Kind::Leaf;
    bool sensitive = false;  // declared so, or inside something that is
};

struct ElementLayout {
    std::string type;
    bool sensitive = false;            // held where it or anything above it is sensitive
    CustomType definition;             // the fields it was made from
    std::vector<ElementField> fields;  // ascending by key
    std::map<std::string, size_t, std::less<>> byLowerKey;

    // The slot of a member name (any case, "_" read as "."), or null.
    const size_t* Find(std::string_view member) const;
};

// The layouts of one store's custom types, made on first use, one for each type
// held in a sensitive place and one for the rest: every field of a layout held
// sensitive is sensitive. A type declared again with other fields gets a new
// layout; elements keep the one they were made with, which lives as long as this.
class ElementLayouts {
public:
    explicit ElementLayouts(const CustomTypes& types) : types_(&types) {}
    ElementLayouts(const ElementLayouts&) = delete;
    ElementLayouts& operator=(const ElementLayouts&) = delete;
    // The layout of the type's current fields; null when the type is not known.
    const ElementLayout* Get(const std::string& type, bool sensitive);
    // Reads the types from `types` from now on (a copy of those read so far).
    void Rebind(const CustomTypes& types) { types_ = &types; }

private:
    const CustomTypes* types_;
    std::map<std::pair<std::string, bool>, std::vector<std::unique_ptr<ElementLayout>>> layouts_;
};

struct CompactObject;

// One field of an element: a leaf value (null while unset), or the one nested
// object, or the elements of a nested list.
struct Slot {
    Value value;
    std::vector<CompactObject> objects;
};

struct CompactObject {
    const ElementLayout* layout = nullptr;
    std::vector<Slot> slots;  // one per field of the layout
};

using CompactList = std::vector<CompactObject>;

// The elements a list of custom objects holds: their type, and whether the list
// is sensitive (then so is every field of its elements).
struct ElementType {
    std::string name;
    bool sensitive = false;
};

// Adds the elements that `value` (a list, or one element) gives to `list`, whose
// namespace is `ns`; on failure `list` is as it was.
Result<ExpandedResources> GrowList(CompactList& list, const ElementType& elementType, const Value& value,
                                   const std::string& ns, SetMode mode, Reports reports, ElementLayouts& layouts);

// Fills `list` (empty) with the elements of the JSON array `array`, a text a
// reading has already checked, as a lenient GrowList of its parsed value would,
// but without parsing the elements into values first. Lenient writes leave a
// sensitive field given exactly the mask text unset; `sawMaskText`, when given,
// is set when one was.
Status GrowListFromText(CompactList& list, const ElementType& elementType, std::string_view array,
                        const std::string& ns, ElementLayouts& layouts, bool* sawMaskText = nullptr);

// Adds exactly one element made from `item` (a list is no element).
Result<ExpandedResources> AppendElement(CompactList& list, const ElementType& elementType, const Value& item,
                                        const std::string& ns, Reports reports, ElementLayouts& layouts);

// The elements as values; masked replaces sensitive leaves and lists by the mask text.
Value ReadList(const CompactList& list, bool masked);

// Elements moved out of one store to be taken over by another: their layouts
// belong to the store they came from, which must live until they are taken over
// (or read as values with TakeList).
struct MovedElements {
    std::string elementType;
    CompactList elements;
};

// Appends the elements of `moved` to `list` (namespace `ns`, its elements of type
// `elementType`) as GrowList in Append mode would append their values, but by
// taking them over instead of building them again. None, with `moved` as it was,
// when their type differs or its fields are not declared the same here.
std::optional<ExpandedResources> AdoptElements(CompactList& list, const ElementType& elementType, MovedElements& moved,
                                               const std::string& ns, Reports reports, ElementLayouts& layouts);

// What ReadList gives unmasked, emptying `list` element by element as it reads,
// so that the list and its values are not both held whole.
Value TakeList(CompactList& list);

// Writes what ReadList gives straight into `w`.
void WriteList(JsonWriter& w, const CompactList& list, bool masked);

// Reads `rest` (a cleaned namespace, "*" for every member) under each element.
Result<Value> ReadListPath(const CompactList& list, std::string_view rest, const std::string& ns, bool masked);

// Appends `value` to the plain list `list` (null while unset) of type `type`.
Status AppendToList(Value& list, const std::string& type, const Value& value, const std::string& ns);

}  // namespace ostrel
