/*
 * Builds, reads, writes out and moves the elements of lists of custom objects, which are kept as
 * slots over shared layouts. Writes run from the public functions near the end through addElement
 * or addElementText, which make an empty element, fill it recursively with setObject and setField,
 * and push it only when every member was accepted. A Walk carries the write mode, the wanted
 * reports and the layout store through that recursion, while an NsPath chain on the stack stands
 * for the current namespace. Reads recurse the same way over slots and layout fields, which are
 * matched by index, so the two vectors must stay the same length.
 */
#include "store/compact_list.hpp"

#include <algorithm>

#include "store/errors.hpp"
#include "store/namespace.hpp"
#include "store/node.hpp"
#include "store/type_conversions.hpp"
#include "store/type_names.hpp"
#include "util/json_reader.hpp"
#include "util/mask_text.hpp"
#include "util/message.hpp"
#include "util/text.hpp"

namespace ostrel {

namespace {

// What a set reports for one leaf of an element.
class FieldResource : public ExpandedResource {
public:
    FieldResource(std::string ns, std::string type, bool sensitive, Value value)
        : namespace_(std::move(ns)), type_(std::move(type)), value_(std::move(value)), sensitive_(sensitive) {}

    std::string GetDeprecatedMessage() const override { return {}; }
    std::string GetNamespace() const override { return namespace_; }
    std::string GetRenamedTo() const override { return {}; }
    std::string GetType() const override { return type_; }
    Value GetValue() const override { return value_; }
    bool IsArray() const override { return type_.starts_with("[]"); }
    bool IsDeprecated() const override { return false; }
    bool IsSensitive() const override { return sensitive_; }
    // leafReport makes these only from a value a write has just stored, so there is no unset state
    // to report.
    bool IsSet() const override { return true; }

private:
    std::string namespace_;
    std::string type_;
    Value value_;
    bool sensitive_;
};

std::string childNs(const std::string& ns, std::string_view key) {
    std::string out = ns;
    out += '.';
    out += key;
    return out;
}

std::string elementNs(const std::string& ns, size_t index) { return Sprintf("%s.[%d]", ns, index); }

// The namespace of a list, element or field, made into text only when a message
// or a report needs it.
struct NsPath {
    // Links to a path in a calling frame, so a path is good only while the calls that built it are
    // running; never keep one in a stored object or in a report.
    const NsPath* parent = nullptr;
    const std::string* list = nullptr;  // the namespace of the outermost list
    std::string_view field;             // a field of the parent element
    size_t index = 0;                   // else an element of the parent list

