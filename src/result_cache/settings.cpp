/*
 * Holds the cache settings of the process and parses the words and sizes they are given as. The
 * first access fills them from the environment; SetSettings then replaces them as a whole. No lock
 * guards that replacement, so it has to happen before other tasks read the settings.
 */
#include "result_cache/settings.hpp"

#include <cstdlib>

#include "util/message.hpp"
#include "util/settings_variables.hpp"

namespace ostrel::result_cache {
namespace {

CacheSettings& current() {
    static CacheSettings settings = SettingsFromEnvironment();
    return settings;
}

// An unset variable reads as empty text, the same as one set to nothing.
std::string envOr(std::string_view name) {
    const char* v = settings::SettingValue(name);
    return v == nullptr ? std::string() : std::string(v);
}

}  // namespace

Result<CacheMode> ParseCacheMode(std::string_view word) {
    if (word == "read-write") return CacheMode::ReadWrite;
    if (word == "read") return CacheMode::Read;
    if (word == "off") return CacheMode::Off;
    return fail(Sprintf("unknown cache mode %q: expected read-write, read or off", word));
}

Result<uint64_t> ParseByteSize(std::string_view text) {
    size_t n = 0;
    uint64_t value = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9') {
        const uint64_t next = value * 10 + static_cast<uint64_t>(text[n] - '0');
        // Unsigned arithmetic wraps on overflow, and dividing the wrapped number by ten no longer
        // gives back the old value.
        if (next / 10 != value) return fail(Sprintf("size %q is too large", text));
        value = next;
        ++n;
    }
    if (n == 0) return fail(Sprintf("invalid size %q: expected a number of bytes, e.g. 512M or 2G", text));
    std::string_view unit = text.substr(n);
    int shift = 0;
    if (!unit.empty()) {
        constexpr std::string_view kUnits = "KMGT";
        auto at = kUnits.find(unit.front());
        if (at == std::string_view::npos || !(unit.size() == 1 || unit.substr(1) == "B" || unit.substr(1) == "iB")) {
            return fail(Sprintf("invalid size %q: expected a number of bytes, e.g. 512M or 2G", text));
        }
        // K is at index 0 and gives a shift of 10, G at index 2 gives 30, so "2G" becomes 2 << 30
        // = 2147483648.
        shift = 10 * static_cast<int>(at + 1);
    }
    // Non-zero bits among the top `shift` would be lost. The test for a shift above zero comes
    // first because shifting a 64-bit value by 64 is undefined.
    if (shift > 0 && (value >> (64 - shift)) != 0) return fail(Sprintf("size %q is too large", text));
    return value << shift;
}

// The mode and the size cap keep their defaults here. SetSettings overwrites everything, so a
// caller that wants to keep the environment's values starts from this result.
CacheSettings SettingsFromEnvironment() {
    CacheSettings s;
    s.remoteUrl = envOr(settings::kRemoteCache);
    s.remoteHeader = envOr(settings::kRemoteCacheHeader);
    s.secret = envOr(settings::kCacheSecret);
    return s;
}

void SetSettings(CacheSettings settings) { current() = std::move(settings); }

const CacheSettings& Settings() { return current(); }

}  // namespace ostrel::result_cache
