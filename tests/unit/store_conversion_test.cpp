/*
 * Table-driven tests for turning a Value into a named type with Convert, and for splitting
 * comma-separated text into a list with ParseSliceValues. Each Convert row goes through check,
 * which compares value, kind and error text. The tables fix where a conversion is strict: numbers
 * are refused when they do not fit, not rounded or cut off. ParseSliceValues leaves floats in
 * double precision, and a following Convert narrows them.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "store/type_conversions.hpp"

namespace ostrel {
namespace {

// One conversion. The error pointer has three meanings, so a null pointer and an empty text must
// not be mixed up.
struct Row {
    Value in;
    const char* type;
    Value want;         // ignored when `error` is set
    const char* error;  // nullptr: must succeed; "" : must fail, any text
};

// An ASSERT that fails here returns from this function only, so the remaining rows of the table
// still run. The label names the input, its kind and the target type, because every failure is
// reported from the same lines.
void check(const Row& r) {
    auto got = Convert(r.in, r.type);
    const std::string label = ToDisplay(r.in) + " (" + KindName(r.in) + ") -> " + r.type;
    if (r.error == nullptr) {
        ASSERT_TRUE(got.has_value()) << label << ": " << got.error().text();
        EXPECT_EQ(*got, r.want) << label << " gave " << ToDisplay(*got) << " " << KindName(*got);
        // The kind is checked separately from the value, so an int in place of a float cannot go
        // unnoticed.
        EXPECT_EQ(KindName(*got), std::string(KindName(r.want))) << label;
    } else {
        ASSERT_FALSE(got.has_value()) << label << " gave " << ToDisplay(*got);
        // Only a text that is not empty is compared; otherwise failing is enough.
        if (*r.error != 0) {
            EXPECT_EQ(got.error().text(), r.error) << label;
        }
    }
}

const char* kFails = "";

// Rows are grouped by the kind of the input. Signed integers end at 2^63 - 1, so
// 9223372036854775808, which is 2^63, has no int but still converts to string, float and bool. The
// largest unsigned value, 2^64 - 1, has no exact double and becomes 2^64. Doubles become ints only
// when whole and in range: 7.0 gives 7, 7.9 is refused, -2^63 fits and 2^63 does not.
TEST(Convert, ScalarConverters) {
    // Text becomes a float in single precision and is then widened, so "0.1" gives
    // 0.10000000149011612, while a double 0.1 stays as it is. For the same reason "1e40" is out of
    // range, since a single-precision float ends near 3.4e38. Hexadecimal floats need an exponent:
    // "0x1.8p1" is 1.5 * 2 = 3, and "0x1.8" fails. A single underscore between digits is accepted
    // for floats but not for ints.
    const Row rows[] = {
        // IntConverter
        {Value(int64_t{-5}), "int", Value(int64_t{-5}), nullptr},
        {Value(int64_t{2}), "bool", Value(true), nullptr},
        {Value(int64_t{0}), "bool", Value(false), nullptr},
        {Value(int64_t{-42}), "string", Value("-42"), nullptr},
        {Value(int64_t{3}), "float", Value(3.0), nullptr},
        {Value(int64_t{1}), "[]int", {}, "Cannot convert to type []int"},
        // Above int64: no int holds it, the other kinds take it as an int would go
        {Value(uint64_t{UINT64_MAX}), "int", {}, "Cannot convert to type int"},
        {Value(uint64_t{9223372036854775808U}), "int", {}, "Cannot convert to type int"},
        {Value(uint64_t{UINT64_MAX}), "string", Value("18446744073709551615"), nullptr},
        {Value(uint64_t{UINT64_MAX}), "float", Value(18446744073709551616.0), nullptr},
        {Value(uint64_t{9223372036854775808U}), "float", Value(9223372036854775808.0), nullptr},
        {Value(uint64_t{UINT64_MAX}), "bool", Value(true), nullptr},
        {Value(uint64_t{UINT64_MAX}), "[]int", {}, "Cannot convert to type []int"},
        // BoolConverter
        {Value(true), "int", {}, "Cannot convert to type int"},
        {Value(false), "int", {}, "Cannot convert to type int"},
        {Value(true), "string", Value("true"), nullptr},
        {Value(true), "bool", Value(true), nullptr},
        {Value(true), "float", {}, "Cannot convert to type float"},
        // StringConverter
        {Value("42"), "int", Value(int64_t{42}), nullptr},
        {Value("+7"), "int", Value(int64_t{7}), nullptr},
        {Value("-9223372036854775808"), "int", Value(INT64_MIN), nullptr},
        {Value(" 42"), "int", {}, "strconv.ParseInt: parsing \" 42\": invalid syntax"},
        {Value("4_2"), "int", {}, kFails},
        {Value("9223372036854775808"),
         "int",
         {},
         "strconv.ParseInt: parsing \"9223372036854775808\": value out of range"},
        {Value("True"), "bool", Value(true), nullptr},
        {Value("F"), "bool", Value(false), nullptr},
        {Value("yes"), "bool", {}, "strconv.ParseBool: parsing \"yes\": invalid syntax"},
        {Value("TrUe"), "bool", {}, kFails},
        {Value("1.5"), "float", Value(1.5), nullptr},
        {Value("0.1"), "float", Value(0.10000000149011612), nullptr},
        {Value("1_000.5"), "float", Value(1000.5), nullptr},
        {Value("0x1.8p1"), "float", Value(3.0), nullptr},
        {Value("-Infinity"), "float", Value(-INFINITY), nullptr},
        {Value("1e40"), "float", {}, "strconv.ParseFloat: parsing \"1e40\": value out of range"},
        {Value("1__0"), "float", {}, kFails},
        {Value("0x1.8"), "float", {}, kFails},
        {Value("abc"), "float", {}, "strconv.ParseFloat: parsing \"abc\": invalid syntax"},
        {Value("x"), "string", Value("x"), nullptr},
        {Value(R"(["a ", "b"])"), "[]string", Value(std::vector<std::string>{"a ", "b"}), nullptr},
        {Value("null"), "[]string", Value(std::vector<std::string>{}), nullptr},
        {Value("[1]"), "[]string", {}, kFails},
        {Value("a,b"), "[]string", {}, kFails},
        {Value("1"), "[]int", {}, "Cannot convert to type []int"},
        // Float64Converter
        {Value(7.0), "int", Value(int64_t{7}), nullptr},
        {Value(7.9), "int", {}, "the number 7.9 is not a value of type int"},
        {Value(-3.9), "int", {}, "the number -3.9 is not a value of type int"},
        {Value(9007199254740992.0), "int", Value(int64_t{9007199254740992}), nullptr},
        {Value(1e19), "int", {}, "the number 10000000000000000000 is not a value of type int"},
        {Value(-9223372036854775808.0), "int", Value(INT64_MIN), nullptr},
        {Value(9223372036854775808.0), "int", {}, kFails},
        {Value(NAN), "int", {}, kFails},
        {Value(0.1), "float", Value(0.1), nullptr},
        {Value(1.5), "bool", {}, "Cannot convert to type bool"},
        {Value(1.5), "string", {}, "Cannot convert to type string"},
        // Objects
        {Value(ValueMap{}), "int", {}, "No type converts available for "},
    };
    for (const auto& r : rows) check(r);
}

// Typed lists convert only to their own type, even where the elements would convert one by one: a
// list of ints is refused as "[]float". Mixed lists are instead read element by element as the
// wanted kind, and one unsuitable element fails the whole list.
TEST(Convert, ListConverters) {
    // A typed string list is trimmed, so " a " becomes "a", but the same text in a mixed list
    // keeps its spaces. A null element becomes the zero value of the kind: 0 for an int and false
    // for a bool. Numbers must fit the element type: 1.5 is no int and 1e40 is too large for a
    // float, while 2^64 - 1 is rounded to the nearest float.
    const Row rows[] = {
        {Value(std::vector<int64_t>{1, 2}), "[]int", Value(std::vector<int64_t>{1, 2}), nullptr},
        {Value(std::vector<int64_t>{1}), "[]float", {}, "Cannot convert to type []float"},
        {Value(std::vector<bool>{true}), "[]bool", Value(std::vector<bool>{true}), nullptr},
        {Value(std::vector<float>{0.5f}), "[]float", Value(std::vector<float>{0.5f}), nullptr},
        {Value(std::vector<std::string>{" a ", "b\t"}), "[]string", Value(std::vector<std::string>{"a", "b"}), nullptr},
        {Value(std::vector<std::string>{"a"}), "[]int", {}, "Cannot convert StringSlice to type []int"},
        // InterfaceConverter: re-read as the element kind
        {Value(ValueList{Value(1.0), Value(2.0), Value(3.0)}), "[]int", Value(std::vector<int64_t>{1, 2, 3}), nullptr},
        {Value(ValueList{Value(1.0), Value(2.0), Value(3.0)}), "[]float", Value(std::vector<float>{1, 2, 3}), nullptr},
        {Value(ValueList{Value(0.1)}), "[]float", Value(std::vector<float>{0.1f}), nullptr},
        {Value(ValueList{Value(1.5)}), "[]int", {}, "json: cannot read number 1.5 as an int"},
        {Value(ValueList{Value(uint64_t{UINT64_MAX})}),
         "[]int",
         {},
         "json: cannot read number 18446744073709551615 as an int"},
        {Value(ValueList{Value(uint64_t{UINT64_MAX})}), "[]float", Value(std::vector<float>{1.8446744e19f}), nullptr},
        {Value(ValueList{Value(uint64_t{UINT64_MAX})}), "[]string", {}, "json: cannot read number as a string"},
        {Value(ValueList{Value(1e40)}), "[]float", {}, kFails},
        {Value(ValueList{Value()}), "[]int", Value(std::vector<int64_t>{0}), nullptr},
        {Value(ValueList{Value(), Value(true)}), "[]bool", Value(std::vector<bool>{false, true}), nullptr},
        {Value(ValueList{Value(" a ")}), "[]string", Value(std::vector<std::string>{" a "}), nullptr},
        {Value(ValueList{Value("a"), Value(1.0)}), "[]string", {}, "json: cannot read number as a string"},
        {Value(ValueList{Value(ValueList{})}), "[]int", {}, kFails},
        {Value(ValueList{Value(ValueMap{})}), "[]string", {}, kFails},
        {Value(ValueList{}), "int", {}, "Cannot convert to type int"},
    };
    for (const auto& r : rows) check(r);
}

// The second argument of ParseSliceValues is the name of the value and is used only in the error
// text, where it shows up as "k".
TEST(ParseSliceValues, Rows) {
    struct Case {
        const char* type;
        const char* text;
        Value want;
        const char* error;
    };
    // The text is split at commas. Numbers are not trimmed, so "1, 2" fails on " 2", while strings
    // are, so " a , b " gives "a" and "b". Empty text still counts as one element: an error for
    // ints and a list with one empty string for strings. A type that is not one of the four lists,
    // such as "int" or "[]finding", returns the text unchanged, commas included.
    const Case cases[] = {
        {"[]int", "1,2", Value(ValueList{Value(int64_t{1}), Value(int64_t{2})}), nullptr},
        {"[]int", "1, 2", {}, "k is not a []int .Error strconv.ParseInt: parsing \" 2\": invalid syntax"},
        {"[]int", "", {}, "k is not a []int .Error strconv.ParseInt: parsing \"\": invalid syntax"},
        {"[]bool", "true,0", Value(ValueList{Value(true), Value(false)}), nullptr},
        {"[]bool", "yes", {}, "k is not a []bool .Error strconv.ParseBool: parsing \"yes\": invalid syntax"},
        {"[]float", "0.1,2", Value(ValueList{Value(0.1), Value(2.0)}), nullptr},
        {"[]float", "x", {}, "k is not a []float .Error strconv.ParseFloat: parsing \"x\": invalid syntax"},
        {"[]string", " a , b ", Value(ValueList{Value("a"), Value("b")}), nullptr},
        {"[]string", "", Value(ValueList{Value("")}), nullptr},
        {"int", "5", Value("5"), nullptr},
        {"[]finding", "a,b", Value("a,b"), nullptr},
    };
    for (const auto& c : cases) {
        auto got = ParseSliceValues(c.type, "k", c.text);
        if (c.error == nullptr) {
            ASSERT_TRUE(got.has_value()) << c.type << " " << c.text << ": " << got.error().text();
            // The wanted lists are ValueList, not typed vectors: parsing yields a mixed list, and
            // Convert is what makes it typed.
            EXPECT_EQ(*got, c.want) << c.type << " " << c.text;
        } else {
            ASSERT_FALSE(got.has_value()) << c.type << " " << c.text;
            EXPECT_EQ(got.error().text(), c.error);
        }
    }
    // Parsed lists store through Convert: "[]float" ends up single precision.
    EXPECT_EQ(Convert(ParseSliceValues("[]float", "k", "0.1").value(), "[]float").value(),
              Value(std::vector<float>{0.1f}));
}

}  // namespace
}  // namespace ostrel
