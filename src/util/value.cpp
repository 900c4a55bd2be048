/*
 * Turns a Value into text. ToDisplay starts an empty string and appendDisplay adds to it,
 * branching on the held type and calling itself, directly or through appendList, for nested
 * values. Numbers with a fraction take another path: std::to_chars gives the shortest digits in
 * scientific form, and layoutShortest moves the point or rewrites the exponent. The plain variants
 * share that path and differ only in a flag.
 */
#include "util/value.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace ostrel {

const char* KindName(const Value& v) {
    static constexpr const char* kNames[] = {"<nil>",    "int",       "uint64",         "float64",
                                             "bool",     "string",    "[]int",          "[]bool",
                                             "[]string", "[]float32", "[]interface {}", "map[string]interface {}"};
    // Indexed by the variant's alternative number, so the table must keep the order of the types
    // in Value::Variant; an alternative added there needs a name at the same place here.
    return kNames[v.v.index()];
}

namespace {

// Lays out shortest digits as the default float form does: %e style below 1e-4
// or from 1e21 up (unless `plain`), plain otherwise.
std::string layoutShortest(const char* sci, size_t n, bool plain) {
    // `sci` is std::to_chars scientific output, e.g. "-1.2345e+05".
    std::string s(sci, n);
    // Infinities and NaN carry no exponent, so they must leave before the split at 'e'.
    if (s == "inf") return "+Inf";
    if (s == "-inf") return "-Inf";
    if (s == "nan" || s == "-nan") return "NaN";
    bool neg = false;
    if (!s.empty() && s[0] == '-') {
        neg = true;
        s.erase(0, 1);
    }
    auto epos = s.find('e');
    std::string mant = s.substr(0, epos);
    // "1.2345e+05" splits into digits "12345" and exponent 5, which places the point after the
    // first digit.
    int exp = std::atoi(s.c_str() + epos + 1);
    std::string digits;
    for (char c : mant)
        if (c != '.') digits += c;
    std::string out;
    if (!plain && (exp < -4 || exp >= 21)) {
        out = digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        char buf[16];
        // At least two exponent digits: -5 gives e-05, 21 gives e+21.
        std::snprintf(buf, sizeof buf, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
        out += buf;
    } else if (exp < 0) {
        // 1.5e-03 has digits "15" and gets two zeros after the point: 0.0015.
        out = "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
    } else {
        // Count of digits before the point. 1.2345e+05 needs six, so "12345" is padded to 123450;
        // 1.2345e+02 needs three and becomes 123.45.
        size_t intlen = static_cast<size_t>(exp) + 1;
        if (digits.size() <= intlen) {
            out = digits + std::string(intlen - digits.size(), '0');
        } else {
            out = digits.substr(0, intlen) + "." + digits.substr(intlen);
        }
    }
    return neg ? "-" + out : out;
}

// Declared ahead because appendList and appendDisplay call each other.
void appendDisplay(std::string& out, const Value& v);

template <typename T>
void appendList(std::string& out, const std::vector<T>& xs) {
    out += '[';
    bool first = true;
    for (const auto& x : xs) {
        if (!first) out += ' ';
        first = false;
        // Each element is wrapped in a temporary Value, so nested lists and objects are copied on
        // the way down.
        appendDisplay(out, Value(x));
    }
    out += ']';
}

void appendDisplay(std::string& out, const Value& v) {
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                out += "<nil>";
            } else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t>) {
                out += std::to_string(x);
            } else if constexpr (std::is_same_v<T, double>) {
                out += FormatDouble(x);
            } else if constexpr (std::is_same_v<T, bool>) {
                out += x ? "true" : "false";
            } else if constexpr (std::is_same_v<T, std::string>) {
                out += x;
            } else if constexpr (std::is_same_v<T, std::vector<bool>>) {
                out += '[';
                for (size_t i = 0; i < x.size(); ++i) {
                    if (i) out += ' ';
                    out += x[i] ? "true" : "false";
                }
                out += ']';
            } else if constexpr (std::is_same_v<T, std::vector<float>>) {
                // Formatted here in single precision: through appendList the element would widen
                // to a double, and 0.1f would print as 0.10000000149011612.
                out += '[';
                for (size_t i = 0; i < x.size(); ++i) {
                    if (i) out += ' ';
                    out += FormatFloat32(x[i]);
                }
                out += ']';
            } else if constexpr (std::is_same_v<T, ValueMap>) {
                out += "map[";
                bool first = true;
                for (const auto& [k, e] : x) {
                    if (!first) out += ' ';
                    first = false;
                    // Keys and texts are written without quotes or escapes, so the output can't be
                    // parsed back reliably; {"a": 1, "b": [2, 3]} gives map[a:1 b:[2 3]].
                    out += k;
                    out += ':';
                    appendDisplay(out, e);
                }
                out += ']';
            } else {
                appendList(out, x);
            }
        },
        v.v);
}

}  // namespace

namespace {

template <typename F>
std::string shortest(F f, bool plain) {
    // Ample room: the longest shortest form of a double, such as -1.7976931348623157e+308, takes
    // 24 characters.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
    return layoutShortest(buf, static_cast<size_t>(r.ptr - buf), plain);
}

}  // namespace

std::string FormatDouble(double d) { return shortest(d, false); }
// Stays a float up to std::to_chars, which picks the fewest digits that tell it from other floats.
std::string FormatFloat32(float f) { return shortest(f, false); }
std::string FormatPlainDouble(double d) { return shortest(d, true); }
std::string FormatPlainFloat32(float f) { return shortest(f, true); }

std::string ToDisplay(const Value& v) {
    std::string out;
    appendDisplay(out, v);
    return out;
}

}  // namespace ostrel
