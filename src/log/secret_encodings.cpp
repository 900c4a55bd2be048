#include "log/secret_encodings.hpp"

#include <algorithm>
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

// The base64 characters of `offset` zero bytes, `text` and zero bytes up to a
// whole group.
std::string encodeFilled(std::string_view text, size_t offset, std::string_view alphabet) {
    std::string data(offset, '\0');
    data.append(text);
    // The outer modulo adds nothing to a whole group; four bytes get two zeros.
    data.append((3 - data.size() % 3) % 3, '\0');
    std::string out;
    out.reserve(data.size() / 3 * 4);
    for (size_t i = 0; i < data.size(); i += 3) {
        // Without the unsigned char casts, bytes above 127 could be sign-extended and spoil the
        // bits of their neighbours.
        const unsigned group = static_cast<unsigned char>(data[i]) << 16 |
                               static_cast<unsigned char>(data[i + 1]) << 8 | static_cast<unsigned char>(data[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) out += alphabet[(group >> shift) & 63];
    }
    return out;
}

}  // namespace

std::vector<std::string> Base64Spellings(std::string_view text, size_t offset, bool urlSafe) {
    const std::string_view alphabet = urlSafe ? kUrlAlphabet : kStandardAlphabet;
    // Three bytes at offset 1 cover bits 8 to 31, so characters 2 to 4 depend on the text alone.
    // Characters 0, 1 and 5 share bits with the filler and stay out of the core.
    const size_t firstBit = offset * 8;
    const size_t endBit = firstBit + text.size() * 8;
    // Characters whose six bits all lie inside the text.
    const size_t first = (firstBit + 5) / 6;
    const size_t end = endBit / 6;
    // A short text may fill no character by itself: one byte at offset 1 gives first 2 and end 2.
    if (end <= first) return {};
    const std::string filled = encodeFilled(text, offset, alphabet);
    std::string core = filled.substr(first, end - first);
    std::vector<std::string> spellings{core};
    if (end * 6 < endBit) {
        // An encoder that ends here fills the last character with zero bits and pads
        // the data to a multiple of three bytes.
        std::string ending = core + filled[end];
        spellings.push_back(ending);
        const size_t bytes = offset + text.size();
        // Both endings are kept, since some encoders leave out the padding. With three bytes at
        // offset 1 the data is four bytes long, so "==" is added.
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
            // A slash, byte 0x2F, becomes "%2F" or "%2f"; c is unsigned, so the shift yields 0 to
            // 15.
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

// The characters XmlEscaped replaces; a text without them is its own escape.
constexpr std::string_view kXmlEscaped = "&<>\"'";

std::string XmlEscaped(std::string_view text, bool numericQuotes) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Each input character is replaced in a single pass, so the ampersand of an inserted
        // escape is not escaped again.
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
    for (size_t offset = 0; offset < 3; ++offset) {
        std::vector<std::string> standard = Base64Spellings(text, offset, false);
        // The URL-safe alphabet differs in two characters only.
        if (std::any_of(standard.begin(), standard.end(), [](const std::string& s) {
                return std::any_of(s.begin(), s.end(), [](char c) { return c == '+' || c == '/'; });
            })) {
            for (std::string& spelling : Base64Spellings(text, offset, true)) add(std::move(spelling));
        }
        for (std::string& spelling : standard) add(std::move(spelling));
    }
    // A text of unreserved bytes alone is its own URL encoding, and one without
    // the five XML characters its own escape: neither is made to be dropped.
    const bool plainUrl =
        std::all_of(text.begin(), text.end(), [](char c) { return unreserved(static_cast<unsigned char>(c)); });
    for (bool upper : {false, true}) {
        add(HexEncoded(text, upper));
        if (plainUrl) continue;
        for (bool plus : {false, true}) add(UrlEncoded(text, upper, plus));
    }
    if (text.find_first_of(kXmlEscaped) == std::string_view::npos) return;
    // Escapes do not shorten a text: the value itself was long enough.
    for (bool numeric : {false, true}) out.push_back(XmlEscaped(text, numeric));
}

}  // namespace ostrel::log
