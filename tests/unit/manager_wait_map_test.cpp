/*
 * Checks how a read of a resource waits for its value and what ends the wait. The first tests go
 * through the manager: fake adapters are accepted, their stage is enabled and ExecuteAdapters runs
 * them, while reads stay open until the run has settled, the quiet point. The later tests leave
 * the manager out and call the wait map directly, where CleanResources is the quiet point and a
 * fake host says whether the run is busy and whether a driver listens. Both groups start from the
 * same schemas, and several tables call SetUp again in each pass so that one case leaves nothing
 * for the next.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <thread>

#include "manager/execution_driver.hpp"
#include "manager/wait_map.hpp"
#include "manager/wait_note.hpp"
#include "store/errors.hpp"
#include "unit/manager_test_support.hpp"
#include "util/json_value.hpp"

namespace ostrel::testing {
namespace {

// Tests that need other keys declare them on top of these. The `true` on a.secret marks it
// sensitive, which SensitiveValuesStayOutOfTheLog relies on.
const SchemaMap kSchemas = {
    {"a.in", Decl("string", false, "input")},
    {"a.out", Decl("string", false, "output")},
    {"a.num", Decl("int")},
    {"a.list", Decl("[]string")},
    {"a.secret", Decl("string", true)},
};

// Fixture for tests that go through the manager. A quiet point is held off by an adapter that is
// queued but not executed, which lets a test look at a read while it is still open.
class WaitMapTest : public ManagerTest {
protected:
    void SetUp() override {
        ManagerTest::SetUp();
        Declare(kSchemas);
    }

    // An accepted, queued adapter that no driver runs: it holds every quiet point back.
    std::shared_ptr<FakeAdapter> HoldQuietPoint(std::vector<std::string> produces = {}) {
        auto holder = Fake("holder", "hold", {}, std::move(produces));
        Accept(holder);
        // Enabling the stage queues the holder. Tests that use it do not call ExecuteAdapters, so
        // it stays queued until the test changes its status.
        EXPECT_TRUE(manager->EnableAdaptersForStages({"hold"}));
        return holder;
    }

    // Plays the driver's part at the end of a run. The status must be Done before FinishAdapter is
    // called, because the manager then looks for a quiet point and would still find the holder
    // pending otherwise.
    void Release(FakeAdapter& holder) {
        holder.SetStatus(AdapterStatus::Done);
        manager->FinishAdapter(holder);
    }

    // Collects up to `n` answers keyed by resource name, so the order of arrival does not matter.
    // A second answer for the same name would replace the first and make the map smaller than `n`.
    static std::map<std::string, Value> TakeResponses(const QueryStreams& q, size_t n) {
        std::map<std::string, Value> got;
        for (size_t i = 0; i < n; ++i) {
            auto r = q.responses->pop_for(5s);
            // An empty pop means the queue closed or five seconds went by. Either way the caller
            // gets a smaller map, so its comparison fails instead of the test hanging.
            if (!r) break;
            got[r->GetNamespace()] = r->GetValue();
        }
        return got;
    }
};

TEST_F(WaitMapTest, ReaderWaitsForProducerAndCompletesAtQuietPoint) {
    std::atomic<bool> produced{false};
    // Two layers to tell apart: an empty optional means the reader's body did not run, an error in
    // the Result means its read failed. Later tests use the same shape, hence the `read && *read`
    // checks and the double dereference.
    std::optional<Result<Value>> read;
    auto producer = Fake("producer", "run", {}, {"a.out"}, [&](State& state, FakeAdapter& self) -> Status {
        std::this_thread::sleep_for(50ms);  // the reader is registered by now
        // Raised before the Set, because the write may wake the reader at once. With the order
        // reversed the reader could see false although the producer had written.
        produced = true;
        return state.Set(self.GetName(), "a.out", Value("made"));
    });
    auto reader = Fake("reader", "run", {"a.out"}, {}, [&](State& state, FakeAdapter& self) -> Status {
        read = state.Get(&self, "a.out");
        EXPECT_TRUE(produced.load()) << "the read completed before its producer wrote";
        return {};
    });
    Accept(producer);
    Accept(reader);
    ASSERT_TRUE(manager->EnableAdaptersForStages({"run"}));
    auto results = Drain(ExecuteAdapters(*manager));
    EXPECT_EQ(results.size(), 2u);
    ASSERT_TRUE(read && *read) << (read ? read->error().text() : "no read");
    EXPECT_EQ(**read, Value("made"));
    EXPECT_EQ(StatusText(reader->GetStatus()), "done");
}

TEST_F(WaitMapTest, AReadWaitingLongerThanASecondIsNoted) {
    auto producer = Fake("producer", "run", {}, {"a.out"}, [](State& state, FakeAdapter& self) -> Status {
        // Sleeps 300 ms past the threshold, so the note falls due while the producer is still
        // running and can be named in it.
        std::this_thread::sleep_for(kWaitNoteAfter + 300ms);
        return state.Set(self.GetName(), "a.out", Value("made"));
    });
    auto reader = Fake("reader", "run", {"a.out"}, {}, CopyInputsTo(Value("x")));
    Accept(producer);
    Accept(reader);
    ASSERT_TRUE(manager->EnableAdaptersForStages({"run"}));
    Drain(ExecuteAdapters(*manager));
    EXPECT_EQ(logs->Find("Adapter reader is waiting for a.out (no value yet, produced by producer); still running: "
                         "producer",
                         "reader")
                  .size(),
              1u);
    EXPECT_TRUE(logs->Mentions("Adapter reader has its inputs after "));
    EXPECT_FALSE(logs->Mentions("Adapter producer is waiting")) << "the producer reads nothing";
}

TEST_F(WaitMapTest, EveryWriteBeforeTheQuietPointReachesTheReader) {
    // Declaring a.out as the holder's product also makes it a registered producer, so the query
    // below has both a producer and an unsettled run to wait for.
    auto holder = HoldQuietPoint({"a.out"});
    // A null adapter means the read comes from outside the run. It is registered before the
    // writes, so both values must arrive as separate answers and not just the latest one.
    auto q = manager->Query(nullptr, "a.out");
    ASSERT_TRUE(manager->Set("test", "a.out", Value("one")));
    ASSERT_TRUE(manager->Set("test", "a.out", Value("two")));
    auto first = q.responses->pop_for(5s);
    auto second = q.responses->pop_for(5s);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->GetValue(), Value("one"));
    EXPECT_EQ(second->GetValue(), Value("two"));
    // An empty pop alone could mean a timeout or a closed queue, so `closed()` is asked as well.
    // Here the queue must be empty but open; after the release below it must be empty and closed.
    EXPECT_EQ(q.errors->pop_for(50ms), std::nullopt);
    EXPECT_FALSE(q.errors->closed()) << "completed while an adapter was still queued";

    Release(*holder);
    EXPECT_EQ(q.responses->pop_for(5s), std::nullopt);
    EXPECT_TRUE(q.responses->closed());
    EXPECT_EQ(q.errors->pop_for(5s), std::nullopt);
    EXPECT_TRUE(q.errors->closed());
    // Two writes make one overwrite: the first fills an empty resource and is not reported as
    // such.
    EXPECT_EQ(logs->Find("Resource 'a.out' has been overwritten", "test").size(), 1u);
}

TEST_F(WaitMapTest, WildcardReaderSeesEveryMatchingWrite) {
    // The same reads and writes against one wildcard declaration and against two concrete ones.
    // The reader must not be able to tell the difference, and its answers carry the concrete names
    // w.x and w.y in both cases.
    const SchemaMap cases[] = {
        {{"w.*", Decl("int")}},
        {{"w.x", Decl("int")}, {"w.y", Decl("int")}},
    };
    for (const auto& schemas : cases) {
        // The test framework has already called SetUp once and calls TearDown again after the
        // test, so with the calls in this loop both must bear being repeated.
        SetUp();
        Declare(schemas);
        auto holder = HoldQuietPoint();
        auto q = manager->Query(nullptr, "w.*");
        ASSERT_TRUE(manager->Set("test", "w.x", Value(1)));
        ASSERT_TRUE(manager->Set("test", "w.y", Value(2)));
        auto got = TakeResponses(q, 2);
        EXPECT_EQ(got, (std::map<std::string, Value>{{"w.x", Value(int64_t{1})}, {"w.y", Value(int64_t{2})}}))
            << schemas.begin()->first;
        Release(*holder);
        EXPECT_EQ(q.errors->pop_for(5s), std::nullopt);
        EXPECT_TRUE(q.errors->closed());
        TearDown();
    }
}

TEST_F(WaitMapTest, ReadsThatCannotBeAnswered) {
    Declare({{"b.x", Decl("int")}, {"b.y", Decl("int")}});
    struct Case {
        std::string key, want;
        const Error* sentinel;
    };
    // A null sentinel means that only the text is compared. The other rows also check that the
    // error can be recognised by kind with `is`, not just by its wording.
    const Case cases[] = {
        {"a.in", "resource not initialized: a.in", &ErrResourceNotInitialized()},
        {"zz.top", "resource not found: zz.top", &ErrResourceNotFound()},
        {"b.*", "invalid key b.* to get resource, please use optional config", nullptr},
    };
    // A wildcard query that matches no declared resource is not an error: both queues come back
    // closed and empty. Asking for the concrete name zz.top fails instead, as the table shows.
    auto none = manager->Query(nullptr, "zz.*");
    EXPECT_TRUE(none.responses->closed() && none.errors->closed());

    // Lists all three keys as consumed, since a read outside that list would be refused for
    // another reason and kill the adapter. It is not accepted by the manager, so no run holds back
    // the failures.
    auto reader = Fake("reader", "s", {"a.in", "zz.top", "b.*"}, {});
    for (const auto& c : cases) {
        // Each key is asked once from outside the run and once as an adapter, because the second
        // way also changes the adapter's status, which must be restored after the failure.
        for (Adapter* asker : {static_cast<Adapter*>(nullptr), static_cast<Adapter*>(reader.get())}) {
            auto got = manager->Get(asker, c.key);
            ASSERT_FALSE(got) << c.key;
            EXPECT_EQ(got.error().text(), c.want);
            EXPECT_TRUE(!c.sentinel || is(got.error(), *c.sentinel)) << c.key;
        }
        EXPECT_EQ(StatusText(reader->GetStatus()), "running") << "a failed read leaves the adapter waiting: " << c.key;
    }
}

TEST_F(WaitMapTest, ReadOfUnproducedResourceFailsOnceTheRunIsQuiet) {
    auto holder = HoldQuietPoint();
    // Get blocks until the quiet point, so it runs on another thread while this one decides when
    // the holder ends.
    auto pending = std::async(std::launch::async, [&] { return manager->Get(nullptr, "a.in"); });
    EXPECT_EQ(pending.wait_for(100ms), std::future_status::timeout);
    Release(*holder);
    ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
    auto got = pending.get();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "resource not initialized: a.in");
}

// One wildcard declaration covers what the reader reads and what it writes, so the
// reader is a producer of the very entry it waits on.
TEST_F(WaitMapTest, ReaderThatAlsoWritesUnderTheSameWildcardIsReleased) {
    Declare({{"w.*", Decl("string")}, {"v.*", Decl("string")}});
    for (const bool produced : {true, false}) {
        SCOPED_TRACE(produced ? "the value is produced" : "nothing is produced");
        // Both passes share one manager, so stage, adapter names and namespace differ between
        // them. Otherwise the value written as w.p in the first pass would answer the read that is
        // meant to fail in the second.
        const std::string stage = produced ? "made" : "missing";
        const std::string ns = produced ? "w" : "v";
        std::optional<Result<Value>> read;
        auto producer =
            Fake("p-" + stage, stage, {}, {ns + ".p"}, [&, produced](State& state, FakeAdapter& self) -> Status {
                return produced ? state.Set(self.GetName(), ns + ".p", Value("made")) : Status{};
            });
        auto reader =
            Fake("q-" + stage, stage, {ns + ".p"}, {ns + ".q"}, [&](State& state, FakeAdapter& self) -> Status {
                // The reader waits under the entry that it also produces for through its `.q`
                // name. Waiting for all producers to finish would mean waiting for itself.
                read = state.Get(&self, ns + ".p");
                return {};
            });
        Accept(producer);
        Accept(reader);
        ASSERT_TRUE(manager->EnableAdaptersForStages({stage}));
        auto finished = std::async(std::launch::async, [&] { return Drain(ExecuteAdapters(*manager)); });
        ASSERT_EQ(finished.wait_for(10s), std::future_status::ready) << "the reader was never released";
        EXPECT_EQ(finished.get().size(), 2u);
        ASSERT_TRUE(read);
        if (produced) {
            ASSERT_TRUE(*read) << read->error().text();
            EXPECT_EQ(**read, Value("made"));
        } else {
            ASSERT_FALSE(*read);
            // The error names the declared pattern v.* and not the key v.p that was asked for,
            // because the wait is kept under the declaration.
            EXPECT_EQ(read->error().text(), "resource not initialized: v.*");
        }
    }
}

TEST_F(WaitMapTest, WritesAndAppends) {
    ASSERT_TRUE(manager->Set("cli", "a.list", Value(std::vector<std::string>{"x"})));
    // The appended text is written with blanks around it and expected back as "y", so appending a
    // string to a list trims it.
    ASSERT_TRUE(manager->SetOrAppend("cli", "a.list", Value(" y ")));
    ASSERT_TRUE(manager->Append("cli", "a.list", Value("z")));
    ASSERT_TRUE(manager->SetOrAppend("cli", "a.num", Value(4)));  // a plain resource is set
    EXPECT_EQ(manager->Get(nullptr, "a.list").value(), Value(std::vector<std::string>{"x", "y", "z"}));
    EXPECT_EQ(manager->Get(nullptr, "a.num").value(), Value(int64_t{4}));

    auto notArray = manager->Append("cli", "a.num", Value(5));
    ASSERT_FALSE(notArray);
    EXPECT_EQ(notArray.error().text(), "the resource a.num adapter cli want to append is not an array");
    // A value of the wrong type is rejected before it is stored, so the 4 written earlier is still
    // there, as the next read shows.
    auto wrongType = manager->Set("cli", "a.num", Value("five"));
    ASSERT_FALSE(wrongType);
    EXPECT_EQ(manager->Get(nullptr, "a.num").value(), Value(int64_t{4}));
    // The two appends are counted, one through SetOrAppend and one through Append. The first Set
    // of the list and the SetOrAppend on the plain a.num do not log an added entry.
    EXPECT_EQ(logs->Find("Added entry to resource 'a.list'", "cli").size(), 2u);
    auto fields = manager->Fields();
    // Sorted so that the test does not depend on the order in which Fields returns the names.
    // Declared resources without a value, such as a.in, are not among them.
    std::sort(fields.begin(), fields.end());
    EXPECT_EQ(fields, (std::vector<std::string>{"a.list", "a.num"}));
}

TEST_F(WaitMapTest, SensitiveValuesStayOutOfTheLog) {
    Declare({{"a.keys", Decl("[]string", true)}});
    ASSERT_TRUE(manager->Set("cli", "a.secret", Value("hunter2")));
    ASSERT_TRUE(manager->Set("cli", "a.secret", Value("hunter3")));
    ASSERT_TRUE(manager->SetOrAppend("cli", "a.keys", Value("hunter4")));
    ASSERT_TRUE(manager->Set("cli", "a.in", Value("plain")));
    // The secrets all start with "hunter", so one search covers the first write, the overwrite and
    // the append.
    EXPECT_FALSE(logs->Mentions("hunter"));
    EXPECT_EQ(logs->Find("Provided value for resource 'a.secret'", "cli").size(), 2u);  // info and debug
    EXPECT_EQ(logs->Find("Resource 'a.secret' has been overwritten with value", "cli").size(), 1u);
    EXPECT_EQ(logs->Find("Added entry to resource 'a.keys'", "cli").size(), 2u);
    // The counterpart: a value that is not sensitive does appear in the log, which shows that the
    // search above would have found a leaked one.
    EXPECT_EQ(logs->Find("Provided value 'plain' for resource 'a.in'", "cli").size(), 1u);
}

// A set-mode default adapter: produces its one resource with the given value.
std::shared_ptr<FakeAdapter> DefaultFor(const std::string& ns, Value value, std::string name = "dflt") {
    // The last argument is the adapter type, and it makes the manager file the adapter as a
    // default instead of accepting it for a stage. No test enables the stage "any", so a run shows
    // that a quiet point started it.
    return std::make_shared<FakeAdapter>(
        std::move(name), "any", std::vector<std::string>{}, std::vector<std::string>{ns},
        [ns, value](State& state, FakeAdapter& self) { return state.Set(self.GetName(), ns, value); }, "default");
}

TEST_F(WaitMapTest, DefaultAdapterRunsOnlyWhenNothingElseProvides) {
    struct Case {
        std::string name;
        bool preset;            // the resource has a value before the run
        bool producerWrites;    // another adapter of the run produces it
        bool producerDeclares;  // that adapter declares it but may not write it
        std::string wantValue;
        int wantDefaultRuns;
    };
    // In the last row the producer ends without writing. While it runs the default must hold back;
    // once it is done the resource is still unset, so the default runs once and the reader gets
    // "default".
    const Case cases[] = {
        {"no value, no producer", false, false, false, "default", 1},
        {"value already set", true, false, false, "preset", 0},
        {"producer writes it", false, true, true, "produced", 0},
        {"producer leaves it unset", false, false, true, "default", 1},
    };
    for (const auto& c : cases) {
        SetUp();
        auto dflt = DefaultFor("a.in", Value("default"));
        Accept(dflt);
        if (c.preset) {
            ASSERT_TRUE(manager->Set("cli", "a.in", Value("preset")));
        }
        if (c.producerDeclares) {
            // Copied for the lambda, which runs later in ExecuteAdapters, when this block and its
            // locals are gone.
            const bool writes = c.producerWrites;
            Accept(Fake("producer", "run", {}, {"a.in"}, [writes](State& state, FakeAdapter& self) -> Status {
                // Gives the reader time to register while the producer is still running, the
                // moment at which a default adapter must not start yet.
                std::this_thread::sleep_for(20ms);
                return writes ? state.Set(self.GetName(), "a.in", Value("produced")) : Status{};
            }));
        }
        std::optional<Result<Value>> read;
        Accept(Fake("reader", "run", {"a.in"}, {}, [&](State& state, FakeAdapter& self) -> Status {
            read = state.Get(&self, "a.in");
            return {};
        }));
        ASSERT_TRUE(manager->EnableAdaptersForStages({"run"}));
        Drain(ExecuteAdapters(*manager));
        ASSERT_TRUE(read && *read) << c.name;
        EXPECT_EQ(**read, Value(c.wantValue)) << c.name;
        EXPECT_EQ(dflt->runs.load(), c.wantDefaultRuns) << c.name;
        // "loaded" is the status of an adapter that was not started, so this confirms the run
        // count from the other side.
        EXPECT_EQ(StatusText(dflt->GetStatus()), c.wantDefaultRuns ? "done" : "loaded") << c.name;
        TearDown();
    }
}

TEST_F(WaitMapTest, DefaultAdapterRegistration) {
    struct Case {
        std::vector<std::string> produces;
        std::string want;
    };
    // A default adapter stands for exactly one resource, so two and none are both refused, and a
    // wildcard is refused because it could stand for several.
    const Case cases[] = {
        {{"a.in", "a.out"}, "default adapters can only set a single value"},
        {{}, "default adapters can only set a single value"},
        {{"a.*"}, "wildcard patterns (*) are not allowed in default adapter resources"},
    };
    for (const auto& c : cases) {
        auto adapter =
            std::make_shared<FakeAdapter>("bad", "any", std::vector<std::string>{}, c.produces, nullptr, "default");
        auto st = manager->AddAdapter(adapter);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().text(), c.want);
    }
    // The names a_in and a.in are taken as the same resource, so the second default replaces the
    // first and the message gives the dotted form.
    Accept(DefaultFor("a_in", Value("one"), "first"));
    Accept(DefaultFor("a.in", Value("two"), "second"));
    EXPECT_EQ(logs->Find("A default adapter already exists for the resource \"a.in\", overwriting it").size(), 1u);
    EXPECT_FALSE(manager->CheckForAdapter("first")) << "a filed default adapter is not accepted";
}

TEST_F(WaitMapTest, DefaultAdapterIsNotActivatedWithoutADriver) {
    Accept(DefaultFor("a.in", Value("late")));
    // Without a driver nobody would run the default adapter, so the read must fail as unset
    // instead of waiting for it.
    auto got = manager->Get(nullptr, "a.in");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "resource not initialized: a.in");
}

// The default adapter type as the wait map builds it for a deprecated resource:
// its configuration names the successor and the value.
Result<AdapterPtr> buildSetModeDefault(std::shared_ptr<AdapterConfig> config) {
    auto parsed = ParseJsonValue(config->Config);
    if (!parsed) return parsed.error();
    // The configuration is JSON with a `set` object that holds `key` and `value`. The key becomes
    // the one resource the adapter produces.
    const auto& set = parsed->as<ValueMap>().at("set").as<ValueMap>();
    const std::string key = set.at("key").as<std::string>();
    const Value value = set.at("value");
    auto adapter = std::make_shared<FakeAdapter>(
        config->Name, config->Stage, std::vector<std::string>{}, std::vector<std::string>{key},
        [key, value](State& state, FakeAdapter& self) { return state.Set(self.GetName(), key, value); }, "default");
    return AdapterPtr(adapter);
}

TEST_F(WaitMapTest, DeprecatedResourceFeedsItsSuccessor) {
    // Has to be registered before the writes below, since a write to a deprecated resource with a
    // successor builds an adapter of this type.
    RegisterAdapter("default", buildSetModeDefault);
    // The arguments after the type are the message and the successor. With no message, old.name
    // gets the standard wording built from its successor; old.other has its own message and no
    // successor, so it creates no default adapter.
    Declare({{"old.name", Deprecated("string", "", "new.name")},
             {"old.other", Deprecated("string", "stop using it", "")},
             {"new.name", Decl("string")}});
    ASSERT_TRUE(manager->Set("writer", "old.name", Value("first")));
    // Each write to old.name files a default adapter for new.name, so the second replaces the
    // first. That is why one overwrite is logged and why the reader later gets "kept" and not
    // "first".
    ASSERT_TRUE(manager->Set("writer", "old.name", Value("kept")));
    ASSERT_TRUE(manager->Set("writer", "old.other", Value("x")));
    EXPECT_EQ(logs->Find("the old.name resource is deprecated and will not be supported in future releases. "
                         "Please use new.name instead",
                         "writer")
                  .size(),
              2u);
    EXPECT_EQ(logs->Find("stop using it", "writer").size(), 1u);
    EXPECT_EQ(logs->Find("A default adapter already exists for the resource \"new.name\", overwriting it").size(), 1u);
    EXPECT_EQ(manager->Get(nullptr, "old.name").value(), Value("kept"));

    std::optional<Result<Value>> read;
    Accept(Fake("reader", "run", {"new.name"}, {}, [&](State& state, FakeAdapter& self) -> Status {
        read = state.Get(&self, "new.name");
        return {};
    }));
    ASSERT_TRUE(manager->EnableAdaptersForStages({"run"}));
    Drain(ExecuteAdapters(*manager));
    ASSERT_TRUE(read && *read);
    EXPECT_EQ(**read, Value("kept"));
    // Filed default adapters are not found by name, so finding this one shows that it was accepted
    // when the quiet point started it.
    EXPECT_TRUE(manager->CheckForAdapter("Default new.name"));
}

TEST_F(WaitMapTest, ReadOutsideConsumedPatternsBanishesTheAdapter) {
    // Without a kill queue only the status changes.
    auto idle = Fake("idle", "none", {"a.in"}, {});
    // This adapter was not accepted or run, so there is nothing to stop. The read is refused and
    // the status changes, but no kill is logged.
    auto st = manager->Get(idle.get(), "a.out");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "resource a.out not in this adapters list of consumed resources");
    EXPECT_EQ(StatusText(idle->GetStatus()), "killed");
    EXPECT_FALSE(logs->Mentions("Killing adapter"));

    auto nosy = Fake("nosy", "run", {"a.in"}, {}, [](State& state, FakeAdapter& self) -> Status {
        EXPECT_FALSE(state.Get(&self, "a.out"));
        return {};
    });
    Accept(nosy);
    ASSERT_TRUE(manager->EnableAdaptersForStages({"run"}));
    auto results = Drain(ExecuteAdapters(*manager));
    ASSERT_EQ(results.size(), 1u);
    ASSERT_TRUE(results[0]);
    EXPECT_EQ(results[0]->text(), "Adapter killed by Ostrel Manager");
    // The kill sets the status to killed while the adapter is running; when the run ends with the
    // kill error, the final status is failed.
    EXPECT_EQ(StatusText(nosy->GetStatus()), "failed");
    EXPECT_EQ(logs->Find("Adapter attempted to get a resource which it does not consume: a.out", "nosy").size(), 1u);
    // The log line was written while the status was still killed, and it has moved on to failed
    // since. Putting the earlier status into this copy rebuilds the text as it was logged.
    AdapterConfig atKill = nosy->AsAdapterConfig();
    atKill.SetStatus(AdapterStatus::Killed);
    EXPECT_EQ(logs->Find("Killing adapter " + atKill.String()).size(), 1u);
}

class TimerTest : public WaitMapTest {
protected:
    // Much shorter than the 100 ms the test first waits, so about five ticks pass while the holder
    // is queued, and none of them may end the read.
    std::chrono::milliseconds tickInterval() const override { return 20ms; }
};

TEST_F(TimerTest, TickFindsTheQuietPointWithoutAnyRequest) {
    auto holder = HoldQuietPoint();
    auto pending = std::async(std::launch::async, [&] { return manager->Get(nullptr, "a.in"); });
    EXPECT_EQ(pending.wait_for(100ms), std::future_status::timeout);
    holder->SetStatus(AdapterStatus::Done);  // no finish notice: only a tick can notice
    ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(pending.get().error().text(), "resource not initialized: a.in");
}

// The wait map alone, driven the way the loop drives it: requests are handed in
// directly and every quiet point is called explicitly, so no thread or timer is involved.
class FakeHost : public WaitMapHost {
public:
    bool HasAvailableAdapters() override { return busy; }
    bool HasListeners() const override { return listening; }
    // Records the name and runs nothing. A read that is waiting for a default adapter therefore
    // stays open, which the tests use to see that it waits.
    void StartDefaultAdapter(const AdapterPtr& adapter) override { started.push_back(adapter->GetName()); }

    bool busy = false;
    bool listening = true;
    std::vector<std::string> started;
};

// Fixture for the wait map without a manager. SetUp replaces host, log, store and map together, so
// a table can call it for each case and start with no values, producers or started adapters.
class WaitMapRulesTest : public ::testing::Test {
protected:
    void SetUp() override {
        host = FakeHost();
        logs = std::make_shared<LogCapture>();
        log::Init("Ostrel CLI", {logs});
        auto made = Storage::NewStorage(ValueReading::Plain);
        ASSERT_TRUE(made) << made.error().text();
        store = std::make_unique<Storage>(std::move(*made));
        auto declared = store->ValidateAndInitializeSchema(kSchemas);
        ASSERT_TRUE(declared) << declared.error().text();
        waits = std::make_unique<WaitMap>(host, *store);
    }

    // A read as the loop receives it, with the queues its caller would hold.
    struct Read {
        GetRequestPtr req;
        std::shared_ptr<Queue<GetResponse>> values;
        std::shared_ptr<Queue<Error>> errors;

        // A read is over when both queues are closed, whether it ended with values, with an error
        // or with neither.
        bool Completed() const { return values->closed() && errors->closed(); }
        // Empties the queue without waiting, so a second call returns just what arrived in
        // between.
        std::vector<Value> Values() const {
            std::vector<Value> out;
            while (auto v = values->try_pop()) out.push_back(v->GetValue());
            return out;
        }
        // Takes one error off the queue if there is one. An empty text says that no error is
        // waiting, not that the read is over; Completed tells that.
        std::string ErrorText() const {
            auto e = errors->try_pop();
            return e ? e->text() : "";
        }
    };

    // Builds the request with the writing ends and returns the reading ends. HandleGet runs on
    // this thread, so whatever can be answered at once is already in the queues on return.
    Read Get(const std::string& key, Adapter* adapter = nullptr) {
        auto [values, out] = ReplySink<GetResponse>::Single();
        auto [errors, err] = ReplySink<Error>::Single();
        auto req = std::make_shared<GetRequest>();
        req->key = key;
        req->adapter = adapter;
        req->out = std::move(out);
        req->err = std::move(err);
        waits->HandleGet(req);
        return {req, values, errors};
    }

    Status Set(const std::string& key, const Value& value) {
        auto [errors, sink] = ReplySink<Error>::Single();
        SetRequest req{key, "test", value, false, std::move(sink)};
        waits->HandleSetOrAppend(req);
        // The handler has returned by now, so an error would already be queued and there is no
        // need to wait for one. AddDefault below works the same way.
        if (auto e = errors->try_pop()) return fail(*e);
        return {};
    }

    Status AddDefault(const AdapterPtr& adapter) {
        auto [errors, sink] = ReplySink<Error>::Single();
        RunRequest req{nullptr, adapter, std::move(sink)};
        waits->AddDefaultAdapter(req);
        if (auto e = errors->try_pop()) return fail(*e);
        return {};
    }

    FakeHost host;
    std::shared_ptr<LogCapture> logs;
    std::unique_ptr<Storage> store;
    std::unique_ptr<WaitMap> waits;
};

TEST_F(WaitMapRulesTest, QuietPointCompletesOrFailsReadersWithoutProducers) {
    struct Case {
        std::string name;
        bool busy;      // an adapter is queued or running at the quiet point
        bool producer;  // an adapter still registered as producer of the resource
        std::optional<Value> value;
        bool wantCompleted;
        std::string wantError;
    };
    // The first two rows are settled and end the read, with the value or with an error. In the
    // last two something may still write, so the value is delivered but the read stays open.
    const Case cases[] = {
        {"value, nobody left to write", false, false, Value("v"), true, ""},
        {"no value, nobody left to write", false, false, std::nullopt, true, "resource not initialized: a.out"},
        {"run not settled", true, false, Value("v"), false, ""},
        {"a producer is still registered", false, true, Value("v"), false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        auto producer = Fake("producer", "s", {}, {"a.out"});
        if (c.producer) {
            ASSERT_TRUE(waits->AddProducer("a.out", producer));
        }
        // The read comes before the write, so the value must reach it as a write to a waiting
        // reader and not from the store.
        auto read = Get("a.out");
        if (c.value) {
            ASSERT_TRUE(Set("a.out", *c.value));
        }
        host.busy = c.busy;
        waits->CleanResources();
        EXPECT_EQ(read.Completed(), c.wantCompleted);
        if (c.value) {
            // Checked for the rows that stay open as well: delivery happens at the write, and the
            // quiet point decides just whether more can come.
            EXPECT_EQ(read.Values(), std::vector<Value>{*c.value}) << "every write reaches a waiting reader";
        }
        EXPECT_EQ(read.ErrorText(), c.wantError);
        if (c.producer) {
            // Taking the producer away does not promise completion by itself; the next quiet point
            // is what looks at the entry again.
            waits->RemoveProducer(*producer);
            waits->CleanResources();
            EXPECT_TRUE(read.Completed()) << "the last producer's end settles the read";
        }
    }
}

// A quiet point looks only at the entries that may change; what came before the
// last read must not hide an entry from it.
TEST_F(WaitMapRulesTest, QuietPointDecidesAReadWhateverItsEntrySawBefore) {
    struct Case {
        std::string name;
        // Runs before the last read of a.out; may register `producer` and set values.
        std::function<void(const AdapterPtr& producer)> before;
        bool producerEnds;                  // the producer finishes after the read ...
        std::optional<Value> itsLastWrite;  // ... having written this first
        std::vector<Value> wantValues;
        std::string wantError;
    };
    // The lambdas capture `this` and not the wait map, because SetUp replaces the map in every
    // pass and they must work on the current one.
    const Case cases[] = {
        {"a value nobody read at an earlier quiet point",
         [this](const AdapterPtr&) {
             ASSERT_TRUE(Set("a.out", Value("v")));
             // This quiet point finds a value and no reader, so it has nothing to decide. The read
             // that follows must bring the entry back into view, or it would stay open.
             waits->CleanResources();
         },
         false,
         std::nullopt,
         {Value("v")},
         ""},
        {"the producer ended before anyone read",
         [this](const AdapterPtr& producer) {
             ASSERT_TRUE(waits->AddProducer("a.out", producer));
             ASSERT_TRUE(Set("a.out", Value("v")));
             waits->RemoveProducer(*producer);
             waits->CleanResources();
         },
         false,
         std::nullopt,
         {Value("v")},
         ""},
        {"an earlier read failed unproduced, then a producer came",
         [this](const AdapterPtr& producer) {
             auto failed = Get("a.out");
             waits->CleanResources();
             ASSERT_EQ(failed.ErrorText(), "resource not initialized: a.out");
             ASSERT_TRUE(waits->AddProducer("a.out", producer));
         },
         true,
         std::nullopt,
         {},
         "resource not initialized: a.out"},
        {"an earlier read was answered, then a producer came and wrote again",
         [this](const AdapterPtr& producer) {
             ASSERT_TRUE(Set("a.out", Value("v")));
             // This read is answered with "v" and closed. The later read gets the stored "v" when
             // it is made and then "w" as a new write, so both are expected in that order.
             auto answered = Get("a.out");
             waits->CleanResources();
             ASSERT_TRUE(answered.Completed());
             ASSERT_TRUE(waits->AddProducer("a.out", producer));
         },
         true,
         Value("w"),
         {Value("v"), Value("w")},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        auto producer = Fake("producer", "s", {}, {"a.out"});
        c.before(producer);
        auto read = Get("a.out");
        if (c.producerEnds) {
            // A quiet point in the middle, with the producer registered, must leave the read open
            // and must also not drop the entry from what the last quiet point looks at.
            waits->CleanResources();
            EXPECT_FALSE(read.Completed()) << "a registered producer may still write";
            if (c.itsLastWrite) {
                ASSERT_TRUE(Set("a.out", *c.itsLastWrite));
            }
            waits->RemoveProducer(*producer);
        }
        waits->CleanResources();
        EXPECT_TRUE(read.Completed());
        EXPECT_EQ(read.Values(), c.wantValues);
        EXPECT_EQ(read.ErrorText(), c.wantError);
    }
}

TEST_F(WaitMapRulesTest, DefaultAdapterIsStartedOnlyForAnUnsetResourceWithADriver) {
    struct Case {
        std::string name;
        bool listening;
        bool preset;
        std::vector<std::string> wantStarted;
        std::string wantError;
    };
    // The three ways a quiet point can go: start the default and keep the read open, fail it
    // because no driver would run the default, or complete it with the value already set.
    const Case cases[] = {
        {"unset, driver listens", true, false, {"dflt"}, ""},
        {"unset, no driver", false, false, {}, "resource not initialized: a.in"},
        {"already set", true, true, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        host.listening = c.listening;
        ASSERT_TRUE(AddDefault(DefaultFor("a.in", Value("d"))));
        if (c.preset) {
            ASSERT_TRUE(Set("a.in", Value("preset")));
        }
        auto read = Get("a.in");
        waits->CleanResources();
        EXPECT_EQ(host.started, c.wantStarted);
        // Nothing started means the read must be over, with the preset value or an error. If the
        // default was started the read stays open, because the fake host does not run it.
        EXPECT_EQ(read.Completed(), c.wantStarted.empty()) << "a read waits for the default it started";
        EXPECT_EQ(read.ErrorText(), c.wantError);
        // The resource is still unset and the read still open, so the conditions for a start hold
        // again. The count must not grow all the same.
        waits->CleanResources();
        EXPECT_EQ(host.started.size(), c.wantStarted.size()) << "a default adapter starts once";
    }
}

TEST_F(WaitMapRulesTest, ReaderThatProducesWhatItWaitsOnIsReleasedWhenAllProducersRead) {
    const SchemaMap wildcard = {{"w.*", Decl("string")}};
    ASSERT_TRUE(store->ValidateAndInitializeSchema(wildcard));
    auto self = Fake("self", "s", {"w.p"}, {"w.q"});
    auto other = Fake("other", "s", {}, {"w.r"});
    // Registered under the declared pattern w.*, the entry that covers both the w.p it reads and
    // the w.q it writes.
    ASSERT_TRUE(waits->AddProducer("w.*", self));
    // Passing the adapter lets the map see that this reader is also one of the producers of the
    // entry.
    auto read = Get("w.*", self.get());
    ASSERT_TRUE(Set("w.p", Value("made")));

    ASSERT_TRUE(waits->AddProducer("w.*", other));
    waits->CleanResources();
    EXPECT_FALSE(read.Completed()) << "another producer that is not reading may still write";

    // Now the one producer left is the reader itself. It is blocked in the read and cannot write,
    // so the quiet point may complete it with the value it has.
    waits->RemoveProducer(*other);
    waits->CleanResources();
    EXPECT_TRUE(read.Completed());
    EXPECT_EQ(read.ErrorText(), "");
}

TEST_F(WaitMapRulesTest, UnproducedReadsNameWhatAnAdapterStillWaitsFor) {
    auto reader = Fake("reader", "s", {"a.out", "a.in"}, {"a.in"});
    auto producer = Fake("producer", "s", {}, {"a.out"});
    ASSERT_TRUE(waits->AddProducer("a.out", producer));
    ASSERT_TRUE(waits->AddProducer("a.in", reader));
    auto out = Get("a.out", reader.get());
    auto in = Get("a.in", reader.get());
    auto other = Fake("other", "s", {"a.num"}, {});
    // A read of a resource with no producer at all, for the last check: there is no one to name,
    // so it must not be reported as waiting for a producer.
    auto num = Get("a.num", other.get());

    auto pending = waits->UnproducedReads(*reader);
    ASSERT_EQ(pending.size(), 1u) << "a.in has no producer but the reader itself";
    EXPECT_EQ(pending[0].ns, "a.out");
    EXPECT_EQ(pending[0].producers, std::vector<std::string>{"producer"});

    // One write is enough to take a.out off the list, although its producer is still registered
    // and the read itself is still open.
    ASSERT_TRUE(Set("a.out", Value("made")));
    EXPECT_TRUE(waits->UnproducedReads(*reader).empty()) << "a value arrived: only the quiet point is awaited";
    EXPECT_TRUE(waits->UnproducedReads(*other).empty());
}

}  // namespace
}  // namespace ostrel::testing
