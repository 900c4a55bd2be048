/*
 * Checks which strings count as versions and how two of them compare, each through a table of
 * cases. The two tests meet in the malformed strings: what the first table refuses still has a
 * place in the ordering, below valid versions and level with other malformed text.
 */
#include "util/semver.hpp"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// One or two numbers suffice, but a suffix needs all three. Leading zeros are refused in the
// version numbers and in numeric pre-release parts, yet pass in 0a, which is not a number, and in
// build data.
TEST(Semver, Validity) {
    struct Case {
        const char* text;
        bool valid;
    };
    // clang-format off
    const Case cases[] = {
        {"v1", true},          {"v1.2", true},           {"v1.2.3", true},        {"v0.0.0", true},
        {"v1.2.3-rc.1", true}, {"v1.2.3-rc.1+b.7", true}, {"v1.2.3+build", true},  {"v1.2.3-x-y", true},
        {"1.2.3", false},      {"v", false},             {"v01.2.3", false},      {"v1.02", false},
        {"v1.2-rc", false},    {"v1+b", false},          {"v1.2.3-", false},      {"v1.2.3-a..b", false},
        {"v1.2.3-01", false},  {"v1.2.3+", false},       {"v1.2.3.4", false},     {"v1.2.3-a_b", false},
        {"v1.2.3 ", false},    {"vx", false},            {"v1.2.3-0a", true},     {"v1.2.3+01", true},
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(IsValidSemver(c.text), c.valid) << c.text;
}

TEST(Semver, Order) {
    struct Case {
        const char* a;
        const char* b;
        int want;
    };
    // The 21-digit major exceeds 64 bits, so numbers cannot be compared through a built-in integer
    // of that size. v1.0-rc is malformed and therefore sorts below v0.0.1.
    const Case cases[] = {
        {"v1.10.0", "v1.2.0", 1},
        {"v1.2.0", "v1.2.0", 0},
        {"v2", "v2.0.0", 0},
        {"v2.1", "v2.0.9", 1},
        {"v1.0.0-rc.1", "v1.0.0", -1},
        {"v1.0.0-alpha", "v1.0.0-alpha.1", -1},
        {"v1.0.0-alpha.1", "v1.0.0-alpha.beta", -1},
        {"v1.0.0-beta.2", "v1.0.0-beta.11", -1},
        {"v1.0.0-rc.1", "v1.0.0-beta.11", 1},
        {"v1.0.0-1", "v1.0.0-a", -1},
        {"v1.0.0+b1", "v1.0.0+b2", 0},
        {"v1.0.0+b1", "v1.0.0", 0},
        {"v10.0.0", "v9.99.99", 1},
        {"v123456789012345678901.0.0", "v99.0.0", 1},
        {"bad", "v0.0.0", -1},
        {"bad", "worse", 0},
        {"v0.0.1", "v1.0-rc", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CompareSemver(c.a, c.b), c.want) << c.a << " vs " << c.b;
        // Swapping the sides must flip the sign, which also pins results to exactly -1, 0 or 1.
        EXPECT_EQ(CompareSemver(c.b, c.a), -c.want) << c.b << " vs " << c.a;
    }
}

}  // namespace
}  // namespace ostrel
