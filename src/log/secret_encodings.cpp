#include "log/secret_encodings.hpp"

#include <cstdint>

namespace ostrel::log {

namespace {

constexpr std::string_view kStandardAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

char hexDigit(unsigned value, bool upper) {
    return static_cast<char>(value < 10 ? '0' + value : (upper ? 'A' : 'a') + value - 10);
}

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// The 6-bit group starting at bit `bit` of `offset` zero bytes, `text` and zero bytes after it.
unsigned sextet(std::string_view text, size_t offset, size_t bit) {
    unsigned group = 0;
    for (size_t b = bit; b < bit + 6; ++b) {
        size_t byte = b / 8;
        unsigned value = 0;
        if (byte >= offset && byte - offset < text.size()) {
            value = (static_cast<unsigned char>(text[byte - offset]) >> (7 - b % 8)) & 1u;
        }
        group = group << 1 | value;
    }
    return group;
}

}  // namespace

std::vector<std::string> Base64Spellings(std::string_view text, size_t offset, bool urlSafe) {
    const std::string_view alphabet = urlSafe ? kUrlAlphabet : kStandardAlphabet;
    const size_t firstBit = offset * 8;
    const size_t endBit = firstBit + text.size() * 8;
    // Characters whose six bits all lie inside the text.
    const size_t first = (firstBit + 5) / 6;
    const size_t end = endBit / 6;
    if (end <= first) return {};
    std::string core;
    for (size_t c = first; c < end; ++c) core += alphabet[sextet(text, offset, c * 6)];
    std::vector<std::string> spellings{core};
    if (end * 6 < endBit) {
        // An encoder that ends here fills the last character with zero bits and pads
        // the data to a multiple of three bytes.
        std::string ending = core + alphabet[sextet(text, offset, end * 6)];
        spellings.push_back(ending);
        const size_t bytes = offset + text.size();
        ending.append((3 - bytes % 3) % 3, '=');
        spellings.push_back(std::move(ending));
    }
    return spellings;
}

std::string UrlEncoded(std::string_view text, bool upperHex, bool plusForBlank) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (unreserved(c)) {
            out += static_cast<char>(c);
        } else if (c == ' ' && plusForBlank) {
            out += '+';
        } else {
            out += '%';
            out += hexDigit(c >> 4, upperHex);
            out += hexDigit(c & 0xFu, upperHex);
        }
    }
    return out;
}

std::string HexEncoded(std::string_view text, bool upperHex) {
    std::string out;
    out.reserve(text.size() * 2);
    for (unsigned char c : text) {
        out += hexDigit(c >> 4, upperHex);
        out += hexDigit(c & 0xFu, upperHex);
    }
    return out;
}

std::string XmlEscaped(std::string_view text, bool numericQuotes) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += numericQuotes ? "&#34;" : "&quot;"; break;
            case '\'': out += numericQuotes ? "&#39;" : "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

void AppendEncodedSpellings(std::string_view text, std::vector<std::string>& out) {
    const auto add = [&](std::string spelling) {
        if (spelling.size() >= kShortestEncodedText && spelling != text) out.push_back(std::move(spelling));
    };
    for (bool urlSafe : {false, true}) {
        for (size_t offset = 0; offset < 3; ++offset) {
            for (std::string& spelling : Base64Spellings(text, offset, urlSafe)) add(std::move(spelling));
        }
    }
    for (bool upper : {false, true}) {
        add(HexEncoded(text, upper));
        for (bool plus : {false, true}) add(UrlEncoded(text, upper, plus));
    }
    // Escapes do not shorten a text: the value itself was long enough.
    for (bool numeric : {false, true}) {
        if (std::string escaped = XmlEscaped(text, numeric); escaped != text) out.push_back(std::move(escaped));
    }
}

}  // namespace ostrel::log
