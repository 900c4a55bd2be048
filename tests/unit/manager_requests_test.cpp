#include <gtest/gtest.h>

#include "manager/requests.hpp"

namespace ostrel {
namespace {

TEST(ReplySink, FanInClosesAfterTheLastWriter) {
    auto [queue, sinks] = ReplySink<int>::FanIn(2);
    sinks[0].Send(1);
    sinks[0].Close();
    sinks[0].Close();  // a second close of the same writer does not count
    EXPECT_FALSE(queue->closed());
    sinks[1].Send(2);
    sinks[1].Close();
    EXPECT_TRUE(queue->closed());
    EXPECT_EQ(queue->pop(), 1);
    EXPECT_EQ(queue->pop(), 2);
    EXPECT_EQ(queue->pop(), std::nullopt);

    auto [none, noSinks] = ReplySink<int>::FanIn(0);
    EXPECT_TRUE(noSinks.empty());
    EXPECT_TRUE(none->closed());
}

// A read waiting under several entries may be completed by each; only the first counts.
TEST(GetRequest, CompletesOnce) {
    auto [values, outs] = ReplySink<GetResponse>::FanIn(2);
    auto [errors, errs] = ReplySink<Error>::FanIn(2);
    GetRequest twice;
    twice.out = outs[0];
    twice.err = errs[0];
    GetRequest other;
    other.out = outs[1];
    other.err = errs[1];

    twice.DoneWithError(Error("first"));
    twice.DoneWithError(Error("second"));
    twice.Done();
    twice.out.Send(
        GetResponse("a.b", std::make_shared<const Value>(1)));  // after completion nothing reaches the reader
    EXPECT_FALSE(errors->closed()) << "the other read of the fan-in is still open";
    other.Done();
    EXPECT_TRUE(values->closed());
    EXPECT_EQ(values->pop(), std::nullopt);
    auto e = errors->pop();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->text(), "first");
    EXPECT_EQ(errors->pop(), std::nullopt);
}

}  // namespace
}  // namespace ostrel
