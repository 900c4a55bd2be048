/*
 * Checks the table of settings from two sides: looking up a setting by a resource key that spells
 * its name, and the consistency of the table itself, whose names must be prefixed, distinct and
 * explained.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "util/settings_variables.hpp"

namespace ostrel::settings {
namespace {

TEST(SettingsVariables, ResourceKeysThatSpellASetting) {
    struct Case {
        std::string key;
        std::string setting;  // empty: none
    };
    // Case is ignored and a dot stands for an underscore, but the prefix must be left out and the
    // rest must match whole. The pattern remote.* fits two settings and yields the shorter,
    // OSTREL_REMOTE_CACHE.
    const Case cases[] = {
        {"cache.dir", "OSTREL_CACHE_DIR"},
        {"CACHE_DIR", "OSTREL_CACHE_DIR"},
        {"Remote.Cache", "OSTREL_REMOTE_CACHE"},
        {"remote.cache.header", "OSTREL_REMOTE_CACHE_HEADER"},
        {"remote.*", "OSTREL_REMOTE_CACHE"},
        {"http.low.speed", "OSTREL_HTTP_LOW_SPEED"},
        {"default.version.label", "OSTREL_DEFAULT_VERSION_LABEL"},
        {"remote", ""},
        {"remote.cache.x", ""},
        {"remote.cach", ""},
        {"cache.dirs", ""},
        {"ostrel.cache.dir", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        const SettingVariable* found = SettingForKey(c.key);
        // A null result becomes an empty string, so a key without a setting compares like the
        // others.
        EXPECT_EQ(found == nullptr ? std::string() : std::string(found->name), c.setting) << c.key;
    }
}

TEST(SettingsVariables, OneListOfDistinctPrefixedNames) {
    std::set<std::string_view> names;
    for (const auto& s : AllSettings()) {
        EXPECT_TRUE(s.name.starts_with("OSTREL_")) << s.name;
        EXPECT_FALSE(s.meaning.empty()) << s.name;
        EXPECT_TRUE(names.insert(s.name).second) << s.name;
    }
    // Needs the set filled above. A constant missing from the table fails here; a new one is
    // covered only once listed.
    for (auto name : {kCacheDir, kRegistryUrl, kDefaultVersionLabel, kAllowHttpLoopback, kHttpTimeout, kHttpLowSpeed,
                      kMaxDocumentBytes, kCi, kTimeout, kJobs, kStrict, kRemoteCache, kRemoteCacheHeader, kCacheSecret})
        EXPECT_TRUE(names.contains(name)) << name;
}

}  // namespace
}  // namespace ostrel::settings
