/*
 * Tests the driver that runs adapters once their stage is enabled, with fake adapters whose bodies
 * succeed, fail, throw or enable more work. A test adds its adapters to the manager, enables a
 * stage and drains the results of ExecuteAdapters; an empty result means success. It then checks
 * results, adapter statuses, run counts and log entries against each other. Adapters of one stage
 * run at the same time, so results are compared without regard to their order.
 */
#include <new>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "manager/execution_driver.hpp"
#include "manager/required_resources_error.hpp"
#include "unit/manager_test_support.hpp"

namespace ostrel::testing {
namespace {

// Fixture with the two keys that the adapters below read and write. Fake takes the name, the
// stage, the keys read, the keys written and, if wanted, a body to run.
class DriverTest : public ManagerTest {
protected:
    void SetUp() override {
        ManagerTest::SetUp();
        Declare({{"d.x", Decl("string")}, {"d.y", Decl("string")}});
    }

    // Adapters must have been accepted before this call, as enabling is expected to succeed. By
    // the time it returns the results are drained, so bodies may refer to locals of the test.
    std::vector<std::optional<Error>> RunStage(const std::string& stage) {
        EXPECT_TRUE(manager->EnableAdaptersForStages({stage}));
        return Drain(ExecuteAdapters(*manager));
    }

