#include "log/secret_forms.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

#include "log/secret_encodings.hpp"
#include "util/json_value.hpp"
#include "util/json_writer.hpp"
#include "util/text.hpp"

namespace ostrel::log {

namespace {

// The text inside the quotes of a JSON string, as the writer escapes it.
std::string jsonForm(std::string_view text, bool escapeHtml) {
    JsonWriter w(JsonWriter::Options{.indent = false, .escape_html = escapeHtml});
    std::string quoted = w.String(text).Finish().value_or("\"\"");
    return quoted.substr(1, quoted.size() - 2);
}

void appendUnit(std::string& out, uint32_t unit, bool upperHex) {
    static constexpr char kLower[] = "0123456789abcdef";
    static constexpr char kUpper[] = "0123456789ABCDEF";
    const char* hex = upperHex ? kUpper : kLower;
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += hex[(unit >> shift) & 0xF];
}

// A JSON form with every character outside ASCII escaped too, pairs beyond the
// first plane, as writers that keep their output ASCII do.
std::string asciiForm(std::string_view json, bool upperHex) {
    std::string out;
    for (size_t i = 0; i < json.size();) {
        const auto byte = [&](size_t at) { return static_cast<unsigned char>(json[at]); };
        const size_t length = byte(i) < 0x80 ? 0 : Utf8SequenceLength(json, i);
        if (length == 0) {
            out += json[i++];
            continue;
        }
        uint32_t code = byte(i) & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) code = code << 6 | (byte(i + k) & 0x3F);
        if (code >= 0x10000) {
            code -= 0x10000;
            appendUnit(out, 0xD800 + (code >> 10), upperHex);
            appendUnit(out, 0xDC00 + (code & 0x3FF), upperHex);
        } else {
            appendUnit(out, code, upperHex);
        }
        i += length;
    }
    return out;
}

// A JSON form with '/' escaped as well, as some writers do.
std::string slashEscaped(std::string_view json) {
    std::string out;
    for (char c : json) {
        if (c == '/') out += '\\';
        out += c;
    }
    return out;
}

std::string chars(double d, std::chars_format format) {
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d, format);
    return ec == std::errc() ? std::string(buffer, end) : std::string();
}

// The ways programs print a number: positional, and with an exponent written
// e+20, e20, E+20, E20 (two digits at least, as C prints them, or as few as
// needed); an integral value also with ".0".
std::vector<std::string> numberSpellings(double d) {
    std::vector<std::string> out;
    const std::string scientific = chars(d, std::chars_format::scientific);
    const size_t e = scientific.find('e');
    if (e == std::string::npos) return out;
    const std::string mantissa = scientific.substr(0, e);
    const int exponent = std::atoi(scientific.c_str() + e + 1);
    const std::string digits = std::to_string(std::abs(exponent));
    for (const char* letter : {"e", "E"}) {
        for (bool sign : {true, false}) {
            const std::string signText = exponent < 0 ? "-" : (sign ? "+" : "");
            out.push_back(mantissa + letter + signText + digits);
            if (digits.size() < 2) out.push_back(mantissa + letter + signText + "0" + digits);
        }
    }
    // Beyond this the positional text is a run of zeros no program prints.
    if (std::abs(exponent) <= 30) {
        std::string fixed = chars(d, std::chars_format::fixed);
        if (fixed.find('.') == std::string::npos) out.push_back(fixed + ".0");
        out.push_back(std::move(fixed));
    }
    return out;
}

class Collector {
public:
    SecretForms forms;

    void Value(const Value& v, bool inObject) {
        if (const auto* s = v.get_if<std::string>()) {
            text(*s);
        } else if (const auto* i = v.get_if<int64_t>()) {
            if (!inObject) integer(*i);
        } else if (const auto* u = v.get_if<uint64_t>()) {
            // Above int64: beyond 2^53 too, so only its digits are printed as they are.
            if (!inObject) part(std::to_string(*u));
        } else if (const auto* d = v.get_if<double>()) {
            if (!inObject) number(*d);
        } else if (const auto* strings = v.get_if<std::vector<std::string>>()) {
            for (const auto& s : *strings) text(s);
        } else if (const auto* ints = v.get_if<std::vector<int64_t>>()) {
            if (!inObject)
                for (int64_t i : *ints) integer(i);
        } else if (const auto* floats = v.get_if<std::vector<float>>()) {
            if (!inObject)
                for (float f : *floats) number(f);
        } else if (const auto* list = v.get_if<ValueList>()) {
            for (const auto& element : *list) Value(element, inObject);
        } else if (const auto* object = v.get_if<ValueMap>()) {
            for (const auto& [name, member] : *object) Value(member, true);
        }
    }

private:
    template <typename Number>
    void number(Number n) {
        if (!std::isfinite(n)) return;
        if constexpr (std::is_same_v<Number, float>) {
            part(FormatFloat32(n));
            part(JsonFloat32(n));
        } else {
            part(FormatDouble(n));
            part(JsonDouble(n));
        }
        if (shortNumber(FormatDouble(static_cast<double>(n)))) return;
        for (const std::string& spelling : numberSpellings(static_cast<double>(n))) part(spelling);
    }

    // A number too short to mask is not masked in its longer spellings either:
    // 42 would hide 42.0 and 4.2e+01 wherever they occur.
    bool shortNumber(const std::string& text) {
        if (text.size() >= kShortestMaskedText) return false;
        forms.too_short = true;
        return true;
    }

    void integer(int64_t i) {
        part(std::to_string(i));
        if (shortNumber(std::to_string(i))) return;
        // Beyond 2^53 a program printing it as a float prints another number.
        if (i > -(int64_t{1} << 53) && i < (int64_t{1} << 53)) {
            for (const std::string& spelling : numberSpellings(static_cast<double>(i))) part(spelling);
        }
    }

    void text(std::string_view s) {
        size_t start = 0;
        while (start <= s.size()) {
            size_t feed = s.find('\n', start);
            if (feed == std::string_view::npos) feed = s.size();
            part(TrimSpace(s.substr(start, feed - start)));
            start = feed + 1;
        }
    }

    void part(std::string_view p) {
        if (p.empty()) return;
        if (p.size() < kShortestMaskedText) {
            forms.too_short = true;
            return;
        }
        forms.texts.emplace_back(p);
        std::string json = jsonForm(p, false);
        for (std::string form : {asciiForm(json, false), asciiForm(json, true), jsonForm(p, true), json}) {
            if (form.find('/') != std::string::npos) forms.texts.push_back(slashEscaped(form));
            if (form != p) forms.texts.push_back(std::move(form));
        }
        AppendEncodedSpellings(p, forms.texts);
    }
};

}  // namespace

SecretForms SecretFormsOf(const Value& value) {
    Collector collector;
    collector.Value(value, false);
    return std::move(collector.forms);
}

}  // namespace ostrel::log
