/*
 * Parses, checks and takes apart JSON text with one recursive-descent Reader that moves a single
 * position forward. The strict entries (Document, Check, Members) validate the text and report a
 * failure by line and column, or as too deep. The Checked entries need text that has already
 * passed such a check: they skip over values by looking at little more than quotes and brackets,
 * and report no syntax errors. Values of members and elements come back as views into the caller's
 * text, which must outlive them. Inside the strict path a helper that returns false has recorded
 * the failure first, and the entry turns it into an Error.
 */
#include "util/json_reader.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "util/json_value.hpp"
#include "util/member_positions.hpp"

namespace ostrel {

namespace {

constexpr const char* kTooDeep = "json: exceeded max depth";

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The bytes a skip over checked text stops at: quotes and brackets.
constexpr auto kStructural = [] {
    std::array<bool, 256> table{};
    for (const unsigned char c : {'"', '{', '}', '[', ']'}) table[c] = true;
    return table;
}();

// A recursive descent over one text. `Build` false only checks the syntax.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {
        if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;  // a byte order mark is not content
    }

    Status Document(Value& out) {
        skipSpace();
        if (!value<true>(&out)) return fail(error());
        return end();
    }

    Status Check() {
        skipSpace();
        if (!value<false>(nullptr)) return fail(error());
        return end();
    }

    // Splits only the top level: nested values are checked for syntax but left as raw text. A
    // repeated name keeps its first place and takes its last value, so {"a":1,"b":2,"a":3} gives a
    // with 3, then b with 2.
    Result<std::vector<JsonMember>> Members() {
        skipSpace();
        if (pos_ >= text_.size()) return fail(errorAt(pos_, "unexpected end of the text"));
        if (text_[pos_] != '{') return fail(errorAt(pos_, "the top level is not an object"));
        ++pos_;
        std::vector<JsonMember> members;
        std::unordered_map<std::string, size_t> index;
        // The outer brace was consumed without enter(), so its level is counted by hand; otherwise
        // this path would allow one level more than Document.
        depth_ = 1;
        skipSpace();
        if (peek() == '}') {
            ++pos_;
        } else {
            while (true) {
                std::string name;
                if (!memberName(name)) return fail(error());
                // memberName stops at the first character of the value and value() just past its
                // last, so the view carries no surrounding whitespace.
                const size_t start = pos_;
                if (!value<false>(nullptr)) return fail(error());
                const std::string_view text = text_.substr(start, pos_ - start);
                // The index stores its own copy of the name, which leaves `name` free to be moved
                // into the list below.
                if (auto [it, fresh] = index.try_emplace(name, members.size()); !fresh) {
                    members[it->second].text = text;
                } else {
                    members.push_back({std::move(name), text});
                }
                if (!afterMember()) return fail(error());
                if (closed_) break;
            }
        }
        if (auto ok = end(); !ok) return ok.error();
        return members;
    }

    void CheckedMembers(const std::function<bool(std::string_view, std::string_view)>& visit) {
        skipSpace();
        if (peek() != '{') return;
        ++pos_;
        std::string decoded;
        while (true) {
            skipSpace();
            if (peek() != '"') return;  // the closing brace
            const size_t nameStart = pos_;
            skipCheckedString();
            // pos_ is now past the closing quote, so subtracting 2 drops both quotes. For "ab"
            // with its opening quote at 5, pos_ is 9 and the length is 9 - 5 - 2 = 2.
            std::string_view name = text_.substr(nameStart + 1, pos_ - nameStart - 2);
            // Escapes and bytes that may not be UTF-8 read as the reader decodes them.
            const bool plain =
                std::ranges::all_of(name, [](char c) { return c != '\\' && static_cast<unsigned char>(c) < 0x80; });
            if (!plain) {
                decoded.clear();
                // Goes back to the opening quote, because string() decodes from there; it ends at
                // the same place as the skip did.
                pos_ = nameStart;
                (void)string<true>(&decoded);
                // This view points into a buffer that the next such name overwrites, so a visitor
                // that keeps a name must copy it. Values are views into the text itself and have
                // no such limit.
                name = decoded;
            }
            skipSpace();
            ++pos_;  // the colon
            skipSpace();
            const size_t valueStart = pos_;
            skipChecked();
            // A visitor ends the walk early by returning false.
            if (!visit(name, text_.substr(valueStart, pos_ - valueStart))) return;
            skipSpace();
            if (peek() != ',') return;
            ++pos_;
        }
    }

