#include "log/secret_forms.hpp"

#include <cmath>
#include <cstdint>
#include <type_traits>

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

void appendUnit(std::string& out, uint32_t unit) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

// A JSON form with every character outside ASCII escaped too, pairs beyond the
// first plane, as writers that keep their output ASCII do.
std::string asciiForm(std::string_view json) {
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
            appendUnit(out, 0xD800 + (code >> 10));
            appendUnit(out, 0xDC00 + (code & 0x3FF));
        } else {
            appendUnit(out, code);
        }
        i += length;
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
            if (!inObject) part(std::to_string(*i));
        } else if (const auto* u = v.get_if<uint64_t>()) {
            if (!inObject) part(std::to_string(*u));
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
        for (std::string form : {asciiForm(json), jsonForm(p, true), json}) {
            if (form != p) forms.texts.push_back(std::move(form));
        }
    }
};

}  // namespace

SecretForms SecretFormsOf(const Value& value) {
    Collector collector;
    collector.Value(value, false);
    return std::move(collector.forms);
}

}  // namespace ostrel::log
