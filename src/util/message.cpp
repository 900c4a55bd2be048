/*
 * Turns a format and its arguments into message text, and that text into errors. FormatMessage
 * walks the format once and takes arguments from left to right, passing each through argText and,
 * for %q, on through Quote, which decodes UTF-8 to decide what to escape. ErrorFromFormat renders
 * first, then walks the same format again to find the argument to wrap, so both walks must count
 * placeholders alike.
 */
#include "util/message.hpp"

#include <cstdio>

namespace ostrel {

namespace {

// Decodes one UTF-8 sequence at s[i]; returns the code point and its length, or
// length 0 for an invalid byte.
std::pair<char32_t, size_t> decodeUtf8(std::string_view s, size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return {c, 1};
    size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((c & 0xE0) == 0xC0) {
        len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4, cp = c & 0x07, min = 0x10000;
    } else {
        return {0, 0};
    }
    // A sequence cut off by the end of the text is refused here, before the loop could read past
    // it.
    if (i + len > s.size()) return {0, 0};
    for (size_t k = 1; k < len; ++k) {
        unsigned char cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) return {0, 0};
        // Each continuation byte adds six bits: C3 A9 starts with 3 and gives 3 * 64 + 0x29 =
        // 0xE9.
        cp = (cp << 6) | (cc & 0x3F);
    }
    // The minimum refuses overlong forms: C0 AF decodes to 0x2F, below 0x80. Surrogates and values
    // past 0x10FFFF are no valid code points either.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
    return {cp, len};
}

// Printable as the quoting rules see it: graphic characters and the blank.
bool printable(char32_t cp) {
    if (cp < 0x20 || cp == 0x7F) return false;
    if (cp >= 0x80 && cp < 0xA0) return false;       // C1 controls
    if (cp == 0xAD) return false;                    // soft hyphen
    if (cp >= 0x2000 && cp <= 0x200F) return false;  // spaces and format characters
    if (cp >= 0x2028 && cp <= 0x202F) return false;
    if (cp >= 0x205F && cp <= 0x206F) return false;
    if (cp == 0xFEFF || cp == 0x3000 || cp == 0x1680 || cp == 0xA0) return false;
    if (cp >= 0xE000 && cp <= 0xF8FF) return false;  // private use
    if (cp >= 0xFFF0 && cp <= 0xFFFF) return cp >= 0xFFFC && cp <= 0xFFFD;
    return true;
}

void appendHex(std::string& out, const char* fmt, unsigned v) {
    // The longest escape, \U with eight digits, takes 10 characters and the terminator, so 16
    // bytes are enough.
    char buf[16];
    std::snprintf(buf, sizeof buf, fmt, v);
    out += buf;
}

std::string argText(const MsgArg& a) {
    return std::visit(
        [](const auto& x) -> std::string {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::string>) {
                return x;
            } else if constexpr (std::is_same_v<T, int64_t>) {
                return std::to_string(x);
            } else if constexpr (std::is_same_v<T, double>) {
                return FormatDouble(x);
            } else if constexpr (std::is_same_v<T, bool>) {
                return x ? "true" : "false";
            } else if constexpr (std::is_same_v<T, Value>) {
                return ToDisplay(x);
            } else {
                // Only Error is left for this branch; a new alternative in MsgArg needs its own
                // branch above unless it has text() too.
                return x.text();
            }
        },
        a.v);
}

}  // namespace

std::string Quote(std::string_view s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        auto [cp, len] = decodeUtf8(s, i);
        if (len == 0) {
            appendHex(out, "\\x%02x", static_cast<unsigned char>(s[i]));
            // Moves on by one byte only, so a valid character right after a bad byte is still
            // decoded: C3 followed by "(" gives \xc3(.
            ++i;
            continue;
        }
        switch (cp) {
            case '\a': out += "\\a"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\v': out += "\\v"; break;
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            default:
                if (printable(cp)) {
                    out.append(s.substr(i, len));
                } else if (cp < 0x80) {
                    appendHex(out, "\\x%02x", static_cast<unsigned>(cp));
                } else if (cp < 0x10000) {
                    appendHex(out, "\\u%04x", static_cast<unsigned>(cp));
                } else {
                    appendHex(out, "\\U%08x", static_cast<unsigned>(cp));
                }
        }
        i += len;
    }
    out += '"';
    return out;
}

std::string FormatMessage(std::string_view format, const std::vector<MsgArg>& args) {
    std::string out;
    out.reserve(format.size() + 16 * args.size());
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        // A percent sign that ends the format has no verb and is kept as text.
        if (c != '%' || i + 1 == format.size()) {
            out += c;
            continue;
        }
        char verb = format[++i];
        if (verb == '%') {
            out += '%';
            continue;
        }
        // A placeholder without an argument shows up in the text, as %!d(MISSING) for %d; surplus
        // arguments are ignored.
        if (next >= args.size()) {
            out += "%!";
            out += verb;
            out += "(MISSING)";
            continue;
        }
        const MsgArg& a = args[next++];
        switch (verb) {
            case 'q': out += Quote(argText(a)); break;
            case 'd':
                if (auto* d = std::get_if<double>(&a.v)) {
                    out += std::to_string(static_cast<int64_t>(*d));
                } else {
                    out += argText(a);
                }
                break;
            default:  // s, v, w
                out += argText(a);
        }
    }
    return out;
}

Error ErrorFromFormat(std::string_view format, const std::vector<MsgArg>& args) {
    std::string text = FormatMessage(format, args);
    // Wrap the argument that stands at the %w placeholder.
    size_t index = 0;
    for (size_t i = 0; i + 1 < format.size(); ++i) {
        if (format[i] != '%') continue;
        // Stepping over the verb keeps "%%w" from being read as a %w placeholder.
        char verb = format[++i];
        if (verb == '%') continue;
        if (verb == 'w' && index < args.size()) {
            // In "%s: %w" the %s moves index to 1, so args[1] is wrapped. A %w whose argument is
            // no Error is passed over and the search goes on.
            if (auto* e = std::get_if<Error>(&args[index].v)) return Error(std::move(text), *e);
        }
        ++index;
    }
    return Error(std::move(text));
}

}  // namespace ostrel