    void CheckedElements(const std::function<bool(std::string_view)>& visit) {
        skipSpace();
        if (peek() != '[') return;
        ++pos_;
        while (true) {
            skipSpace();
            if (peek() == ']' || pos_ >= text_.size()) return;
            const size_t valueStart = pos_;
            skipChecked();
            if (!visit(text_.substr(valueStart, pos_ - valueStart))) return;
            skipSpace();
            if (peek() != ',') return;
            ++pos_;
        }
    }

    void CheckedString(std::string& out) {
        skipSpace();
        if (peek() == '"') (void)string<true>(&out);
    }

    // Accepts an array of strings and nulls only. On false, `out` may already hold the elements
    // read before the one that did not fit.
    bool CheckedStrings(std::vector<std::string>& out) {
        skipSpace();
        if (peek() != '[') return false;
        ++pos_;
        while (true) {
            skipSpace();
            const char c = peek();
            if (c == ']') return true;
            if (c == '"') {
                std::string s;
                if (!string<true>(&s)) return false;
                out.push_back(std::move(s));
            } else if (text_.substr(pos_, 4) == "null") {
                // A null takes the place of an empty string, so positions in the list still match
                // those in the array.
                out.emplace_back();
                pos_ += 4;
            } else {
                return false;
            }
            skipSpace();
            if (peek() == ',') ++pos_;
        }
    }

private:
    // The zero byte returned at the end matches no token, so callers can compare without a length
    // test. failAt tells the end of the text from a wrong character by the position.
    char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

    // Past the string at pos_ of a checked text: the first quote that no odd run
    // of backslashes escapes ends it.
    void skipCheckedString() {
        size_t from = pos_ + 1;
        while (true) {
            const void* quote = std::memchr(text_.data() + from, '"', text_.size() - from);
            if (quote == nullptr) {
                // Going to the end of the text makes the loops of the callers stop as well.
                pos_ = text_.size();
                return;
            }
            const size_t at = static_cast<size_t>(static_cast<const char*>(quote) - text_.data());
            // Backslashes pair up from the left, so an odd run before the quote leaves one that
            // escapes it: after one backslash the search goes on, after two the string ends. The
            // count stops at the opening quote and never looks at what comes before the string.
            size_t backslashes = 0;
            while (at - backslashes > pos_ + 1 && text_[at - backslashes - 1] == '\\') ++backslashes;
            if (backslashes % 2 == 0) {
                pos_ = at + 1;
                return;
            }
            from = at + 1;
        }
    }

    // Past the value at pos_ of a checked text: only strings and brackets matter.
    void skipChecked() {
        const char first = peek();
        if (first == '"') {
            skipCheckedString();
            return;
        }
        // Numbers and the literals hold no whitespace, comma or bracket, so the first of these
        // ends them.
        if (first != '{' && first != '[') {
            while (pos_ < text_.size()) {
                const char c = text_[pos_];
                if (isSpace(c) || c == ',' || c == '}' || c == ']') return;
                ++pos_;
            }
            return;
        }
        // One counter serves both kinds of bracket, because checked text is known to pair them
        // properly. For {"a":[1]} it goes 1, 2, 1, 0, and the skip ends just past the last brace.
        int depth = 0;
        const char* const data = text_.data();
        const size_t size = text_.size();
        while (pos_ < size) {
            const unsigned char c = static_cast<unsigned char>(data[pos_]);
            if (!kStructural[c]) {
                ++pos_;
                continue;
            }
            if (c == '"') {
                // Jumping over the whole string keeps brackets inside it from being counted.
                skipCheckedString();
                continue;
            }
            ++pos_;
            if (c == '{' || c == '[') {
                ++depth;
            } else if (--depth == 0) {
                return;
            }
        }
    }

    void skipSpace() {
        while (pos_ < text_.size() && isSpace(text_[pos_])) ++pos_;
    }

    Status end() {
        skipSpace();
        if (pos_ < text_.size()) return fail(errorAt(pos_, "unexpected content after the top-level value"));
        return {};
    }

    bool failAt(size_t at, const char* what) {
        // The end of the text overrides the given message, which is why callers that have run out
        // of input may pass an empty one.
        if (at >= text_.size()) what = "unexpected end of the text";
        errorPos_ = at;
        what_ = what;
        return false;
    }

    Error errorAt(size_t at, std::string_view what) const {
        size_t line = 1;
        size_t lineStart = 0;
        for (size_t i = 0; i < at && i < text_.size(); ++i) {
            if (text_[i] == '\n') {
                ++line;
                lineStart = i + 1;
            }
        }
        return Error("line " + std::to_string(line) + ", column " + std::to_string(at - lineStart + 1) + ": " +
                     std::string(what));
    }

