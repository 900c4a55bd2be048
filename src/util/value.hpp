// The dynamic value the resource store holds: null, numbers, booleans, text,
// typed lists, mixed lists and objects. An integer above the int64 range that
// fits 64 unsigned bits is a uint64_t; every other integer is an int64_t.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace ostrel {

struct Value;
using ValueList = std::vector<Value>;
using ValueMap = std::map<std::string, Value>;  // sorted by byte order of the keys

struct Value {
    using Variant = std::variant<std::monostate, int64_t, uint64_t, double, bool, std::string, std::vector<int64_t>,
                                 std::vector<bool>, std::vector<std::string>, std::vector<float>, ValueList, ValueMap>;
    Variant v;

    Value() = default;
    Value(std::nullptr_t) {}
    Value(int64_t x) : v(x) {}
    Value(int x) : v(int64_t{x}) {}
    // Explicit: a size or count is no value to store by chance.
    explicit Value(uint64_t x) : v(x) {}
    Value(double x) : v(x) {}
    Value(bool x) : v(x) {}
    Value(std::string x) : v(std::move(x)) {}
    Value(const char* x) : v(std::string(x)) {}
    Value(std::vector<int64_t> x) : v(std::move(x)) {}
    Value(std::vector<bool> x) : v(std::move(x)) {}
    Value(std::vector<std::string> x) : v(std::move(x)) {}
    Value(std::vector<float> x) : v(std::move(x)) {}
    Value(ValueList x) : v(std::move(x)) {}
    Value(ValueMap x) : v(std::move(x)) {}

    bool is_null() const { return std::holds_alternative<std::monostate>(v); }
    template <typename T>
    bool holds() const {
        return std::holds_alternative<T>(v);
    }
    template <typename T>
    const T& as() const {
        return std::get<T>(v);
    }
    template <typename T>
    T& as() {
        return std::get<T>(v);
    }
    template <typename T>
    const T* get_if() const {
        return std::get_if<T>(&v);
    }
    template <typename T>
    T* get_if() {
        return std::get_if<T>(&v);
    }

    friend bool operator==(const Value& a, const Value& b) { return a.v == b.v; }
};

// The kind names that messages print: "int", "uint64", "float64", "bool", "string", "[]int",
// "[]bool", "[]string", "[]float32", "[]interface {}", "map[string]interface {}",
// and "<nil>" for null.
const char* KindName(const Value& v);

// The default text form (%v): [a b c] lists, map[k:v] objects, <nil> for null.
std::string ToDisplay(const Value& v);

// Shortest text of a double in the default form: exponent only below 1e-4 or
// from 1e21 up, written like 1e-05 and 1e+21.
std::string FormatDouble(double d);
// The same for a single-precision number.
std::string FormatFloat32(float f);
// Shortest digits without an exponent: 1e20 is "100000000000000000000",
// 12345678901234567890.0 is "12345678901234567000".
std::string FormatPlainDouble(double d);
std::string FormatPlainFloat32(float f);

}  // namespace ostrel
