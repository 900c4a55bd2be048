#include "util/json_record.hpp"

#include <deque>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json_reader.hpp"
#include "util/json_value.hpp"
#include "util/member_positions.hpp"

namespace ostrel {

bool MemberNameIs(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

namespace {

// The JSON kind of a value with its article.
const char* jsonKind(const OrderedJson& j) {
    switch (j.type()) {
        case OrderedJson::value_t::object: return "an object";
        case OrderedJson::value_t::array: return "an array";
        case OrderedJson::value_t::string: return "a string";
        case OrderedJson::value_t::boolean: return "a boolean";
        case OrderedJson::value_t::null: return "null";
        default: return "a number";
    }
}

using BuilderMembers = std::vector<std::pair<std::string, OrderedJson>>;

struct BuilderMemberName {
    std::string_view operator()(const BuilderMembers::value_type& member) const { return member.first; }
};

// Builds the document as nlohmann's own parser does (of equal member names the
// first position and the last value are kept), in linear time: that parser
// searches all members of an object for every new name, and copies every member
// each time the object grows (its names are const), which made reading a large
// object take quadratic time. Here an object's members are gathered in a vector
// of their own, found through an index once there are many, and moved into the
// object when it ends.
class OrderedBuilder final : public nlohmann::json_sax<OrderedJson> {
public:
    bool null() override { return put(nullptr); }
    bool boolean(bool value) override { return put(value); }
    bool number_integer(number_integer_t value) override { return put(value); }
    bool number_unsigned(number_unsigned_t value) override { return put(value); }
    bool number_float(number_float_t value, const string_t& /*text*/) override { return put(value); }
    bool string(string_t& value) override { return put(std::move(value)); }
    bool binary(binary_t& value) override { return put(std::move(value)); }
    bool start_object(std::size_t /*elements*/) override { return open(OrderedJson::object()); }
    bool start_array(std::size_t /*elements*/) override { return open(OrderedJson::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& name) override {
        if (!withinDepth()) return false;
        Frame& frame = open_.back();
        if (std::optional<size_t> at = frame.positions.Find(name)) {
            member_ = &frame.members[*at].second;
            return true;
        }
        frame.members.emplace_back(std::move(name), nullptr);
        frame.positions.AddLast();
        member_ = &frame.members.back().second;
        return true;
    }

    bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                     const nlohmann::detail::exception& error) override {
        error_ = error.what();
        return false;
    }

    bool TooDeep() const { return tooDeep_; }
    const std::string& Error() const { return error_; }
    OrderedJson Take() { return std::move(root_); }

private:
    struct Frame {
        explicit Frame(OrderedJson* at) : value(at) {}
        Frame(const Frame&) = delete;
        Frame& operator=(const Frame&) = delete;

        OrderedJson* value;
        BuilderMembers members;  // an object's, until it ends
        MemberPositions<BuilderMembers, BuilderMemberName> positions{members};
    };

    // The depth rule of the reading this replaces: nothing may start at the
    // nesting limit, not even a scalar.
    bool withinDepth() {
        if (open_.size() >= static_cast<size_t>(kJsonMaxDepth)) tooDeep_ = true;
        return !tooDeep_;
    }

    // Where the next value goes: the root, the end of the open array, or the
    // member the last name made.
    OrderedJson* slot() {
        if (open_.empty()) return &root_;
        OrderedJson* top = open_.back().value;
        if (top->is_array()) {
            auto& elements = top->get_ref<OrderedJson::array_t&>();
            elements.emplace_back();
            return &elements.back();
        }
        return member_;
    }

    template <typename V>
    bool put(V&& value) {
        if (!withinDepth()) return false;
        *slot() = OrderedJson(std::forward<V>(value));
        return true;
    }

    bool open(OrderedJson container) {
        if (!withinDepth()) return false;
        OrderedJson* at = slot();
        *at = std::move(container);
        open_.emplace_back(at);
        return true;
    }

    bool close() {
        Frame& frame = open_.back();
        if (frame.value->is_object()) {
            // The names are known to differ: appended without a search.
            auto& object = frame.value->get_ref<OrderedJson::object_t&>();
            object.reserve(frame.members.size());
            for (auto& [name, value] : frame.members) object.Container::emplace_back(std::move(name), std::move(value));
        }
        open_.pop_back();
        return true;
    }

    OrderedJson root_;
    // A deque: a frame never moves while its positions point at its members.
    std::deque<Frame> open_;
    OrderedJson* member_ = nullptr;
    bool tooDeep_ = false;
    std::string error_;
};

// The kind of a checked value text, told by its first byte.
const char* jsonTextKind(std::string_view checked) {
    switch (checked.empty() ? '\0' : checked.front()) {
        case '{': return "an object";
        case '[': return "an array";
        case '"': return "a string";
        case 't':
        case 'f': return "a boolean";
        case 'n': return "null";
        default: return "a number";
    }
}

Error wrongKind(std::string_view what, const char* kind, std::string_view want) {
    return Error("json: " + std::string(what) + " is " + kind + ", not " + std::string(want));
}

}  // namespace

Error WrongJsonKind(const OrderedJson& found, std::string_view what, std::string_view want) {
    return wrongKind(what, jsonKind(found), want);
}

Error WrongJsonTextKind(std::string_view checked, std::string_view what, std::string_view want) {
    return wrongKind(what, jsonTextKind(checked), want);
}

const OrderedJson* FindMember(const OrderedJson& object, std::string_view name) {
    if (!object.is_object()) return nullptr;
    const OrderedJson* found = nullptr;
    for (const auto& [k, v] : object.items()) {
        if (MemberNameIs(k, name)) found = &v;
    }
    return found;
}

Value JsonToValue(const OrderedJson& j) {
    switch (j.type()) {
        case OrderedJson::value_t::object: {
            ValueMap m;
            for (const auto& [k, v] : j.items()) m.insert_or_assign(k, JsonToValue(v));
            return Value(std::move(m));
        }
        case OrderedJson::value_t::array: {
            ValueList l;
            l.reserve(j.size());
            for (const auto& v : j) l.push_back(JsonToValue(v));
            return Value(std::move(l));
        }
        case OrderedJson::value_t::string: return Value(j.get<std::string>());
        case OrderedJson::value_t::boolean: return Value(j.get<bool>());
        // The text was checked first: every integer in it fits int64 or, above
        // it, uint64, and stays exact.
        case OrderedJson::value_t::number_integer: return Value(j.get<int64_t>());
        case OrderedJson::value_t::number_unsigned: {
            const auto u = j.get<uint64_t>();
            return u <= static_cast<uint64_t>(INT64_MAX) ? Value(static_cast<int64_t>(u)) : Value(u);
        }
        case OrderedJson::value_t::number_float: return Value(j.get<double>());
        default: return Value();
    }
}

Result<OrderedJson> ParseOrderedJson(std::string_view text) {
    // Syntax errors, numbers out of range and invalid UTF-8 in this program's
    // words, with line and column: the records follow the rules of every other
    // reading.
    if (auto ok = CheckJsonText(text); !ok) return ok.error();
    OrderedBuilder builder;
    try {
        // The JSON parser itself: sax_parse() would bring in the readers of the
        // binary formats, which this program never reads.
        using Input = decltype(nlohmann::detail::input_adapter(text));
        nlohmann::detail::parser<OrderedJson, Input> parser(nlohmann::detail::input_adapter(text), nullptr, true,
                                                            false);
        const bool parsed = parser.sax_parse(&builder, true);
        if (builder.TooDeep()) return fail("json: exceeded max depth");
        if (!parsed) return fail(builder.Error());
        return builder.Take();
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

Result<std::string> JsonString(const OrderedJson& j, std::string_view what) {
    if (j.is_null()) return std::string();
    if (!j.is_string()) return fail(WrongJsonKind(j, what, "a string"));
    return j.get<std::string>();
}

Result<bool> JsonBool(const OrderedJson& j, std::string_view what) {
    if (j.is_null()) return false;
    if (!j.is_boolean()) return fail(WrongJsonKind(j, what, "a boolean"));
    return j.get<bool>();
}

Result<std::string> CheckedJsonString(std::string_view checked, std::string_view what) {
    if (checked == "null") return std::string();
    if (!checked.starts_with('"')) return fail(WrongJsonTextKind(checked, what, "a string"));
    return ReadCheckedString(checked);
}

Result<bool> CheckedJsonBool(std::string_view checked, std::string_view what) {
    if (checked == "null") return false;
    if (checked != "true" && checked != "false") return fail(WrongJsonTextKind(checked, what, "a boolean"));
    return checked == "true";
}

}  // namespace ostrel
