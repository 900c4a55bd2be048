/*
 * Checks that an error keeps its text and identity while it passes through functions with
 * different result types, and that a result converts to and from a plain std::expected. Three
 * helpers form the chain: check calls length, which calls lookUp, where the sentinel gets wrapped.
 */
#include <gtest/gtest.h>

#include <string>

#include "util/error.hpp"

namespace ostrel {
namespace {

const Error& sentinel() {
    // A single static object, so that comparisons by identity have one error to refer to.
    static const Error err("no such thing");
    return err;
}

Result<std::string> lookUp(bool found) {
    if (!found) return fail(wrap(sentinel(), "looking up"));
    return std::string("thing");
}

Result<int> length(bool found) {
    auto name = lookUp(found);
    // The error moves from a string result into an int result without being wrapped again, so the
    // text gains no second prefix.
    if (!name) return name.error();
    return static_cast<int>(name->size());
}

Status check(bool found) {
    auto n = length(found);
    if (!n) return n.error();
    return {};
}

TEST(ResultValue, PassingAnErrorOnKeepsItsTextAndIdentity) {
    Status failed = check(false);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "looking up: no such thing");
    EXPECT_TRUE(is(failed.error(), sentinel()));

    Result<int> found = length(true);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, 5);
    EXPECT_TRUE(check(true));
}

TEST(ResultValue, ConvertsLikeTheExpectedItIs) {
    std::expected<int, Error> plain = 7;
    Result<int> r = plain;
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 7);

    r = fail("later");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "later");
    r = std::unexpected<Error>(sentinel());
    EXPECT_TRUE(r.error().same(sentinel()));
    r = 8;
    EXPECT_EQ(r.value_or(0), 8);

    const std::expected<int, Error>& base = r;
    EXPECT_EQ(*base, 8);
}

}  // namespace
}  // namespace ostrel
