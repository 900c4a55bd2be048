/*
 * Hides secrets in text and log entries, also where JSON escapes spell them in a way the matcher's
 * own texts do not. FindSecrets searches the text as it stands and, if it holds a backslash, its
 * decoded form too, then maps those hits back to the original bytes. MaskText replaces the
 * stretches found, and MaskEntry applies that to the message and the fields, descending into lists
 * and objects.
 */
#include "log/secret_text_mask.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "util/json_value.hpp"

namespace ostrel::log {

namespace {

std::optional<uint32_t> hexUnit(std::string_view text, size_t at) {
    // Checked before any digit is read, since an escape may be cut off by the end of the text.
    if (at + 4 > text.size()) return std::nullopt;
    uint32_t unit = 0;
    for (size_t i = at; i < at + 4; ++i) {
        const int digit = HexDigitValue(text[i]);
        if (digit < 0) return std::nullopt;
        unit = unit << 4 | static_cast<uint32_t>(digit);
    }
    return unit;
}

// `text` with its JSON escapes decoded, and for each decoded byte the stretch of
// `text` it came from.
struct Decoded {
    std::string text;
    // Runs parallel to the decoded text, one span per byte; FindSecrets indexes it with byte
    // positions of that text.
    std::vector<Span> from;
};

Decoded decodeEscapes(std::string_view text) {
    Decoded d;
    d.text.reserve(text.size());
    d.from.reserve(text.size());
    const auto emit = [&d](std::string_view bytes, size_t begin, size_t end) {
        d.text.append(bytes);
        d.from.insert(d.from.end(), bytes.size(), Span{begin, end});
    };
    for (size_t i = 0; i < text.size();) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            emit(text.substr(i, 1), i, i + 1);
            ++i;
            continue;
        }
        const char kind = text[i + 1];
        if (const char simple = SimpleEscapeValue(kind); simple != 0) {
            emit(std::string_view(&simple, 1), i, i + 2);
            i += 2;
            continue;
        }
        std::optional<uint32_t> unit = kind == 'u' ? hexUnit(text, i + 2) : std::nullopt;
        // A backslash that starts no valid escape stands for itself, and decoding resumes at the
        // very next byte.
        if (!unit) {
            emit(text.substr(i, 1), i, i + 1);
            ++i;
            continue;
        }
        size_t end = i + 6;
        uint32_t code = *unit;
        if (code >= 0xD800 && code < 0xDC00 && end + 1 < text.size() && text[end] == '\\' && text[end + 1] == 'u') {
            if (std::optional<uint32_t> low = hexUnit(text, end + 2); low && *low >= 0xDC00 && *low < 0xE000) {
                code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
                end += 6;
            }
        }
        std::string bytes;
        AppendUtf8(bytes, code);
        emit(bytes, i, end);
        i = end;
    }
    return d;
}

// Sorted by begin; overlapping stretches joined, touching ones kept apart.
std::vector<Span> joined(std::vector<Span> spans) {
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
    std::vector<Span> out;
    for (const Span& s : spans) {
        if (!out.empty() && s.begin < out.back().end) {
            out.back().end = std::max(out.back().end, s.end);
        } else {
            out.push_back(s);
        }
    }
    return out;
}

void maskValue(const SecretMatcher& matcher, Value& value);

void maskString(const SecretMatcher& matcher, std::string& text) {
    // The result needs its own string because MaskText appends to it while still reading from the
    // original.
    std::string out;
    if (MaskText(matcher, text, out)) text = std::move(out);
}

void maskValue(const SecretMatcher& matcher, Value& value) {
    if (auto* s = value.get_if<std::string>()) {
        maskString(matcher, *s);
    } else if (const auto* d = value.get_if<double>()) {
        // Shown as its shortest text: hidden whole when that holds a secret.
        if (!FindSecrets(matcher, FormatDouble(*d)).empty()) value = std::string(kHiddenText);
    } else if (const auto* i = value.get_if<int64_t>()) {
        // One hit hides the whole number, as an integer cannot hold the marker: with 1234 secret,
        // 912345 turns into the marker string, leaving no digits around it.
        if (!FindSecrets(matcher, std::to_string(*i)).empty()) value = std::string(kHiddenText);
    } else if (auto* strings = value.get_if<std::vector<std::string>>()) {
        for (std::string& s : *strings) maskString(matcher, s);
    } else if (auto* list = value.get_if<ValueList>()) {
        for (Value& element : *list) maskValue(matcher, element);
    } else if (auto* object = value.get_if<ValueMap>()) {
        // Masking can change a member's name, so the members move into a fresh map under their new
        // names.
        ValueMap masked;
        for (auto& [name, member] : *object) {
            std::string key = name;
            maskString(matcher, key);
            maskValue(matcher, member);
            masked[std::move(key)] = std::move(member);
        }
        *object = std::move(masked);
    }
}

}  // namespace

std::vector<Span> FindSecrets(const SecretMatcher& matcher, std::string_view text) {
    std::vector<Span> spans = matcher.Find(text);
    if (text.find('\\') == std::string_view::npos) return spans;
    const Decoded decoded = decodeEscapes(text);
    for (const Span& s : matcher.Find(decoded.text)) {
        spans.push_back(Span{decoded.from[s.begin].begin, decoded.from[s.end - 1].end});
    }
    // Both searches may find the same bytes, and AppendMasked needs its spans in order and apart.
    return joined(std::move(spans));
}

bool MaskText(const SecretMatcher& matcher, std::string_view text, std::string& out) {
    std::vector<Span> spans = FindSecrets(matcher, text);
    if (spans.empty()) return false;
    AppendMasked(text, spans, out);
    return true;
}

void MaskEntry(const SecretMatcher& matcher, Entry& entry) {
    maskString(matcher, entry.message);
    std::vector<Fields::Item> items;
    bool changed = false;
    for (const auto& [name, value] : entry.fields) {
        Fields::Item item{name, value};
        // These two fields are carried over as they are, name and value.
        if (name != "adapterName" && name != "logger") {
            maskString(matcher, item.first);
            maskValue(matcher, item.second);
            changed |= item != Fields::Item{name, value};
        }
        items.push_back(std::move(item));
    }
    if (changed) entry.fields = Fields(std::move(items));
}

}  // namespace ostrel::log
