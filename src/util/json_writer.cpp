/*
 * Builds JSON text in out_, one call per name, value or bracket. beforeValue() runs ahead of each
 * name and value, using stack_, which has an entry per open container, and afterKey_, which marks
 * a name still waiting for its value. With a sink set, out_ is handed over in pieces as it fills
 * and Flush() sends the rest; otherwise Finish() returns the whole text. A value that can't be
 * written doesn't stop the writing: null takes its place, and the first such error is returned by
 * Flush() or Finish().
 */
#include "util/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <type_traits>

#include "util/json_record.hpp"
#include "util/json_value.hpp"
#include "util/value.hpp"

namespace ostrel {

namespace {

// Plain digits the reader would take for an integer beyond int64 and uint64.
bool readsAsIntegerOutOfRange(const std::string& plain) {
    // Digits with a point are read back as a double, so the integer ranges don't matter for them.
    if (plain.find('.') != std::string::npos) return false;
    const char* first = plain.data();
    const char* last = first + plain.size();
    int64_t i = 0;
    uint64_t u = 0;
    // Both parses must fail. 1e19 still fits uint64 and stays plain, while -1e19 fits neither, as
    // the unsigned parse takes no minus sign.
    return std::from_chars(first, last, i).ec != std::errc() && std::from_chars(first, last, u).ec != std::errc();
}

// Shortest digits, fixed inside [1e-6, 1e21), exponent outside with "e-07" cut to "e-7".
// A whole number whose plain digits would read back as an integer out of range
// takes the exponent too.
template <typename F>
std::string shortest(F f) {
    // `f` must be finite here; number() turns away NaN and the infinities before calling. Zero is
    // tested apart because it lies below 1e-6 yet is written plainly.
    const F abs = std::fabs(f);
    if (abs == 0 || (abs >= F(1e-6) && abs < F(1e21))) {
        std::string plain;
        if constexpr (std::is_same_v<F, float>) {
            plain = FormatPlainFloat32(f);
        } else {
            plain = FormatPlainDouble(f);
        }
        // 1e20 lies inside the fixed range but its 21 digits exceed uint64, so it falls through
        // and becomes 1e+20.
        if (!readsAsIntegerOutOfRange(plain)) return plain;
    }
    // The shortest scientific form of a double takes far fewer than 64 characters, so the
    // conversion can't run out of room.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
    std::string s(buf, r.ptr);
    const size_t n = s.size();
    // Only a negative exponent with a leading zero is cut: 1e-07 becomes 1e-7, while 1e-10 stays
    // whole.
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
    return s;
}

std::string unsupported(double d) {
    return std::string("json: unsupported value: ") + (std::isnan(d) ? "NaN" : d > 0 ? "+Inf" : "-Inf");
}

// The buffer holds the six characters of one escape and the final NUL, so `cp` must not exceed
// 0xFFFF.
void appendU(std::string& out, unsigned cp) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", cp);
    out += buf;
}

// Printable ASCII that goes out as it is.
bool plainByte(unsigned char c, bool escapeHtml) {
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
    return !(escapeHtml && (c == '<' || c == '>' || c == '&'));
}

// Each round of the loop consumes a plain run, one ASCII byte that needs an escape, or one UTF-8
// sequence, so `i` always moves forward.
void appendString(std::string& out, std::string_view s, bool escapeHtml) {
    out += '"';
    for (size_t i = 0; i < s.size();) {
        // Runs of plain bytes are copied whole: most text is nothing but.
        size_t plain = i;
        while (plain < s.size() && plainByte(static_cast<unsigned char>(s[plain]), escapeHtml)) ++plain;
        if (plain > i) {
            out.append(s.data() + i, plain - i);
            i = plain;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                default:
                    if (c < 0x20 || (escapeHtml && (c == '<' || c == '>' || c == '&'))) {
                        appendU(out, c);
                    } else {
                        out += static_cast<char>(c);
                    }
            }
            ++i;
            continue;
        }
        const size_t len = Utf8SequenceLength(s, i);
        // An invalid byte is replaced by itself and reading resumes at the next one, so a broken
        // sequence can give several replacements, but the output stays valid UTF-8.
        if (len == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        // U+2028 and U+2029 end lines in some readers.
        if (len == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
            // The two differ only in the last bit of their third byte, A8 or A9, which is added to
            // 0x2028.
            appendU(out, 0x2028u + (static_cast<unsigned char>(s[i + 2]) & 1u));
        } else {
            out.append(s.substr(i, len));
        }
        i += len;
    }
    out += '"';
}

// Replays a parsed document through the writer's own calls, so it takes on this writer's
// indentation and escaping. Members keep their text order. The recursion is bounded by the depth
// limit of ParseOrderedJson().
void writeOrdered(JsonWriter& w, const OrderedJson& j) {
    switch (j.type()) {
        case OrderedJson::value_t::object:
            w.BeginObject();
            for (const auto& [k, v] : j.items()) {
                w.Key(k);
                writeOrdered(w, v);
            }
            w.EndObject();
            break;
        case OrderedJson::value_t::array:
            w.BeginArray();
            for (const auto& v : j) writeOrdered(w, v);
            w.EndArray();
            break;
        case OrderedJson::value_t::string: w.String(j.get_ref<const std::string&>()); break;
        case OrderedJson::value_t::boolean: w.Bool(j.get<bool>()); break;
        case OrderedJson::value_t::number_integer: w.Int(j.get<int64_t>()); break;
        case OrderedJson::value_t::number_unsigned: {
            // Beyond int64: keep the digits as read.
            w.Uint(j.get<uint64_t>());
            break;
        }
        case OrderedJson::value_t::number_float: w.Double(j.get<double>()); break;
        default: w.Null(); break;
    }
}

}  // namespace

