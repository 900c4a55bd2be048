/*
 * Matches resource keys against a fixed table of environment variables and reads such variables
 * from the environment. A lookup walks the table in order, compares the first byte, then compares
 * name and key segment by segment, without building a normalised copy of either. Reading a value
 * does not consult the table, so it works for a name that is not listed.
 */
#include "util/settings_variables.hpp"

#include <array>
#include <cstdlib>
#include <string>

namespace ostrel::settings {
namespace {

constexpr std::array kSettings = {
    SettingVariable{kCacheDir, "the package cache directory"},
    SettingVariable{kRegistryUrl, "the root registry to download when none is installed"},
    SettingVariable{kDefaultVersionLabel, "the label used when no version is given (default \"latest\")"},
    SettingVariable{kAllowHttpLoopback, "\"1\" allows plain http to a loopback address (tests, local mirrors)"},
    SettingVariable{kHttpTimeout, "seconds a download may take to connect (default 30)"},
    SettingVariable{kHttpLowSpeed, "seconds a download may stay below 1 KiB/s before it is stopped (default 60)"},
    SettingVariable{kMaxDocumentBytes, "largest registry or workflow file downloaded, in bytes (default 64 MiB)"},
    SettingVariable{kCi, "the CI service whose log commands the console uses (auto, github, gitlab, none)"},
    SettingVariable{kTimeout, "the default time limit of every adapter program"},
    SettingVariable{kJobs, "at most this many adapter programs run at once"},
    SettingVariable{kStrict, "load-time warnings of the workflow files are errors"},
    SettingVariable{kRemoteCache, "the URL of the remote result cache"},
    SettingVariable{kRemoteCacheHeader, "the token or header sent to the remote result cache"},
    SettingVariable{kCacheSecret, "the key of the digests of sensitive values in cache keys"},
};

// Each name in kSettings must begin with this and go on after it: the lookup skips this many bytes
// unchecked and reads the one that follows.
constexpr std::string_view kPrefix = "OSTREL_";

char keyChar(char c) {
    if (c == '_') return '.';
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The next "."-separated segment of `rest`, taken off it.
std::string_view nextSegment(std::string_view& rest) {
    size_t end = 0;
    while (end < rest.size() && keyChar(rest[end]) != '.') ++end;
    std::string_view segment = rest.substr(0, end);
    // Steps over the separator too; at the last segment the rest becomes empty, which ends the
    // loop in sameKey.
    rest = end < rest.size() ? rest.substr(end + 1) : std::string_view();
    return segment;
}

// A "*" segment of the key stands for any one segment, as in a schema name.
bool sameKey(std::string_view name, std::string_view key) {
    name.remove_prefix(kPrefix.size());
    while (!name.empty() || !key.empty()) {
        // One side ran out of segments first: "http" does not match OSTREL_HTTP_TIMEOUT, and "*"
        // never covers two segments.
        if (name.empty() || key.empty()) return false;
        std::string_view a = nextSegment(name), b = nextSegment(key);
        if (b == "*") continue;
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i) {
            if (keyChar(a[i]) != keyChar(b[i])) return false;
        }
    }
    return true;
}

}  // namespace

std::span<const SettingVariable> AllSettings() { return kSettings; }

const SettingVariable* SettingForKey(std::string_view key) {
    // front() below needs at least one byte.
    if (key.empty()) return nullptr;
    for (const auto& s : kSettings) {
        // Unless the key's first segment is "*", the first segments must begin
        // alike: most keys are told apart by one byte.
        if (key.front() != '*' && keyChar(key.front()) != keyChar(s.name[kPrefix.size()])) continue;
        // With "*" several names can fit and the first in table order wins: "cache.*" gives
        // OSTREL_CACHE_DIR, not OSTREL_CACHE_SECRET.
        if (sameKey(s.name, key)) return &s;
    }
    return nullptr;
}

const char* SettingValue(std::string_view name) {
    // getenv needs a terminated string, which a string_view does not promise, hence the copy. The
    // result points into the environment, so a later change to that variable may invalidate it.
    const char* v = std::getenv(std::string(name).c_str());
    return (v != nullptr && *v != '\0') ? v : nullptr;
}

}  // namespace ostrel::settings