    // Sorting removes the order in which adapters happened to finish. "<ok>" comes before texts
    // that begin with a letter, so expected lists start with the successes.
    static std::vector<std::string> Texts(const std::vector<std::optional<Error>>& results) {
        std::vector<std::string> out;
        for (const auto& r : results) out.push_back(r ? r->text() : "<ok>");
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(DriverTest, OneAdapterOneResult) {
    auto one = Fake("one", "s", {}, {});
    Accept(one);
    auto results = RunStage("s");
    EXPECT_EQ(Texts(results), (std::vector<std::string>{"<ok>"}));
    EXPECT_EQ(StatusText(one->GetStatus()), "done");
    EXPECT_EQ(one->runs.load(), 1);
    EXPECT_EQ(logs->Find("Starting Adapter: one").size(), 1u);
    EXPECT_EQ(logs->Find("Adapter finished", "one").size(), 1u);
}

TEST_F(DriverTest, AdaptersOfAStageRunTogether) {
    // Each waits until the other has started: they only finish if both run at once.
    std::atomic<int> started{0};
    auto meet = [&](State&, FakeAdapter&) -> Status {
        ++started;
        // The wait ends after about 500 times 10 ms, or five seconds. If adapters ran one after
        // another, the first would report "ran alone" instead of blocking the test for good.
        for (int i = 0; i < 500 && started.load() < 2; ++i) std::this_thread::sleep_for(10ms);
        return started.load() >= 2 ? Status{} : fail("ran alone");
    };
    Accept(Fake("left", "s", {}, {}, meet));
    Accept(Fake("right", "s", {}, {}, meet));
    EXPECT_EQ(Texts(RunStage("s")), (std::vector<std::string>{"<ok>", "<ok>"}));
}

TEST_F(DriverTest, OutcomesBecomeStatusesAndResults) {
    auto boom = Fake("boom", "s", {}, {}, [](State&, FakeAdapter&) -> Status { return fail("it broke"); });
    // Returned as it is, this error means skipped, and the result counts as a success.
    auto skip = Fake("skip", "s", {}, {}, [](State&, FakeAdapter& self) -> Status {
        return fail(RequiredResourcesNotAvailableError(self.GetName(), {"d.x"}));
    });
    // The same error with a context around it is an ordinary failure: the driver looks at the
    // outermost error, not at what it wraps.
    auto wrapped = Fake("wrapped", "s", {}, {}, [](State&, FakeAdapter& self) -> Status {
        return fail(wrap(RequiredResourcesNotAvailableError(self.GetName(), {"d.x"}), "context"));
    });
    auto fine = Fake("fine", "s", {}, {});
    for (const auto& a : {boom, skip, wrapped, fine}) Accept(a);
    auto results = RunStage("s");
    EXPECT_EQ(results.size(), 4u);
    EXPECT_EQ(Texts(results),
              (std::vector<std::string>{
                  "<ok>", "<ok>", "context: required resources [d.x] not available for adapter wrapped", "it broke"}));
    EXPECT_EQ(StatusText(boom->GetStatus()), "failed");
    EXPECT_EQ(StatusText(skip->GetStatus()), "skipped");
    EXPECT_EQ(StatusText(wrapped->GetStatus()), "failed");
    EXPECT_EQ(StatusText(fine->GetStatus()), "done");
    EXPECT_EQ(logs->Find("Adapter failed: it broke", "boom").size(), 1u);
    EXPECT_EQ(logs->Find("Adapter Skipped", "skip").size(), 1u);

    // A skipped adapter runs again when its stage is enabled again.
    auto again = RunStage("s");
    // One result shows that just the skipped adapter ran; those that are done or failed are not
    // started a second time.
    EXPECT_EQ(Texts(again), (std::vector<std::string>{"<ok>"}));
    EXPECT_EQ(skip->runs.load(), 2);
    EXPECT_EQ(boom->runs.load(), 1);
}

TEST_F(DriverTest, RunningOutOfMemoryFailsTheAdapterWithAMessage) {
    // The exception has to be turned into an error inside the driver, since one that leaves a
    // thread's function ends the whole process. The other adapter must still finish normally.
    auto hungry = Fake("hungry", "s", {}, {}, [](State&, FakeAdapter&) -> Status { throw std::bad_alloc(); });
    auto fine = Fake("fine", "s", {}, {});
    Accept(hungry);
    Accept(fine);
    EXPECT_EQ(Texts(RunStage("s")), (std::vector<std::string>{"<ok>", "out of memory"}));
    EXPECT_EQ(StatusText(hungry->GetStatus()), "failed");
    EXPECT_EQ(logs->Find("Adapter failed: out of memory", "hungry").size(), 1u);
}

TEST_F(DriverTest, AdapterEnablingAFurtherStageIsRunBySameDriver) {
    // Reads what the first adapter wrote and appends to it, so "hi" ends up as "hi!" in d.y.
    auto second = Fake("second", "next", {"d.x"}, {"d.y"}, [](State& state, FakeAdapter& self) -> Status {
        auto x = state.Get(&self, "d.x");
        if (!x) return x.error();
        return state.Set(self.GetName(), "d.y", Value(x->as<std::string>() + "!"));
    });
    auto first = Fake("first", "begin", {}, {"d.x"}, [](State& state, FakeAdapter& self) -> Status {
        // The value is set before the next stage is enabled; the other way round, the second
        // adapter could start without its input.
        if (auto st = state.Set(self.GetName(), "d.x", Value("hi")); !st) return st;
        // "NEXT" reaches the adapter of stage "next", so case does not matter in stage names.
        EXPECT_TRUE(state.EnableAdaptersForStages({"NEXT"}));
        return {};
    });
    Accept(first);
    Accept(second);
    // Just "begin" is enabled from outside, yet both results arrive in one drain: the driver must
    // not stop while a running adapter can still add work.
    auto results = RunStage("begin");
    EXPECT_EQ(Texts(results), (std::vector<std::string>{"<ok>", "<ok>"}));
    EXPECT_EQ(manager->Get(nullptr, "d.y").value(), Value("hi!"));
}

TEST_F(DriverTest, RefusedAdapterIsNeverStarted) {
    // Answers false while there is no adapter for the stage.
    ASSERT_FALSE(manager->EnableAdaptersForStages({"s"}));
    // The pattern d.* for reading also covers d.x, which the adapter itself writes, so it would
    // wait for its own output. Adding it is refused and marks it as failed.
    auto loop = Fake("loop", "s", {"d.*"}, {"d.x"});
    ASSERT_FALSE(manager->AddAdapter(loop));
    EXPECT_EQ(StatusText(loop->GetStatus()), "failed");
    EXPECT_TRUE(Drain(ExecuteAdapters(*manager)).empty());
    EXPECT_EQ(loop->runs.load(), 0);
}

TEST_F(DriverTest, AdapterThatIsNotQueuedIsRefused) {
    // Made but never accepted, so it is in no queue. Running it directly must leave its body
    // untouched and log one entry that names it.
    auto idle = Fake("idle", "s", {}, {});
    EXPECT_TRUE(RunAdapter(*manager, *idle));
    EXPECT_EQ(idle->runs.load(), 0);
    EXPECT_EQ(logs->Find("Adapter 'idle' is not queued for execution, but something attempted to run it anyway").size(),
              1u);
}

}  // namespace
}  // namespace ostrel::testing