std::string JsonDouble(double d) { return shortest(d); }
std::string JsonFloat32(float f) { return shortest(f); }

// Two spaces for each container open at the time of the call, and nothing at all in compact
// output.
void JsonWriter::newline() {
    if (!options_.indent) return;
    out_ += '\n';
    out_.append(stack_.size() * 2, ' ');
}

// After the sink has failed once it isn't called again, but out_ is still emptied, so that a long
// document doesn't pile up in memory. The error waits for Flush().
void JsonWriter::drain() {
    if (!sinkError_) {
        if (auto st = sink_(out_); !st) sinkError_ = st.error();
    }
    out_.clear();
}

// In an object the comma belongs to the name: for {"a":1,"b":2}, Key("a") clears `empty`, the 1
// passes through the afterKey_ branch, and Key("b") adds the comma.
void JsonWriter::beforeValue() {
    // The size is tested only between pieces, so a single long string can take out_ well past
    // chunk_.
    if (sink_ && out_.size() >= chunk_) drain();
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (stack_.empty()) return;
    if (!stack_.back().empty) out_ += ',';
    stack_.back().empty = false;
    newline();
}

// Keeps the first message; later ones are dropped, as they may only follow from it.
void JsonWriter::fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
}

JsonWriter& JsonWriter::BeginObject() {
    beforeValue();
    out_ += '{';
    // Pushed after beforeValue(), which must still see the parent on top to mark it as no longer
    // empty.
    stack_.push_back({true});
    return *this;
}

JsonWriter& JsonWriter::EndObject() {
    // Needs an open object. The flag is read before the pop and the line break written after it,
    // so the closing brace lines up with the parent's level and an empty object stays {}.
    const bool empty = stack_.back().empty;
    stack_.pop_back();
    if (!empty) newline();
    out_ += '}';
    return *this;
}

JsonWriter& JsonWriter::BeginArray() {
    beforeValue();
    out_ += '[';
    stack_.push_back({false});
    return *this;
}

JsonWriter& JsonWriter::EndArray() {
    const bool empty = stack_.back().empty;
    stack_.pop_back();
    if (!empty) newline();
    out_ += ']';
    return *this;
}

