/*
 * Turns text into integers, booleans and floating-point numbers, with errors that carry a function
 * name and quote the input. Integers are accumulated by hand, while floats go in two steps:
 * scanFloat checks the syntax and builds a plain digit string, then parseAs hands it to
 * std::from_chars. Sign and hex flag travel beside the digits in FloatText. A syntax error is
 * reported apart from a value out of range.
 */
#include "store/number_text.hpp"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "util/message.hpp"

namespace ostrel {

namespace {

Error syntaxError(std::string_view fn, std::string_view s) {
    return Error(Sprintf("strconv.%s: parsing %q: invalid syntax", fn, s));
}

Error rangeError(std::string_view fn, std::string_view s) {
    return Error(Sprintf("strconv.%s: parsing %q: value out of range", fn, s));
}

bool isDigit(char c, bool hex) {
    return (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
}

// Lowers only `a`, so `b` must be given in lower case, as "inf" and "nan" are below.
bool equalFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (x != b[i]) return false;
    }
    return true;
}

// Checks the float syntax and returns the text without "_" and without a hex
// prefix; `hex` and `negative_exponent` describe it. Empty on a syntax error.
struct FloatText {
    std::string digits;  // mantissa and exponent as from_chars reads them
    bool negative = false;
    bool hex = false;
    bool negative_exponent = false;
};

bool scanFloat(std::string_view s, FloatText& out) {
    size_t i = 0;
    // The sign is kept apart from the digits, since from_chars takes no leading "+".
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) out.negative = s[i++] == '-';
    if (s.size() - i >= 2 && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        out.hex = true;
        i += 2;
    }
    // Digits with optional point; "_" only between digits (or after a hex prefix).
    bool seenDigit = false, seenPoint = false;
    // The start value is neither a digit nor 'x', so a leading "_" fails in decimal, while
    // "0x_1p0" passes.
    char prev = out.hex ? 'x' : '^';
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (isDigit(c, out.hex)) {
            seenDigit = true;
            out.digits += c;
        } else if (c == '_') {
            // "1_000" gives the digits 1000, but "1__0", "1_" and "1_.5" fail.
            if (!(isDigit(prev, out.hex) || prev == 'x') || i + 1 >= s.size() || !isDigit(s[i + 1], out.hex)) {
                return false;
            }
        } else if (c == '.' && !seenPoint) {
            seenPoint = true;
            out.digits += c;
        } else {
            break;
        }
        prev = c;
    }
    if (!seenDigit) return false;
    if (i < s.size()) {
        const char e = s[i];
        // In hex text "e" is a digit, so the exponent letter there is "p": "0x1p-2" becomes
        // "1p-2", which is 0.25.
        if (!(out.hex ? (e == 'p' || e == 'P') : (e == 'e' || e == 'E'))) return false;
        out.digits += out.hex ? 'p' : 'e';
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
            out.negative_exponent = s[i] == '-';
            out.digits += s[i++];
        }
        bool expDigit = false;
        char eprev = 'e';
        for (; i < s.size(); ++i) {
            const char c = s[i];
            if (c >= '0' && c <= '9') {
                expDigit = true;
                out.digits += c;
            } else if (c == '_' && eprev >= '0' && eprev <= '9' && i + 1 < s.size() && s[i + 1] >= '0' &&
                       s[i + 1] <= '9') {
            } else {
                return false;
            }
            eprev = c;
        }
        if (!expDigit) return false;
    } else if (out.hex) {
        return false;  // a hexadecimal mantissa needs its "p" exponent
    }
    return true;
}

// scanFloat has already checked the whole text, so the end pointer of from_chars is not looked at.
// The hex format expects no "0x", which the scan dropped.
template <typename F>
std::from_chars_result parseAs(const FloatText& t, F& value) {
    const char* b = t.digits.data();
    const char* e = b + t.digits.size();
    return std::from_chars(b, e, value, t.hex ? std::chars_format::hex : std::chars_format::general);
}

}  // namespace

Result<int64_t> ParseIntText(std::string_view s) {
    size_t i = 0;
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) negative = s[i++] == '-';
    if (i == s.size()) return fail(syntaxError("ParseInt", s));
    uint64_t magnitude = 0;
    bool overflow = false;
    // The scan goes on after an overflow, so a bad character further on still gives a syntax error
    // and not a range error.
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return fail(syntaxError("ParseInt", s));
        const uint64_t d = static_cast<uint64_t>(s[i] - '0');
        // Tests before multiplying: with d = 5 a magnitude of 1844674407370955161 still fits, with
        // d = 6 it does not.
        if (magnitude > (UINT64_MAX - d) / 10) {
            overflow = true;
        } else {
            magnitude = magnitude * 10 + d;
        }
    }
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    if (overflow || magnitude > limit) return fail(rangeError("ParseInt", s));
    // "-9223372036854775808" has the magnitude 2^63, which int64_t cannot hold as a positive
    // number, so INT64_MIN is returned directly and not by negation.
    if (negative) return magnitude == limit ? INT64_MIN : -static_cast<int64_t>(magnitude);
    return static_cast<int64_t>(magnitude);
}

Result<bool> ParseBoolText(std::string_view s) {
    if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
    if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
    return fail(syntaxError("ParseBool", s));
}

Result<double> ParseFloatText(std::string_view s, bool single) {
    std::string_view body = s;
    bool negative = false;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    // These words are matched before the scan, which would refuse them, and `single` makes no
    // difference to them.
    if (equalFold(body, "inf") || equalFold(body, "infinity")) {
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    if (equalFold(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

    FloatText t;
    if (!scanFloat(s, t)) return fail(syntaxError("ParseFloat", s));
    // Multiplying by the sign keeps a negative zero: "-0" gives -0.0.
    const double sign = t.negative ? -1.0 : 1.0;
    if (single) {
        float f = 0;
        auto r = parseAs(t, f);
        if (r.ec == std::errc()) return sign * static_cast<double>(f);
        // Too small for a normal float: subnormal or zero, which is not an error.
        double d = 0;
        auto rd = parseAs(t, d);
        // 1e39 is too large for a float but fits a double, so it fails the FLT_MAX test and ends
        // as a range error.
        if (rd.ec == std::errc() && std::fabs(d) <= FLT_MAX) return sign * static_cast<double>(static_cast<float>(d));
        if (rd.ec != std::errc() && t.negative_exponent) return sign * 0.0;
        return fail(rangeError("ParseFloat", s));
    }
    double d = 0;
    auto r = parseAs(t, d);
    if (r.ec == std::errc()) return sign * d;
    if (t.negative_exponent) return sign * 0.0;
    return fail(rangeError("ParseFloat", s));
}

}  // namespace ostrel
