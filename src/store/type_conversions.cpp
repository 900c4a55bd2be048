/*
 * Turns a stored or parsed value into the kind that a declared type name asks for. Convert picks a
 * helper by the kind the value holds, and the helper then decides by the type name whether the
 * change is allowed. Lists that are already typed go only to their own type, while mixed lists are
 * read again element by element. ParseSliceValues is the step before this for comma-separated
 * text: for the four simple list types it yields a mixed list, which Convert can then narrow.
 * Failures come back as errors, and no state is kept between calls.
 */
#include "store/type_conversions.hpp"

#include <cmath>
#include <string>

#include "store/number_text.hpp"
#include "util/json_value.hpp"
#include "util/json_writer.hpp"
#include "util/message.hpp"
#include "util/text.hpp"

namespace ostrel {

namespace {

Error cannotConvert(std::string_view type) { return Error(Sprintf("Cannot convert to type %s", type)); }

// The JSON kind a reader would see for one element of a mixed list.
const char* jsonKind(const Value& v) {
    // Callers deal with null first; here it would fall through to "array", as the typed lists do.
    if (v.holds<std::string>()) return "string";
    if (v.holds<bool>()) return "bool";
    if (v.holds<int64_t>() || v.holds<uint64_t>() || v.holds<double>()) return "number";
    if (v.holds<ValueMap>()) return "object";
    return "array";
}

// `what` read back as one element of a typed list failed: `as` names the element ("an int").
Error unreadable(std::string_view what, std::string_view as) {
    return Error(Sprintf("json: cannot read %s as %s", what, as));
}

// Signed integers pass unchanged and unsigned ones are refused. A double is judged by its written
// form, so 2.5 is refused rather than cut to 2.
Result<int64_t> elementInt(const Value& v) {
    if (const auto* i = v.get_if<int64_t>()) return *i;
    if (const auto* u = v.get_if<uint64_t>()) return fail(unreadable("number " + std::to_string(*u), "an int"));
    const auto* d = v.get_if<double>();
    if (d == nullptr) return fail(unreadable(jsonKind(v), "an int"));
    // JSON has no spelling for NaN or infinity, so this has to come before the number is written
    // as text.
    if (!std::isfinite(*d)) return fail(Sprintf("json: unsupported value: %v", *d));
    // The number as written: only an integer literal within int64 reads back.
    const std::string text = JsonDouble(*d);
    auto parsed = ParseIntText(text);
    if (!parsed) return fail(unreadable("number " + text, "an int"));
    return *parsed;
}

// Accepts unsigned integers too, unlike elementInt. The three number kinds are brought to text
// first so that one parser decides for them all.
Result<float> elementFloat(const Value& v) {
    std::string text;
    if (const auto* i = v.get_if<int64_t>()) {
        text = std::to_string(*i);
    } else if (const auto* u = v.get_if<uint64_t>()) {
        text = std::to_string(*u);
    } else if (const auto* d = v.get_if<double>()) {
        if (!std::isfinite(*d)) return fail(Sprintf("json: unsupported value: %v", *d));
        text = JsonDouble(*d);
    } else {
        return fail(unreadable(jsonKind(v), "a float"));
    }
    auto parsed = ParseFloatText(text, true);
    if (!parsed) return fail(unreadable("number " + text, "a float"));
    // List elements are narrowed to single precision, whereas a lone "float" value stays a double
    // in fromDouble.
    return static_cast<float>(*parsed);
}

// A mixed list read again as a list of the target's element kind; null elements
// give the zero value.
Result<Value> toSliceOfType(const ValueList& list, std::string_view type) {
    // The first element that does not fit fails the whole list. For "[]int", the elements 1, null,
    // 3 give 1, 0, 3.
    if (type == "[]int") {
        std::vector<int64_t> out;
        out.reserve(list.size());
        for (const auto& e : list) {
            if (e.is_null()) {
                out.push_back(0);
                continue;
            }
            auto i = elementInt(e);
            if (!i) return i.error();
            out.push_back(*i);
        }
        return Value(std::move(out));
    }
    if (type == "[]bool") {
        std::vector<bool> out;
        out.reserve(list.size());
        for (const auto& e : list) {
            if (!e.is_null() && !e.holds<bool>()) return fail(unreadable(jsonKind(e), "a bool"));
            // The null test comes first so that `as<bool>` is reached only for an element that
            // holds a boolean.
            out.push_back(!e.is_null() && e.as<bool>());
        }
        return Value(std::move(out));
    }
    if (type == "[]float") {
        std::vector<float> out;
        out.reserve(list.size());
        for (const auto& e : list) {
            if (e.is_null()) {
                out.push_back(0);
                continue;
            }
            auto f = elementFloat(e);
            if (!f) return f.error();
            out.push_back(*f);
        }
        return Value(std::move(out));
    }
    // Any type name not matched above ends up here as a list of strings, so callers must check the
    // name beforehand.
    std::vector<std::string> out;
    out.reserve(list.size());
    for (const auto& e : list) {
        if (!e.is_null() && !e.holds<std::string>()) return fail(unreadable(jsonKind(e), "a string"));
        out.push_back(e.is_null() ? std::string() : e.as<std::string>());
    }
    return Value(std::move(out));
}

Result<Value> fromInt(int64_t i, std::string_view type) {
    if (type == "int") return Value(i);
    if (type == "bool") return Value(i != 0);
    if (type == "string") return Value(std::to_string(i));
    // Above 2^53 not every integer has its own double: 9007199254740993 becomes 9007199254740992.
    if (type == "float") return Value(static_cast<double>(i));
    return fail(cannotConvert(type));
}

// Above the int64 range: no int holds it; every other kind an int converts to does.
Result<Value> fromUint(uint64_t u, std::string_view type) {
    if (type == "bool") return Value(u != 0);
    if (type == "string") return Value(std::to_string(u));
    if (type == "float") return Value(static_cast<double>(u));
    return fail(cannotConvert(type));
}

Result<Value> fromBool(bool b, std::string_view type) {
    // A boolean is no number: an "int" given one is a mistake to report.
    if (type == "bool") return Value(b);
    if (type == "string") return Value(b ? "true" : "false");
    return fail(cannotConvert(type));
}

Result<Value> fromString(const std::string& s, std::string_view type) {
    if (type == "int") {
        auto i = ParseIntText(s);
        if (!i) return i.error();
        return Value(*i);
    }
    if (type == "bool") {
        auto b = ParseBoolText(s);
        if (!b) return b.error();
        return Value(*b);
    }
    if (type == "string") return Value(s);
    if (type == "float") {
        auto f = ParseFloatText(s, true);
        if (!f) return f.error();
        return Value(*f);
    }
    // The text is read as a JSON list, so ["a","b"] gives two elements while a,b is an error;
    // splitting at commas belongs to ParseSliceValues. The other list types are not accepted from
    // a text here.
    if (type == "[]string") {
        auto parsed = ParseJsonValue(s);
        if (!parsed) return parsed.error();
        // A JSON null as the whole text means an empty list, whereas a null inside a list becomes
        // an empty string.
        if (parsed->is_null()) return Value(std::vector<std::string>{});
        const auto* list = parsed->get_if<ValueList>();
        if (list == nullptr) return fail(unreadable(jsonKind(*parsed), "a []string"));
        return toSliceOfType(*list, "[]string");
    }
    return fail(cannotConvert(type));
}

// Unlike fromInt, this gives neither "bool" nor "string": the integer 1 converts to "1", the
// double 1.0 is an error.
Result<Value> fromDouble(double d, std::string_view type) {
    // NaN fails the first comparison because it never equals itself, and infinity fails the range.
    // The upper bound is exclusive because 2^63 is a double but lies one above the largest int64,
    // and casting it would be undefined.
    if (type == "int") {
        // Only whole numbers within the int64 range are integers: cutting off a
        // fraction would store another number than the one given.
        if (d != std::trunc(d) || !(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) {
            return fail(Sprintf("the number %v is not a value of type int", d));
        }
        return Value(static_cast<int64_t>(d));
    }
    if (type == "float") return Value(d);
    return fail(cannotConvert(type));
}

// `own` has to be the type name that belongs to List; nothing here checks that the two agree.
template <typename List>
Result<Value> sameList(const List& list, std::string_view type, std::string_view own) {
    if (type == own) return Value(list);
    return fail(cannotConvert(type));
}

}  // namespace

// A value already of the requested kind still goes through its helper, so the result is a new
// value and may differ, as the trimming of string lists shows.
Result<Value> Convert(const Value& value, std::string_view type) {
    if (const auto* i = value.get_if<int64_t>()) return fromInt(*i, type);
    if (const auto* u = value.get_if<uint64_t>()) return fromUint(*u, type);
    if (const auto* b = value.get_if<bool>()) return fromBool(*b, type);
    if (const auto* s = value.get_if<std::string>()) return fromString(*s, type);
    if (const auto* d = value.get_if<double>()) return fromDouble(*d, type);
    if (const auto* l = value.get_if<std::vector<int64_t>>()) return sameList(*l, type, "[]int");
    if (const auto* l = value.get_if<std::vector<bool>>()) return sameList(*l, type, "[]bool");
    if (const auto* l = value.get_if<std::vector<float>>()) return sameList(*l, type, "[]float");
    if (const auto* l = value.get_if<std::vector<std::string>>()) {
        if (type != "[]string") return fail(Sprintf("Cannot convert StringSlice to type %s", type));
        std::vector<std::string> trimmed;
        trimmed.reserve(l->size());
        // Only typed string lists are trimmed: " a" becomes "a" here, but keeps its space as a
        // lone string or inside a mixed list.
        for (const auto& s : *l) trimmed.emplace_back(TrimSpace(s));
        return Value(std::move(trimmed));
    }
    if (const auto* l = value.get_if<ValueList>()) {
        // This check is what keeps toSliceOfType from treating an unknown type name as "[]string".
        if (type == "[]int" || type == "[]bool" || type == "[]float" || type == "[]string") {
            return toSliceOfType(*l, type);
        }
        return fail(cannotConvert(type));
    }
    // Objects (and null) have no converter; an object's type has no short name.
    return fail("No type converts available for ");
}

Result<Value> ParseSliceValues(std::string_view type, std::string_view key, std::string_view text) {
    // For other types, lists of custom objects among them, the text is handed back whole and is
    // not an error.
    if (type != "[]int" && type != "[]bool" && type != "[]float" && type != "[]string") {
        return Value(std::string(text));
    }
    ValueList out;
    size_t start = 0;
    // The body runs at least once, and a comma at the end leaves one more empty item: for
    // "[]string", an empty text gives one empty string and "a," gives "a" and "". `start` can
    // equal the length then, which substr still accepts.
    while (true) {
        const size_t comma = text.find(',', start);
        const std::string_view item = text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
        if (type == "[]string") {
            // Only string items are trimmed here; the other kinds reach their parser exactly as
            // cut, so "1, 2" passes " 2" with its space.
            out.emplace_back(std::string(TrimSpace(item)));
        } else if (type == "[]int") {
            auto i = ParseIntText(item);
            if (!i) return fail(Sprintf("%s is not a []int .Error %v", key, i.error().text()));
            out.emplace_back(*i);
        } else if (type == "[]bool") {
            auto b = ParseBoolText(item);
            if (!b) return fail(Sprintf("%s is not a []bool .Error %v", key, b.error().text()));
            out.emplace_back(*b);
        } else {
            auto d = ParseFloatText(item, false);
            if (!d) return fail(Sprintf("%s is not a []float .Error %v", key, d.error().text()));
            // Kept as a double in the mixed list; the narrowing to single precision happens when
            // Convert makes it a "[]float".
            out.emplace_back(*d);
        }
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return Value(std::move(out));
}

}  // namespace ostrel
