#include "util/json_record.hpp"

#include "util/json_reader.hpp"
#include "util/json_value.hpp"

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

}  // namespace

Error WrongJsonKind(const OrderedJson& found, std::string_view what, std::string_view want) {
    return Error("json: " + std::string(what) + " is " + jsonKind(found) + ", not " + std::string(want));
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
    bool tooDeep = false;
    OrderedJson::parser_callback_t limit = [&tooDeep](int depth, OrderedJson::parse_event_t, OrderedJson&) {
        if (depth >= kJsonMaxDepth) tooDeep = true;  // depth counts from 0
        return !tooDeep;
    };
    try {
        OrderedJson j = OrderedJson::parse(text, limit);
        if (tooDeep) return fail("json: exceeded max depth");
        return j;
    } catch (const std::exception& e) {
        if (tooDeep) return fail("json: exceeded max depth");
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

}  // namespace ostrel
