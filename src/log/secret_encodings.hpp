// The encoded spellings of a text that programs commonly print: base64 (standard
// and URL-safe), URL-encoding, hex and XML escapes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ostrel::log {

// Shorter encoded spellings would mask ordinary words wherever they occur.
inline constexpr size_t kShortestEncodedText = 8;

// The base64 characters that depend on `text` alone when it starts `offset` (0, 1
// or 2) bytes into the encoded data, so whatever comes before or after it; and the
// same followed by the last, partly filled character, as an encoder ends with
// `text`, bare and with its padding. `urlSafe` uses '-' and '_' for '+' and '/'.
std::vector<std::string> Base64Spellings(std::string_view text, size_t offset, bool urlSafe);

// `text` with every byte but the unreserved ones as %XX (upper or lower-case hex),
// blanks as `+` or as %20.
std::string UrlEncoded(std::string_view text, bool upperHex, bool plusForBlank);

// Every byte as two hex digits.
std::string HexEncoded(std::string_view text, bool upperHex);

// & < > " ' as entities; quotes as named entities or as numeric ones.
std::string XmlEscaped(std::string_view text, bool numericQuotes);

// Every encoded spelling above of `text` that differs from it and is at least
// kShortestEncodedText long, appended to `out`.
void AppendEncodedSpellings(std::string_view text, std::vector<std::string>& out);

}  // namespace ostrel::log
