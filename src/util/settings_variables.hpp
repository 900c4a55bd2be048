// The environment variables that configure ostrel-cli itself. They share the
// "OSTREL_" prefix with resource assignments, so they are listed once here and
// never read as resource values.
#pragma once

#include <span>
#include <string_view>

namespace ostrel::settings {

inline constexpr std::string_view kCacheDir = "OSTREL_CACHE_DIR";
inline constexpr std::string_view kRegistryUrl = "OSTREL_REGISTRY_URL";
inline constexpr std::string_view kDefaultVersionLabel = "OSTREL_DEFAULT_VERSION_LABEL";
inline constexpr std::string_view kAllowHttpLoopback = "OSTREL_ALLOW_HTTP_LOOPBACK";
inline constexpr std::string_view kHttpTimeout = "OSTREL_HTTP_TIMEOUT";
inline constexpr std::string_view kHttpLowSpeed = "OSTREL_HTTP_LOW_SPEED";
inline constexpr std::string_view kMaxDocumentBytes = "OSTREL_MAX_DOCUMENT_BYTES";
inline constexpr std::string_view kCi = "OSTREL_CI";
inline constexpr std::string_view kTimeout = "OSTREL_TIMEOUT";
inline constexpr std::string_view kJobs = "OSTREL_JOBS";
inline constexpr std::string_view kStrict = "OSTREL_STRICT";
inline constexpr std::string_view kRemoteCache = "OSTREL_REMOTE_CACHE";
inline constexpr std::string_view kRemoteCacheHeader = "OSTREL_REMOTE_CACHE_HEADER";
inline constexpr std::string_view kCacheSecret = "OSTREL_CACHE_SECRET";

struct SettingVariable {
    std::string_view name;
    std::string_view meaning;
};

// Every setting, in the order the help text and the README show them.
std::span<const SettingVariable> AllSettings();

// The setting whose name, read as a resource key ("_" as ".", any letter case),
// is `key`; nullptr when none is.
const SettingVariable* SettingForKey(std::string_view key);

// The value of `name` in the environment, or nullptr when it is unset or empty.
const char* SettingValue(std::string_view name);

}  // namespace ostrel::settings
