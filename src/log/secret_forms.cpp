#include "log/secret_forms.hpp"

#include <cmath>
#include <cstdint>
#include <type_traits>

#include "util/json_writer.hpp"
#include "util/text.hpp"

namespace ostrel::log {

namespace {

enum class Escape {
    Json,       // what every JSON writer escapes
    JsonHtml,   // and < > & as \u003c \u003e \u0026
    JsonAscii,  // and every character outside ASCII as \uXXXX
};

// The length of the UTF-8 sequence starting at `at` and its code point; 0 when invalid.
size_t decode_utf8(std::string_view text, size_t at, uint32_t& code) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || lead >= 0xF5 || at + length > text.size()) return 0;
    code = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        code = code << 6 | (byte(at + i) & 0x3F);
    }
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

void append_unit(std::string& out, uint32_t unit) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

std::string escaped(std::string_view text, Escape style) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\b': out += "\\b"; continue;
            case '\f': out += "\\f"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            default: break;
        }
        const bool html = style == Escape::JsonHtml && (c == '<' || c == '>' || c == '&');
        if (c < 0x20 || html) {
            append_unit(out, c);
            continue;
        }
        uint32_t code = 0;
        size_t length = 0;
        if (style == Escape::JsonAscii && c >= 0x80 && (length = decode_utf8(text, i, code)) != 0) {
            if (code >= 0x10000) {
                code -= 0x10000;
                append_unit(out, 0xD800 + (code >> 10));
                append_unit(out, 0xDC00 + (code & 0x3FF));
            } else {
                append_unit(out, code);
            }
            i += length - 1;
            continue;
        }
        out += static_cast<char>(c);
    }
    return out;
}

class Collector {
public:
    SecretForms forms;

    void value(const Value& v, bool inObject) {
        if (const auto* s = v.get_if<std::string>()) {
            text(*s);
        } else if (const auto* i = v.get_if<int64_t>()) {
            if (!inObject) part(std::to_string(*i));
        } else if (const auto* d = v.get_if<double>()) {
            if (!inObject) number(*d);
        } else if (const auto* strings = v.get_if<std::vector<std::string>>()) {
            for (const auto& s : *strings) text(s);
        } else if (const auto* ints = v.get_if<std::vector<int64_t>>()) {
            if (!inObject)
                for (int64_t i : *ints) part(std::to_string(i));
        } else if (const auto* floats = v.get_if<std::vector<float>>()) {
            if (!inObject)
                for (float f : *floats) number(f);
        } else if (const auto* list = v.get_if<ValueList>()) {
            for (const auto& element : *list) value(element, inObject);
        } else if (const auto* object = v.get_if<ValueMap>()) {
            for (const auto& [name, member] : *object) value(member, true);
        }
    }

private:
    template <typename Number>
    void number(Number n) {
        if (!std::isfinite(n)) return;
        if constexpr (std::is_same_v<Number, float>) {
            part(format_float32(n));
            part(JsonFloat32(n));
        } else {
            part(format_double(n));
            part(JsonDouble(n));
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
        for (Escape style : {Escape::Json, Escape::JsonHtml, Escape::JsonAscii}) {
            std::string form = escaped(p, style);
            if (form != p) forms.texts.push_back(std::move(form));
        }
    }
};

}  // namespace

SecretForms SecretFormsOf(const Value& value) {
    Collector collector;
    collector.value(value, false);
    return std::move(collector.forms);
}

}  // namespace ostrel::log