JsonWriter& JsonWriter::Key(std::string_view key) {
    beforeValue();
    appendString(out_, key, options_.escape_html);
    out_ += options_.indent ? ": " : ":";
    // The next call must write the value: the flag makes its beforeValue() skip the comma and line
    // break.
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::String(std::string_view s) {
    beforeValue();
    appendString(out_, s, options_.escape_html);
    return *this;
}

JsonWriter& JsonWriter::Int(int64_t i) {
    beforeValue();
    out_ += std::to_string(i);
    return *this;
}

JsonWriter& JsonWriter::Uint(uint64_t u) {
    beforeValue();
    out_ += std::to_string(u);
    return *this;
}

// Shared by Double() and Float32(), so that each type gets the shortest digits of its own
// precision.
template <typename F>
JsonWriter& JsonWriter::number(F f) {
    beforeValue();
    if (!std::isfinite(f)) {
        fail(unsupported(f));
        // JSON has no form for NaN or infinity; null fills the place, so a name already written
        // still gets a value.
        out_ += "null";
        return *this;
    }
    out_ += shortest(f);
    return *this;
}

JsonWriter& JsonWriter::Double(double d) { return number(d); }

JsonWriter& JsonWriter::Float32(float f) { return number(f); }

JsonWriter& JsonWriter::Bool(bool b) {
    beforeValue();
    out_ += b ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::Null() {
    beforeValue();
    out_ += "null";
    return *this;
}

// Picks the call by the type held in the variant and recurses for maps and lists. Whatever is not
// a scalar, string or map is written as an array.
JsonWriter& JsonWriter::Write(const Value& v) {
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                Null();
            } else if constexpr (std::is_same_v<T, int64_t>) {
                Int(x);
            } else if constexpr (std::is_same_v<T, uint64_t>) {
                Uint(x);
            } else if constexpr (std::is_same_v<T, double>) {
                Double(x);
            } else if constexpr (std::is_same_v<T, bool>) {
                Bool(x);
            } else if constexpr (std::is_same_v<T, std::string>) {
                String(x);
            } else if constexpr (std::is_same_v<T, ValueMap>) {
                BeginObject();
                for (const auto& [k, e] : x) {
                    Key(k);
                    Write(e);
                }
                EndObject();
            } else {
                BeginArray();
                for (const auto& e : x) {
                    if constexpr (std::is_same_v<T, std::vector<float>>) {
                        // Written as a float: widened to double first, 0.1f would come out as
                        // 0.10000000149011612.
                        Float32(e);
                    } else if constexpr (std::is_same_v<T, std::vector<bool>>) {
                        Bool(e);
                    } else if constexpr (std::is_same_v<T, ValueList>) {
                        Write(e);
                    } else {
                        // Elements of the other typed lists are wrapped in a Value, which sends
                        // each through the same choice of type.
                        Write(Value(e));
                    }
                }
                EndArray();
            }
        },
        v.v);
    return *this;
}

// The text is parsed and written anew, not copied, so bad JSON can't get into the output and
// numbers may change their spelling. Of repeated names the last value is kept.
JsonWriter& JsonWriter::Raw(std::string_view json) {
    auto parsed = ParseOrderedJson(json);
    if (!parsed) {
        fail(parsed.error().text());
        Null();
        return *this;
    }
    writeOrdered(*this, *parsed);
    return *this;
}

Status JsonWriter::Flush() {
    // The qualified name is needed because the member fail() hides the free function. With an
    // error recorded, the remaining text isn't sent.
    if (!error_.empty()) return ostrel::fail(error_);
    if (sink_) drain();
    if (sinkError_) return ostrel::fail(*sinkError_);
    return {};
}

// Returns a copy of out_ and leaves the writer's state as it was.
Result<std::string> JsonWriter::Finish() const {
    if (!error_.empty()) return ostrel::fail(error_);
    return out_;
}

}  // namespace ostrel