    std::string Text() const {
        // Recursion ends at the path that has `list` set. With a list "a.b", element 2 and its
        // field "Port", the text grows outward as "a.b", "a.b.[2]", "a.b.[2].Port". An empty
        // `field` is what marks a path as an element.
        if (list != nullptr) return *list;
        return field.empty() ? elementNs(parent->Text(), index) : childNs(parent->Text(), field);
    }
    NsPath Field(std::string_view name) const { return NsPath{.parent = this, .field = name}; }
    NsPath Element(size_t i) const { return NsPath{.parent = this, .field = {}, .index = i}; }
};

Error typeNotFound(const std::string& ns, const std::string& type) {
    return Errorf(ErrTypeIsNotFound(), "%s has type %s", ns, type);
}

void appendAll(ExpandedResources& into, ExpandedResources&& from) {
    into.insert(into.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// The working state of one walk: the layouts and the write mode. Lenient writes
// (state-file reading) report nothing: their callers keep no report.
struct Walk {
    ElementLayouts& layouts;
    SetMode mode;
    Reports reports = Reports::Every;
    // Set when a lenient walk passed over the mask text given for a sensitive field.
    bool* sawMaskText = nullptr;
};

// A masked state holds the mask text in place of a sensitive field's value: no value.
bool isMaskText(const Value& value) {
    const auto* text = value.get_if<std::string>();
    return text != nullptr && *text == kMaskText;
}

// What a write reports of one leaf it stored; nothing when the walk wants no report of it.
ExpandedResources leafReport(const Walk& walk, const ElementField& field, const NsPath& ns, const Value& value) {
    // Tested before ns.Text() runs, so that a walk whose reports are not wanted never pays for
    // building namespace text for each leaf.
    const bool wanted = walk.mode != SetMode::Lenient &&
                        (walk.reports == Reports::Every || (walk.reports == Reports::Sensitive && field.sensitive));
    if (!wanted) return {};
    return {std::make_shared<FieldResource>(ns.Text(), field.type, field.sensitive, value)};
}

// Makes an element with every leaf unset. A nested object is built at once, so its slot has
// exactly one entry and readers can call front() without a check; a nested list starts empty. Only
// Object fields recurse, so a type may hold a list of itself.
Result<CompactObject> newObject(const ElementLayout& layout, const NsPath& ns, ElementLayouts& layouts) {
    CompactObject object;
    object.layout = &layout;
    object.slots.resize(layout.fields.size());
    for (size_t i = 0; i < layout.fields.size(); ++i) {
        const ElementField& field = layout.fields[i];
        if (field.kind == ElementField::Kind::Leaf) continue;
        // The nested type is looked up for lists too, so an element fails here if its type names
        // an unknown one, even when no value is given for that list. Get may add layouts, but each
        // has its own allocation, so the reference `layout` stays valid.
        const ElementLayout* nested = layouts.Get(field.type, field.sensitive);
        if (nested == nullptr) return fail(typeNotFound(ns.Field(field.name).Text(), field.type));
        if (field.kind == ElementField::Kind::Object) {
            auto inner = newObject(*nested, ns.Field(field.name), layouts);
            if (!inner) return inner;
            object.slots[i].objects.push_back(std::move(*inner));
        }
    }
    return object;
}

Result<ExpandedResources> setObject(CompactObject& object, const Value& value, const NsPath& ns, Walk& walk);
Result<ExpandedResources> growList(CompactList& list, const ElementType& elementType, const Value& value,
                                   const NsPath& ns, Walk& walk);

Result<ExpandedResources> setField(Slot& slot, const ElementField& field, const Value& value, const NsPath& ns,
                                   Walk& walk) {
    // A lenient null leaves the slot as newObject made it. In the other modes a null goes on to
    // the switch and ends as a type mismatch.
    if (walk.mode == SetMode::Lenient && value.is_null()) return ExpandedResources{};
    // Stands before the switch, so it covers sensitive objects and lists as well as leaves: a
    // masked list is one text, which would otherwise fail as an element of the wrong type.
    if (walk.mode == SetMode::Lenient && field.sensitive && isMaskText(value)) {
        if (walk.sawMaskText != nullptr) *walk.sawMaskText = true;
        return ExpandedResources{};
    }
    switch (field.kind) {
        case ElementField::Kind::Leaf: {
            // Only plain lists add up in Append mode; a scalar is converted and replaced in every
            // mode.
            if (field.type.starts_with("[]") && walk.mode == SetMode::Append) {
                if (auto ok = AppendToList(slot.value, field.type, value, ns.Text()); !ok) {
                    return ok.error();
                }
            } else {
                // Null is turned into an error before Convert sees it, so the outcome for null
                // does not depend on how Convert treats it. The error's own text is dropped, as
                // the mismatch error below replaces it.
                auto converted =
                    value.is_null() ? Result<Value>(std::unexpected(Error("null"))) : Convert(value, field.type);
                if (!converted) return fail(TypeMismatchError(value, field.type, ns.Text()));
                slot.value = std::move(*converted);
            }
            // Reports the slot after the write, so after an append the report holds the whole list
            // and not just the added items.
            return leafReport(walk, field, ns, slot.value);
        }
        // Writes into the existing nested object, so fields that `value` does not mention keep
        // what they have.
        case ElementField::Kind::Object: return setObject(slot.objects.front(), value, ns, walk);
        case ElementField::Kind::ObjectList: {
            const ElementType elementType{RemoveArrayPrefix(field.type), field.sensitive};
            if (walk.mode == SetMode::Append) return growList(slot.objects, elementType, value, ns, walk);
            // Built apart and moved in only on success, so a failure leaves the old elements in
            // place. Starting from an empty list also makes the reported indexes begin at 0.
            CompactList fresh;
            auto stored = growList(fresh, elementType, value, ns, walk);
            if (stored) slot.objects = std::move(fresh);
            return stored;
        }
    }
    return ExpandedResources{};
}

// Writes the given members one by one, so a failure midway leaves the earlier ones stored in
// `object`. The callers fill elements that are not yet in a list and drop them on failure, so no
// half-written element is kept.
Result<ExpandedResources> setObject(CompactObject& object, const Value& value, const NsPath& ns, Walk& walk) {
    const ElementLayout& layout = *object.layout;
    if (walk.mode == SetMode::Lenient && value.is_null()) return ExpandedResources{};
    const auto* members = value.get_if<ValueMap>();
    if (members == nullptr) return fail(TypeMismatchError(value, layout.type, ns.Text()));
    ExpandedResources stored;
    // Two members can fold to the same field, as "max_size" and "MAX_SIZE" do. Both are then
    // written in map order: the later one replaces a scalar, while in Append mode both add to a
    // list.
    for (const auto& [key, member] : *members) {
        const size_t* slot = layout.Find(key);
        if (slot == nullptr) {
            if (walk.mode == SetMode::Lenient) continue;
            return fail(
                Sprintf("the type of the supplied value '%s' do not match with the type associated with the "
                        "resource '%s': field %s not found",
                        KindName(value), ns.Text(), key));
        }
        const ElementField& field = layout.fields[*slot];
        // The path uses the declared field name, not the spelling of the incoming member, so
        // reports and errors name a field the same way whatever case the input had.
        auto r = setField(object.slots[*slot], field, member, ns.Field(field.name), walk);
        if (!r) return r;
        appendAll(stored, std::move(*r));
    }
    return stored;
}

Value readObject(const CompactObject& object, bool masked);

// A field read whole; null when it has nothing to show.
Value readField(const Slot& slot, const ElementField& field, bool masked) {
    switch (field.kind) {
        case ElementField::Kind::Leaf:
            // Masking comes before the null test, so an unset sensitive leaf also reads as the
            // mask text and the result does not tell whether a value is set.
            if (masked && field.sensitive) return Value(std::string(kMaskText));
            return slot.value;
        // A sensitive object is not replaced by one mask text. Its layout was fetched as
        // sensitive, so each of its own fields is masked in the recursion and the shape stays
        // visible.
        case ElementField::Kind::Object: {
            Value v = readObject(slot.objects.front(), masked);
            return IsEmptyValue(v) ? Value() : v;
        }
        case ElementField::Kind::ObjectList: {
            if (masked && field.sensitive) return Value(std::string(kMaskText));
            Value v = ReadList(slot.objects, masked);
            return IsEmptyValue(v) ? Value() : v;
        }
    }
    return Value();
}

Value readObject(const CompactObject& object, bool masked) {
    const ElementLayout& layout = *object.layout;
    ValueMap out;
    for (size_t i = 0; i < layout.fields.size(); ++i) {
        Value v = readField(object.slots[i], layout.fields[i], masked);
        // The hint at the end fits because the fields are in ascending key order; a layout with
        // another order would lose the cheap insertion. Null fields are left out, so the result
        // holds only what is shown.
        if (!v.is_null()) out.emplace_hint(out.end(), layout.fields[i].key, std::move(v));
    }
    return Value(std::move(out));
}

// Whether a whole read of the element holding `slot` shows the field.
bool fieldShown(const Slot& slot, const ElementField& field, bool masked);

// Together with fieldShown, answers whether readField would give a non-null value, without
// building that value. A change to what readField leaves out must be made here too, or WriteList
// and ReadList will differ.
bool objectShown(const CompactObject& object, bool masked) {
    for (size_t i = 0; i < object.slots.size(); ++i) {
        if (fieldShown(object.slots[i], object.layout->fields[i], masked)) return true;
    }
    return false;
}

bool fieldShown(const Slot& slot, const ElementField& field, bool masked) {
    switch (field.kind) {
        case ElementField::Kind::Leaf: return (masked && field.sensitive) || !slot.value.is_null();
        case ElementField::Kind::Object: return objectShown(slot.objects.front(), masked);
        // A list with elements is shown even if none of them has a field to show, since each
        // element still reads as an empty object.
        case ElementField::Kind::ObjectList: return (masked && field.sensitive) || !slot.objects.empty();
    }
    return false;
}

void writeObject(JsonWriter& w, const CompactObject& object, bool masked) {
    w.BeginObject();
    for (size_t i = 0; i < object.slots.size(); ++i) {
        const Slot& slot = object.slots[i];
        const ElementField& field = object.layout->fields[i];
        // Decided before the key is written, because a key already sent to the writer must be
        // followed by a value. A nested object with nothing to show thus disappears, whereas a
        // list element with nothing to show is still written as an empty object.
        if (!fieldShown(slot, field, masked)) continue;
        w.Key(field.key);
        // Objects are excluded because their fields are masked one at a time further down, as in
        // readField.
        if (masked && field.sensitive && field.kind != ElementField::Kind::Object) {
            w.String(kMaskText);
        } else if (field.kind == ElementField::Kind::Leaf) {
            w.Write(slot.value);
        } else if (field.kind == ElementField::Kind::Object) {
            writeObject(w, slot.objects.front(), masked);
        } else {
            WriteList(w, slot.objects, masked);
        }
    }
    w.EndObject();
}

Result<Value> objectPath(const CompactObject& object, std::string_view ns, const std::string& objectNs, bool masked);

Result<Value> fieldPath(const Slot& slot, const ElementField& field, std::string_view ns, const std::string& fieldNs,
                        bool masked) {
    // An empty `ns` means the path ends at this field. Unlike a whole read, which leaves an unset
    // leaf out, a direct read of one is an error, unless masking hides that it is unset.
    if (ns.empty()) {
        if (field.kind == ElementField::Kind::Leaf && !(masked && field.sensitive) && slot.value.is_null()) {
            return fail(Errorf(ErrResourceNotInitialized(), fieldNs));
        }
        if (field.kind == ElementField::Kind::Leaf || (masked && field.sensitive)) {
            return readField(slot, field, masked);
        }
        // Asked for by name, an empty object or list is returned as such, where readField would
        // turn it into null.
        if (field.kind == ElementField::Kind::Object) return readObject(slot.objects.front(), masked);
        return ReadList(slot.objects, masked);
    }
    if (field.kind == ElementField::Kind::Object) return objectPath(slot.objects.front(), ns, fieldNs, masked);
    if (field.kind == ElementField::Kind::ObjectList) return ReadListPath(slot.objects, ns, fieldNs, masked);
    // A leaf has nothing below it, so any remaining path is not found.
    return fail(Errorf(ErrResourceNotFound(), childNs(fieldNs, ns)));
}

Result<Value> objectPath(const CompactObject& object, std::string_view ns, const std::string& objectNs, bool masked) {
    const ElementLayout& layout = *object.layout;
    if (ns.empty()) return readObject(object, masked);
    auto [first, rest] = NextKey(ns);
    if (IsWildcardKey(first)) {
        ValueMap out;
        for (size_t i = 0; i < layout.fields.size(); ++i) {
            const ElementField& field = layout.fields[i];
            // With "*" each field is asked for the rest of the path. For a path "*.port" a leaf
            // field fails as not found, and that ends the whole read; only fields that lead to an
            // unset leaf are passed over.
            auto v = fieldPath(object.slots[i], field, rest, childNs(objectNs, field.name), masked);
            if (!v) {
                if (is(v.error(), ErrResourceNotInitialized())) continue;
                return v;
            }
            if (!IsEmptyValue(*v)) out.emplace(field.key, std::move(*v));
        }
        return Value(std::move(out));
    }
    const size_t* slot = layout.Find(first);
    if (slot == nullptr) return fail(Errorf(ErrResourceNotFound(), childNs(objectNs, ns)));
    const ElementField& field = layout.fields[*slot];
    return fieldPath(object.slots[*slot], field, rest, childNs(objectNs, field.name), masked);
}

// An empty list of the kind a list type stores.
Value newListType(const std::string& type) {
    // Strings are the fallback for any type not tested above, so a new plain list type needs its
    // own line here and a matching branch in appendFitting.
    if (type == "[]int") return Value(std::vector<int64_t>{});
    if (type == "[]bool") return Value(std::vector<bool>{});
    if (type == "[]float") return Value(std::vector<float>{});
    return Value(std::vector<std::string>{});
}

// One item or a list of them, appended as they are.
template <typename T>
bool appendOneOrMany(std::vector<T>& list, const Value& value) {
    // Asks for the exact stored kind and converts nothing, so a text holding digits does not fit a
    // list of integers.
    if (const auto* one = value.get_if<T>()) {
        list.push_back(*one);
        return true;
    }
    const auto* many = value.get_if<std::vector<T>>();
    if (many == nullptr) return false;
    list.insert(list.end(), many->begin(), many->end());
    return true;
}

// Appends `value` to the typed list `list` when its kind fits; false, with `list`
// as it was, when it does not.
bool appendFitting(Value& list, const Value& value) {
    // The kind already stored in `list` decides, not a type name. Each branch settles whether
    // `value` fits before it touches the list, and AppendToList relies on that to leave a list
    // intact on failure.
    if (auto* ints = list.get_if<std::vector<int64_t>>()) return appendOneOrMany(*ints, value);
    if (auto* bools = list.get_if<std::vector<bool>>()) return appendOneOrMany(*bools, value);
    if (auto* texts = list.get_if<std::vector<std::string>>()) {
        if (const auto* s = value.get_if<std::string>()) {
            // Texts are trimmed on the way in, so " a " is stored as "a". adoptObject trims as
            // well, to end with the same result.
            texts->emplace_back(TrimSpace(*s));
        } else if (const auto* ss = value.get_if<std::vector<std::string>>()) {
            texts->reserve(texts->size() + ss->size());
            for (const auto& s : *ss) texts->emplace_back(TrimSpace(s));
        } else {
            return false;
        }
        return true;
    }
    if (auto* floats = list.get_if<std::vector<float>>()) {
        // Dynamic values have no single-precision scalar; only lists append here.
        const auto* fs = value.get_if<std::vector<float>>();
        if (fs == nullptr) return false;
        floats->insert(floats->end(), fs->begin(), fs->end());
        return true;
    }
    return false;
}

}  // namespace

const size_t* ElementLayout::Find(std::string_view member) const {
    // Folded as CleanNamespace and LowerAscii would, on the stack: this runs for
    // every member of every element read.
    const std::string_view trimmed = TrimSpace(member);
    char folded[64];
    // Names of up to 64 characters are folded in the buffer; one of 65 takes the allocating route
    // and must reach the same key.
    if (trimmed.size() > sizeof folded) {
        auto it = byLowerKey.find(LowerAscii(CleanNamespace(trimmed)));
        return it == byLowerKey.end() ? nullptr : &it->second;
    }
    for (size_t i = 0; i < trimmed.size(); ++i) {
        const char c = trimmed[i];
        // Turns "Max_Size" into "max.size". Must agree with the folding that Get applies when it
        // fills byLowerKey, or declared members would not be found.
        folded[i] = c == '_' ? '.' : (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    // The map's transparent comparison takes the view directly, without making a string. The
    // returned pointer leads into the map and is valid as long as the layout.
    auto it = byLowerKey.find(std::string_view(folded, trimmed.size()));
    return it == byLowerKey.end() ? nullptr : &it->second;
}

const ElementLayout* ElementLayouts::Get(const std::string& type, bool sensitive) {
    const CustomType* fields = GetTypeFromTypes(*types_, type);
    if (fields == nullptr) return nullptr;
    auto& versions = layouts_[{type, sensitive}];
    // Only the newest version is compared. A changed definition adds a version and leaves the
    // older ones, since elements still point to them; going back to an earlier definition
    // therefore makes another layout and does not revive the old one.
    if (!versions.empty() && versions.back()->definition == *fields) return versions.back().get();
    auto layout = std::make_unique<ElementLayout>();
    layout->type = type;
    layout->sensitive = sensitive;
    layout->definition = *fields;
    // Fields whose cleaned names are equal: the later one counts.
    std::map<std::string, ElementField> byKey;
    std::map<std::string, std::string> lowerToKey;
    for (const auto& [name, record] : *fields) {
        ElementField field{.name = name, .key = CleanNamespace(name), .type = record.Type};
        // Tested before the array case because plain lists such as "[]int" are leaves, handled as
        // one value; only the remaining array types hold custom elements.
        if (IsSupportedTypes(record.Type)) {
            field.kind = ElementField::Kind::Leaf;
        } else if (IsArrayType(record.Type)) {
            field.kind = ElementField::Kind::ObjectList;
        } else {
            field.kind = ElementField::Kind::Object;
        }
        field.sensitive = sensitive || record.IsSensitive;
        // Where several keys are equal once lower-cased, the last one visited is the one Find
        // leads to.
        lowerToKey[LowerAscii(field.key)] = field.key;
        byKey[field.key] = std::move(field);
    }
    std::map<std::string, size_t> index;
    // Walking the sorted map gives fields their ascending key order, which readObject depends on.
    // Slot numbers are fixed here, and each element made with this layout uses them, so a layout
    // must not change afterwards.
    for (auto& [key, field] : byKey) {
        index[key] = layout->fields.size();
        layout->fields.push_back(std::move(field));
    }
    for (const auto& [lower, key] : lowerToKey) layout->byLowerKey.emplace(lower, index.at(key));
    versions.push_back(std::move(layout));
    return versions.back().get();
}

namespace {

Result<ExpandedResources> addElement(CompactList& list, const ElementLayout* layout, const ElementType& elementType,
                                     const Value& item, const NsPath& ns, Walk& walk) {
    // The index is the size before the push, so numbering continues: the first element added to a
    // list of 3 is reported as [3].
    const NsPath itemNs = ns.Element(list.size());
    // An unknown type is reported only once there is an element to build, so adding an empty list
    // of such a type succeeds.
    if (layout == nullptr) return fail(typeNotFound(itemNs.Text(), elementType.name));
    auto element = newObject(*layout, itemNs, walk.layouts);
    if (!element) return element.error();
    auto r = setObject(*element, item, itemNs, walk);
    // In Lenient mode a null item passes setObject untouched and is still pushed with its leaves
    // unset, so the items after it keep their index.
    if (r) list.push_back(std::move(*element));
    return r;
}

Result<ExpandedResources> growList(CompactList& list, const ElementType& elementType, const Value& value,
                                   const NsPath& ns, Walk& walk) {
    ValueList single;
    const ValueList* items = value.get_if<ValueList>();
    // Anything but a list counts as one element; if it is not an object either, setObject rejects
    // it.
    if (items == nullptr) {
        single.push_back(value);
        items = &single;
    }
    const size_t before = list.size();
    const ElementLayout* layout = walk.layouts.Get(elementType.name, elementType.sensitive);
    ExpandedResources stored;
    // Only for an empty list: reserving the exact size on each call would defeat the vector's own
    // growth and could move all elements every time one is added.
    if (before == 0) list.reserve(items->size());
    for (const auto& item : *items) {
        auto r = addElement(list, layout, elementType, item, ns, walk);
        if (!r) {
            // Drops what this call added. If a list of 3 is given two items and the second fails,
            // the first is removed again and 3 remain.
            list.resize(before);
            return r;
        }
        appendAll(stored, std::move(*r));
    }
    return stored;
}

// One element from its checked text, with the members in the order a parsed
// object holds them (sorted, the last of equal names kept); each member's value
// is parsed on its own, and only when its field exists.
Status addElementText(CompactList& list, const ElementLayout* layout, const ElementType& elementType,
                      std::string_view text, const NsPath& ns, Walk& walk) {
    const NsPath itemNs = ns.Element(list.size());
    if (layout == nullptr) return typeNotFound(itemNs.Text(), elementType.name);
    auto element = newObject(*layout, itemNs, walk.layouts);
    if (!element) return element.error();
    if (text.empty() || text.front() != '{') {
        // A null is skipped and any other value mismatches, as for a parsed element.
        auto value = ReadJsonValue(text);
        if (!value) return value.error();
        if (auto r = setObject(*element, *value, itemNs, walk); !r) return r.error();
        list.push_back(std::move(*element));
        return {};
    }
    std::vector<std::pair<std::string, std::string_view>> members;
    // The name is copied, while the value stays a view into `text`, so `text` must outlive this
    // call's use of `members`.
    ForEachCheckedMember(text, [&](std::string_view name, std::string_view value) {
        members.emplace_back(name, value);
        return true;
    });
    // Must be stable, so that equal names keep their order in the text. For members b=1, a=2, b=3
    // the sorted order is a=2, b=1, b=3; the loop skips b=1 because another b follows, and stores
    // 3.
    std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < members.size(); ++i) {
        if (i + 1 < members.size() && members[i + 1].first == members[i].first) continue;
        const size_t* slot = layout->Find(members[i].first);
        if (slot == nullptr) continue;  // lenient: not a field of the type
        auto value = ReadJsonValue(members[i].second);
        if (!value) return value.error();
        const ElementField& field = layout->fields[*slot];
        auto r = setField(element->slots[*slot], field, *value, itemNs.Field(field.name), walk);
        if (!r) return r.error();
    }
    list.push_back(std::move(*element));
    return {};
}

// The layouts of this store that take the place of another store's, by type and
// by the sensitivity the place here gives it.
using LayoutMap = std::map<std::pair<const ElementLayout*, bool>, const ElementLayout*>;

const ElementLayout* mapped(const LayoutMap& map, const CompactObject& object, bool sensitive) {
    // at() throws if the pair is absent, so mapLayouts must have accepted the same object with the
    // same sensitivity first.
    return map.at({object.layout, sensitive});
}

// Whether every layout under `object`, held here where `sensitive` says, has one
// here declared with the same fields.
bool mapLayouts(const CompactObject& object, bool sensitive, LayoutMap& map, ElementLayouts& layouts) {
    // The sensitivity is part of the key because one foreign layout may be held in both a
    // sensitive and a plain place here, which need different layouts. On a mismatch the null entry
    // stays, so a map from a failed run must not be used.
    auto [it, fresh] = map.try_emplace({object.layout, sensitive}, nullptr);
    if (fresh) {
        const ElementLayout* own = layouts.Get(object.layout->type, sensitive);
        if (own == nullptr || own->definition != object.layout->definition) return false;
        it->second = own;
    }
    const ElementLayout& own = *it->second;
    // Nested objects are visited even when this layout was already mapped, because elements of one
    // list can have been made with different versions of a type. Equal definitions give equal
    // field order, so slot i means the same field in both layouts.
    for (size_t i = 0; i < object.slots.size(); ++i) {
        if (own.fields[i].kind == ElementField::Kind::Leaf) continue;
        for (const auto& nested : object.slots[i].objects)
            if (!mapLayouts(nested, own.fields[i].sensitive, map, layouts)) return false;
    }
    return true;
}

// Moves `object` onto this store's layouts, doing to its leaves what setField in
// Append mode does to their values read back: scalars stay as they are (they were
// converted to the same type), texts of a list are trimmed; and reports them in
// the order setObject would.
void adoptObject(CompactObject& object, bool sensitive, const NsPath& ns, const LayoutMap& map, Walk& walk,
                 ExpandedResources& reports) {
    // The lookup needs the old layout pointer, so each object is mapped just once; a second pass
    // would look for a layout of this store in the map.
    object.layout = mapped(map, object, sensitive);
    const ElementLayout& layout = *object.layout;
    for (size_t i = 0; i < layout.fields.size(); ++i) {
        const ElementField& field = layout.fields[i];
        Slot& slot = object.slots[i];
        const NsPath fieldNs = ns.Field(field.name);
        switch (field.kind) {
            case ElementField::Kind::Leaf: {
                // An unset leaf was never written, so it gives no report, just as a member missing
                // from a value gives none.
                if (slot.value.is_null()) break;
                if (auto* texts = slot.value.get_if<std::vector<std::string>>()) {
                    for (auto& text : *texts) text = std::string(TrimSpace(text));
                }
                appendAll(reports, leafReport(walk, field, fieldNs, slot.value));
                break;
            }
            case ElementField::Kind::Object:
                adoptObject(slot.objects.front(), field.sensitive, fieldNs, map, walk, reports);
                break;
            case ElementField::Kind::ObjectList:
                for (size_t k = 0; k < slot.objects.size(); ++k)
                    adoptObject(slot.objects[k], field.sensitive, fieldNs.Element(k), map, walk, reports);
                break;
        }
    }
}

}  // namespace

std::optional<ExpandedResources> AdoptElements(CompactList& list, const ElementType& elementType, MovedElements& moved,
                                               const std::string& ns, Reports reports, ElementLayouts& layouts) {
    if (moved.elementType != elementType.name) return std::nullopt;
    LayoutMap map;
    // A full pass over all elements before any is changed; this is what lets a refusal leave
    // `moved` untouched.
    for (const auto& element : moved.elements)
        if (!mapLayouts(element, elementType.sensitive, map, layouts)) return std::nullopt;
    // Append and not Lenient, since leafReport gives nothing in Lenient mode whatever `reports`
    // asks for.
    Walk walk{layouts, SetMode::Append, reports};
    const NsPath path{.list = &ns, .field = {}};
    ExpandedResources reported;
    list.reserve(list.size() + moved.elements.size());
    for (auto& element : moved.elements) {
        // Must come before the push: list.size() is then the index the element will get, and
        // continues after the elements already there.
        adoptObject(element, elementType.sensitive, path.Element(list.size()), map, walk, reported);
        list.push_back(std::move(element));
    }
    moved.elements.clear();
    return reported;
}

Status GrowListFromText(CompactList& list, const ElementType& elementType, std::string_view array,
                        const std::string& ns, ElementLayouts& layouts, bool* sawMaskText) {
    Walk walk{layouts, SetMode::Lenient, Reports::None, sawMaskText};
    const NsPath path{.list = &ns, .field = {}};
    const ElementLayout* layout = layouts.Get(elementType.name, elementType.sensitive);
    Status status;
    ForEachCheckedElement(array, [&](std::string_view element) {
        status = addElementText(list, layout, elementType, element, path, walk);
        // Returning false ends the walk at the first element that fails. Its error is kept in
        // `status`, and the elements before it are already in `list`; an array without elements
        // leaves the initial success.
        return static_cast<bool>(status);
    });
    return status;
}

Result<ExpandedResources> GrowList(CompactList& list, const ElementType& elementType, const Value& value,
                                   const std::string& ns, SetMode mode, Reports reports, ElementLayouts& layouts) {
    // Elements are added to `list` in every mode, so even Set does not clear it. The mode governs
    // how the members inside the new elements are written.
    Walk walk{layouts, mode, reports};
    return growList(list, elementType, value, NsPath{.list = &ns, .field = {}}, walk);
}

Result<ExpandedResources> AppendElement(CompactList& list, const ElementType& elementType, const Value& item,
                                        const std::string& ns, Reports reports, ElementLayouts& layouts) {
    // Set makes the write strict, so nulls and unknown members fail. Going straight to addElement
    // skips the unpacking in growList, so a list given as `item` is a type mismatch.
    Walk walk{layouts, SetMode::Set, reports};
    return addElement(list, layouts.Get(elementType.name, elementType.sensitive), elementType, item,
                      NsPath{.list = &ns, .field = {}}, walk);
}

Status AppendToList(Value& list, const std::string& type, const Value& value, const std::string& ns) {
    const auto wrong = [&] { return fail(Sprintf("appending wrong type %s to '%s' %s", KindName(value), ns, type)); };
    if (!IsArrayType(type)) return wrong();
    // In place: appending one item at a time to a long list must not copy it.
    if (!list.is_null()) return appendFitting(list, value) ? Status{} : wrong();
    // The first append builds the list apart, so a value that does not fit leaves `list` null, not
    // set to an empty list.
    Value fresh = newListType(type);
    if (!appendFitting(fresh, value)) return wrong();
    list = std::move(fresh);
    return {};
}

Value ReadList(const CompactList& list, bool masked) {
    ValueList out;
    out.reserve(list.size());
    // Each element gives one entry, an empty object if it shows nothing, so positions in the
    // result match those in the list.
    for (const auto& element : list) out.push_back(readObject(element, masked));
    return Value(std::move(out));
}

Value TakeList(CompactList& list) {
    ValueList out;
    out.reserve(list.size());
    for (auto& element : list) {
        out.push_back(readObject(element, false));
        // Frees this element's slots right after they were copied out, which keeps the peak near
        // one full copy plus one element.
        element = CompactObject();
    }
    list = CompactList();
    return Value(std::move(out));
}

void WriteList(JsonWriter& w, const CompactList& list, bool masked) {
    w.BeginArray();
    for (const auto& element : list) writeObject(w, element, masked);
    w.EndArray();
}

Result<Value> ReadListPath(const CompactList& list, std::string_view rest, const std::string& ns, bool masked) {
    auto [first, remainder] = NextKey(rest);
    // Elements can be addressed only all at once: for a path "*.port" a list of 3 gives 3 values
    // in order, and a first key that is no wildcard is not found.
    if (!IsWildcardKey(first)) return fail(Errorf(ErrResourceNotFound(), childNs(ns, rest)));
    ValueList out;
    for (size_t i = 0; i < list.size(); ++i) {
        auto v = objectPath(list[i], remainder, elementNs(ns, i), masked);
        // An error from one element ends the read, an unset leaf included, so the result never has
        // fewer entries than the list. A wildcard in objectPath above then passes over this whole
        // list field if the error was for an unset leaf.
        if (!v) return v;
        out.push_back(std::move(*v));
    }
    return Value(std::move(out));
}

}  // namespace ostrel