    Error error() const { return tooDeep_ ? Error(kTooDeep) : errorAt(errorPos_, what_); }

    // Counts a level before the recursion goes into it, which bounds the stack that nested input
    // can use. Exactly kJsonMaxDepth levels pass. A failure need not restore depth_, since the
    // whole read ends with it.
    bool enter() {
        if (++depth_ > kJsonMaxDepth) {
            tooDeep_ = true;
            return false;
        }
        return true;
    }

    template <bool Build>
    bool value(Value* out) {
        // Expects whitespace to be skipped already. The first character settles the kind, and
        // whatever matches no case goes to number(), which reports a missing value.
        switch (peek()) {
            case '{': return object<Build>(out);
            case '[': return array<Build>(out);
            case '"': {
                if constexpr (Build) {
                    std::string s;
                    if (!string<true>(&s)) return false;
                    *out = Value(std::move(s));
                    return true;
                } else {
                    return string<false>(nullptr);
                }
            }
            case 't': return literal<Build>("true", out, Value(true));
            case 'f': return literal<Build>("false", out, Value(false));
            case 'n': return literal<Build>("null", out, Value());
            default: return number<Build>(out);
        }
    }

    template <bool Build>
    bool literal(std::string_view word, Value* out, Value v) {
        for (size_t i = 0; i < word.size(); ++i) {
            // A word cut off by the end of the text, such as "tru", is reported as an unexpected
            // end, while "trap" is reported as a wrong value at its first letter.
            if (pos_ + i >= text_.size()) return failAt(text_.size(), "");
            if (text_[pos_ + i] != word[i]) return failAt(pos_, "expected a value");
        }
        pos_ += word.size();
        if constexpr (Build) *out = std::move(v);
        return true;
    }

    template <bool Build>
    bool number(Value* out) {
        // The JSON grammar is checked by hand before any conversion, because from_chars would also
        // take forms that JSON forbids, such as "01" or "1.".
        const size_t start = pos_;
        size_t i = pos_;
        const auto digits = [&] {
            const size_t from = i;
            while (i < text_.size() && text_[i] >= '0' && text_[i] <= '9') ++i;
            return i > from;
        };
        if (i < text_.size() && text_[i] == '-') ++i;
        // A leading zero stands alone. In "01" the number ends after the 0, and the caller then
        // fails on the 1 as unexpected.
        if (i < text_.size() && text_[i] == '0') {
            ++i;
        } else if (!digits()) {
            // Nothing consumed means there was no number at all; a lone "-" was the start of one,
            // so it is called invalid.
            return failAt(i, i == start ? "expected a value" : "invalid number");
        }
        if (i < text_.size() && text_[i] == '.') {
            ++i;
            if (!digits()) return failAt(i, "invalid number");
        }
        if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
            ++i;
            if (i < text_.size() && (text_[i] == '+' || text_[i] == '-')) ++i;
            if (!digits()) return failAt(i, "invalid number");
        }
        const bool integral = std::none_of(text_.begin() + static_cast<std::ptrdiff_t>(start),
                                           text_.begin() + static_cast<std::ptrdiff_t>(i),
                                           [](char c) { return c == '.' || c == 'e' || c == 'E'; });
        const char* first = text_.data() + start;
        const char* last = text_.data() + i;
        // "-0" is no integer: as one its sign would go.
        if (integral && !(i - start == 2 && *first == '-')) {
            // Integers stay exact: a double would change those beyond 2^53. Above
            // int64 a positive one is still exact as 64 unsigned bits.
            int64_t n = 0;
            uint64_t u = 0;
            // 9223372036854775807 still fits here, 9223372036854775808 goes on to the unsigned
            // try, and 18446744073709551616 fails, as does -9223372036854775809.
            if (std::from_chars(first, last, n).ec == std::errc()) {
                if constexpr (Build) *out = Value(n);
            } else if (*first != '-' && std::from_chars(first, last, u).ec == std::errc()) {
                if constexpr (Build) *out = Value(u);
            } else {
                // An integer too large for both types fails instead of being rounded, whereas the
                // same size written with an exponent, such as 1e30, is read as a double.
                return failAt(start, "integer out of range");
            }
            pos_ = i;
            return true;
        }
        double d = 0;
        // from_chars gives the same code for too small and too large and leaves `d` unset, so
        // strtod has to tell them apart: 1e-400 becomes zero, 1e400 becomes infinity and is
        // refused. The copy supplies the terminating zero that strtod needs.
        if (std::from_chars(first, last, d).ec == std::errc::result_out_of_range) {
            // Below the normal range the nearest subnormal (or zero) is the value;
            // beyond the largest double there is none.
            d = std::strtod(std::string(first, last).c_str(), nullptr);
            if (std::isinf(d)) return failAt(start, "number out of range");
        }
        pos_ = i;
        if constexpr (Build) *out = Value(d);
        return true;
    }

    // Reads four hex digits after "\u" at pos_.
    bool hex4(unsigned& cp) {
        if (pos_ + 4 > text_.size()) return failAt(text_.size(), "");
        cp = 0;
        for (size_t k = 0; k < 4; ++k) {
            const int h = HexDigitValue(text_[pos_ + k]);
            if (h < 0) return failAt(pos_ + k, "invalid escape in a string");
            cp = cp * 16 + static_cast<unsigned>(h);
        }
        // pos_ moves only once all four digits are valid, so a bad digit is reported at its own
        // place.
        pos_ += 4;
        return true;
    }

    bool escape(std::string* out) {
        // Kept because pos_ moves on, so that an unknown escape or a broken surrogate pair is
        // reported at its beginning.
        const size_t at = pos_;  // the backslash
        ++pos_;
        if (pos_ >= text_.size()) return failAt(pos_, "");
        const char c = text_[pos_++];
        // Zero can mean "not a one-letter escape" because none of these escapes in JSON stands for
        // the zero byte.
        if (const char plain = SimpleEscapeValue(c); plain != 0) {
            if (out) *out += plain;
            return true;
        }
        if (c != 'u') return failAt(at, "invalid escape in a string");
        unsigned cp = 0;
        if (!hex4(cp)) return false;
        // The second half of a surrogate pair without the first names no character, so it is
        // refused here; a first half without its second is refused below.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return failAt(at, "invalid escape in a string");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            unsigned low = 0;
            if (pos_ + 1 >= text_.size()) return failAt(text_.size(), "");
            if (text_[pos_] != '\\' || text_[pos_ + 1] != 'u') return failAt(at, "invalid escape in a string");
            pos_ += 2;
            if (!hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return failAt(at, "invalid escape in a string");
            // Each half carries 10 bits. D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        if (out) AppendUtf8(*out, cp);
        return true;
    }

    template <bool Build>
    bool string(std::string* out) {
        // Must be called with pos_ at the opening quote. The content is appended to `out`, so a
        // caller that reuses a buffer clears it first.
        ++pos_;  // the opening quote
        while (true) {
            // Finds the longest stretch of plain ASCII and copies it in one step; only escapes,
            // control characters and longer UTF-8 sequences are handled singly.
            size_t run = pos_;
            while (run < text_.size()) {
                const unsigned char c = static_cast<unsigned char>(text_[run]);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
                ++run;
            }
            if constexpr (Build) out->append(text_.data() + pos_, run - pos_);
            pos_ = run;
            if (pos_ >= text_.size()) return failAt(pos_, "");
            const unsigned char c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c == '\\') {
                if (!escape(Build ? out : nullptr)) return false;
            } else if (c < 0x20) {
                return failAt(pos_, "control character in a string");
            } else {
                // Replacing such bytes would change the value without a word.
                const size_t len = Utf8SequenceLength(text_, pos_);
                if (len == 0) return failAt(pos_, "invalid UTF-8 in a string");
                if constexpr (Build) out->append(text_.data() + pos_, len);
                pos_ += len;
            }
        }
    }

    // The name and the colon of a member; pos_ ends at its value.
    bool memberName(std::string& name) {
        skipSpace();
        // After a comma another name is required, so the closing brace in {"a":1,} fails here.
        if (peek() != '"') return failAt(pos_, "expected a member name");
        if (!string<true>(&name)) return false;
        skipSpace();
        if (peek() != ':') return failAt(pos_, "expected ':' after the member name");
        ++pos_;
        skipSpace();
        return true;
    }

    // After a member value: a comma (closed_ false) or the closing brace (closed_ true).
    bool afterMember() {
        skipSpace();
        const char c = peek();
        if (c == ',') {
            ++pos_;
            closed_ = false;
            return true;
        }
        if (c == '}') {
            ++pos_;
            // Leaves the level that object() entered or Members() set. Only objects with members
            // pass through here; array() lowers the depth itself.
            --depth_;
            closed_ = true;
            return true;
        }
        return failAt(pos_, "expected ',' or '}' after a member");
    }

    template <bool Build>
    bool object(Value* out) {
        if (!enter()) return false;
        ++pos_;
        ValueMap members;
        skipSpace();
        if (peek() == '}') {
            ++pos_;
            // An empty object never reaches afterMember, so its level is left here.
            --depth_;
        } else {
            while (true) {
                std::string name;
                if (!memberName(name)) return false;
                if constexpr (Build) {
                    Value& slot = members[std::move(name)];
                    // A repeated name finds the slot of the earlier member. Emptying it first lets
                    // the later value replace the old one entirely.
                    slot = Value();
                    if (!value<true>(&slot)) return false;
                } else {
                    if (!value<false>(nullptr)) return false;
                }
                if (!afterMember()) return false;
                if (closed_) break;
            }
        }
        if constexpr (Build) *out = Value(std::move(members));
        return true;
    }

    template <bool Build>
    bool array(Value* out) {
        if (!enter()) return false;
        ++pos_;
        ValueList elements;
        skipSpace();
        if (peek() == ']') {
            ++pos_;
        } else {
            while (true) {
                skipSpace();
                if constexpr (Build) {
                    elements.emplace_back();
                    // The element is built in place. The reference stays valid because a nested
                    // array fills a list of its own and does not grow this one.
                    if (!value<true>(&elements.back())) return false;
                } else {
                    if (!value<false>(nullptr)) return false;
                }
                skipSpace();
                const char c = peek();
                if (c == ']') {
                    ++pos_;
                    break;
                }
                // A trailing comma is caught one step later: in [1,] the next round finds the
                // bracket where a value must begin.
                if (c != ',') return failAt(pos_, "expected ',' or ']' after an element");
                ++pos_;
            }
        }
        --depth_;
        if constexpr (Build) *out = Value(std::move(elements));
        return true;
    }

    // Not owned: the caller's text must live as long as the reader and the views taken from it.
    std::string_view text_;
    size_t pos_ = 0;
    int depth_ = 0;
    // Set by afterMember and to be read right after it, since the next nested object overwrites
    // it.
    bool closed_ = false;
    bool tooDeep_ = false;
    // Together with what_, this means something only after a helper returned false, and not when
    // tooDeep_ is set.
    size_t errorPos_ = 0;
    // Holds string literals only, so the pointer never dangles.
    const char* what_ = "";
};

}  // namespace

Result<Value> ReadJsonValue(std::string_view text) {
    Value out;
    Reader reader(text);
    // On failure the partly built value is dropped and only the error is returned.
    if (auto ok = reader.Document(out); !ok) return ok.error();
    return out;
}

Status CheckJsonText(std::string_view text) { return Reader(text).Check(); }

Result<std::vector<JsonMember>> ReadJsonObjectMembers(std::string_view text) { return Reader(text).Members(); }

void ForEachCheckedMember(std::string_view object,
                          const std::function<bool(std::string_view name, std::string_view value)>& visit) {
    Reader(object).CheckedMembers(visit);
}

void ForEachCheckedElement(std::string_view array, const std::function<bool(std::string_view value)>& visit) {
    Reader(array).CheckedElements(visit);
}

namespace {

// Tells the position lookup below how to get the name out of a list entry.
struct JsonMemberName {
    std::string_view operator()(const JsonMember& member) const { return member.name; }
};

}  // namespace

std::vector<JsonMember> CheckedObjectMembers(std::string_view object) {
    std::vector<JsonMember> members;
    MemberPositions<std::vector<JsonMember>, JsonMemberName> positions(members);
    ForEachCheckedMember(object, [&](std::string_view name, std::string_view value) {
        // Treats repeated names as Members() does, first place and last value, so both give the
        // same list for the same object.
        if (std::optional<size_t> at = positions.Find(name)) {
            members[*at].text = value;
        } else {
            // The name is copied because its view may point into the reader's reused buffer; the
            // value stays a view into `object`.
            members.push_back({std::string(name), value});
            // Follows the push_back at once, to keep the lookup in step with the list.
            positions.AddLast();
        }
        return true;
    });
    return members;
}

// Text that holds no string gives an empty result, just as an empty string does; a caller that
// must tell them apart has to look at the text itself.
std::string ReadCheckedString(std::string_view text) {
    std::string out;
    Reader(text).CheckedString(out);
    return out;
}

std::optional<std::vector<std::string>> ReadCheckedStrings(std::string_view array) {
    std::vector<std::string> out;
    // An empty array succeeds with an empty list; nullopt is kept for text that is no array or has
    // an element that is neither a string nor null. Elements read before such a one are dropped.
    if (!Reader(array).CheckedStrings(out)) return std::nullopt;
    return out;
}

}  // namespace ostrel
