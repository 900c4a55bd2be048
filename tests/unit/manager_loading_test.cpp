/*
 * Tests how the manager takes in workflow and state files, orders and queues adapters by stage,
 * hands adapters their inputs, and writes state back to disk. The fixtures share a manager and a
 * log capture from ManagerTest, and GoogleTest builds a new fixture object for each test. Within
 * one test the steps build on each other: adapters accepted and values set earlier stay in the
 * manager, so the order of calls is part of what is checked. File-based tests turn fixture JSON
 * into fake adapters through buildFake, while the others create adapters directly and pass them to
 * the manager.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "store/errors.hpp"
#include "unit/manager_test_support.hpp"
#include "util/json_value.hpp"

namespace ostrel::testing {
namespace {

std::string Fixture(const std::string& name) { return std::string(OSTREL_FIXTURES_DIR) + "/manager/" + name; }

// Reads in binary mode, so comparing two results compares the files byte for byte, line endings
// included. A file that can't be opened gives an empty string, not an error.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A missing member counts as an empty list. A member that is present has to be a list of strings,
// since both levels are converted with as<>.
std::vector<std::string> Strings(const ValueMap& config, const std::string& member) {
    std::vector<std::string> out;
    auto it = config.find(member);
    if (it == config.end()) return out;
    for (const auto& v : it->second.as<ValueList>()) out.push_back(v.as<std::string>());
    return out;
}

// The "fake" adapter type: its configuration lists what it reads and writes.
Result<AdapterPtr> buildFake(std::shared_ptr<AdapterConfig> config) {
    ValueMap members;
    // An empty configuration skips the parser and gives an adapter that reads and writes nothing.
    // Text that doesn't parse is returned as the error, so no adapter is built.
    if (!config->Config.empty()) {
        auto parsed = ParseJsonValue(config->Config);
        if (!parsed) return parsed.error();
        members = parsed->as<ValueMap>();
    }
    return AdapterPtr(
        std::make_shared<FakeAdapter>(config->Name, config->Stage, Strings(members, "in"), Strings(members, "out")));
}

class LoadingTest : public ManagerTest {
protected:
    void SetUp() override {
        // Registered before the base fixture is set up, so workflow files loaded by the tests can
        // name the type "fake" and be built through buildFake.
        RegisterAdapter("fake", buildFake);
        ManagerTest::SetUp();
    }
};

// Keeps the order of the infos, because the tests check the sequence in which workflows are
// returned and not just which ones are there.
std::vector<std::string> Names(const std::vector<WorkflowInfo>& infos) {
    std::vector<std::string> out;
    for (const auto& i : infos) out.push_back(i.String());
    return out;
}

TEST_F(LoadingTest, WorkflowFileExtendsTheRun) {
    auto got = manager->ExtendFromStateFile("Package Manager", Fixture("workflow.json"),
                                            {.allResources = true, .loadResources = true});
    ASSERT_TRUE(got) << got.error().text();
    // The workflow the file builds on comes before the file's own workflow. resolveDepends is off
    // here, so base is reported without a loader being asked for it.
    EXPECT_EQ(Names(*got), (std::vector<std::string>{"base@2.0.0", "report@1.0"}));
    EXPECT_EQ(manager->Get(nullptr, "scan.project.name").value(), Value("demo"));
    EXPECT_TRUE(manager->GetTypes().contains("finding"));
    EXPECT_TRUE(manager->CheckForAdapter("scanner"));
    // The second adapter of that name is dropped with a single log entry, and the load as a whole
    // still succeeds.
    EXPECT_EQ(logs->Find("an adapter named scanner already exists. Adapter name must be unique").size(), 1u);
    EXPECT_EQ(logs->Find("Provided value for resource 'scan.project.name'", "Package Manager").size(), 1u);

    // An adapter's output file: only its outputs are adopted; its stages come back.
    auto back =
        manager->ExtendFromStateFile("scanner", Fixture("output_data.json"),
                                     {.resolveDepends = true, .loadResources = true, .patterns = {"scan.findings"}});
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(Names(*back), (std::vector<std::string>{"report"}));
    // The pattern list named only scan.findings, so the value set by the workflow file is left as
    // it was.
    EXPECT_EQ(manager->Get(nullptr, "scan.project.name").value(), Value("demo"));
    auto findings = manager->Get(nullptr, "scan.findings");
    ASSERT_TRUE(findings) << findings.error().text();
    EXPECT_EQ(ToDisplay(*findings), "[map[id:F1 severity:3]]");

    // A resource matched by two patterns is adopted twice: a list gets its entries twice.
    ASSERT_TRUE(manager->ExtendFromStateFile(
        "scanner", Fixture("output_data.json"),
        {.resolveDepends = true, .loadResources = true, .patterns = {"scan.findings", "scan.findings"}}));
    // One entry from the earlier load plus one for each of the two equal patterns makes three.
    // List values are appended, not replaced and not compared for duplicates.
    EXPECT_EQ(ToDisplay(manager->Get(nullptr, "scan.findings").value()),
              "[map[id:F1 severity:3] map[id:F1 severity:3] map[id:F1 severity:3]]");

    // The accepted one is the first record, stage scan.
    EXPECT_FALSE(manager->EnableAdaptersForStages({"report"}));
    EXPECT_TRUE(manager->EnableAdaptersForStages({"scan"}));
}

// Stands in for a real loader: it notes each request as "name@version from dir" and answers
// without touching the disk.
class RecordingLoader : public WorkflowLoader {
public:
    Result<std::vector<WorkflowInfo>> LoadWorkflows(WorkflowManager& manager, const std::string& cacheDir,
                                                    const WorkflowInfo& workflow) override {
        requested.push_back(workflow.String() + " from " + cacheDir);
        // Only the requested workflow is marked as loaded, not the base-dep returned with it. That
        // is why GetLoadedWorkflows is expected to hold just "base".
        manager.AddToLoadedWorkflows(workflow.Name);
        return std::vector<WorkflowInfo>{workflow, WorkflowInfo{"base-dep", "1.0"}};
    }
    std::vector<std::string> requested;
};

TEST_F(LoadingTest, DependenciesAreLoadedThroughTheWorkflowLoader) {
    auto loader = std::make_shared<RecordingLoader>();
    ManagerOptions options;
    options.cacheDir = "/cache";
    options.workflowLoader = loader;
    // The loader is handed over through the options at construction, so this test builds its own
    // manager instead of using the fixture's.
    auto made = OstrelManager::NewOstrelManager(options);
    ASSERT_TRUE(made);
    auto got = (*made)->ExtendFromStateFile("Package Manager", Fixture("workflow.json"),
                                            {.resolveDepends = true, .allResources = true, .loadResources = true});
    ASSERT_TRUE(got) << got.error().text();
    // The loader's whole answer takes the place of the single base entry, ahead of the file's own
    // workflow. base-dep appears in the result but is not requested in turn, as the next check
    // shows.
    EXPECT_EQ(Names(*got), (std::vector<std::string>{"base@2.0.0", "base-dep@1.0", "report@1.0"}));
    EXPECT_EQ(loader->requested, (std::vector<std::string>{"base@2.0.0 from /cache"}));
    EXPECT_EQ((*made)->GetLoadedWorkflows(), (std::vector<std::string>{"base"}));
}

TEST_F(LoadingTest, FailingFilesNameThemselvesAndKeepWhatCameBefore) {
    struct Case {
        std::string file;
        std::string wantPrefix;
    };
    const std::string missing = TempDir() + "/missing.json";
    const Case cases[] = {
        {missing, "failed to load state/workflow file " + missing + ": open " + missing + ": no such file"},
        {Fixture("broken.json"), "failed to load state file " + Fixture("broken.json") + ": "},
        {Fixture("reserved_workflow.json"),
         "the resource namespace 'ostrel.break' is already being used internally, please use a different "
         "resource namespace"},
        {Fixture("partial_workflow.json"), "cannot find implementation for adapter type 'nope'"},
    };
    // All cases run against the same manager, and the partial file comes last. The checks after
    // the loop rely on what that file left behind.
    for (const auto& c : cases) {
        auto got =
            manager->ExtendFromStateFile("Package Manager", c.file, {.allResources = true, .loadResources = true});
        ASSERT_FALSE(got) << c.file;
        // Only the start is compared, because for the broken file the parser's own message follows
        // the prefix.
        EXPECT_EQ(got.error().text().substr(0, c.wantPrefix.size()), c.wantPrefix) << got.error().text();
    }
    // The added text about the file must not hide the cause: the error still has to match
    // ErrNotExist.
    EXPECT_TRUE(is(manager->ExtendFromStateFile("x", missing, {.allResources = true, .loadResources = true}).error(),
                   ErrNotExist()));
    // The partial file's schema and first adapter stay; its values were never reached.
    EXPECT_TRUE(manager->CheckForAdapter("first"));
    EXPECT_FALSE(manager->CheckForAdapter("second"));
    // The error says "not initialized", which shows that the declaration was kept although the
    // value was not.
    EXPECT_EQ(manager->Get(nullptr, "half.value").error().text(), "resource not initialized: half.value");
}

TEST_F(LoadingTest, DependencyCyclesAreRefused) {
    Declare({{"a.b", Decl("string")}, {"x.a", Decl("string")}, {"x.b", Decl("string")}});
    // The adapter reads a.* and writes a.b, which its own pattern matches, so the cycle has a
    // length of one.
    auto self = Fake("self", "s", {"a.*"}, {"a.b"});
    auto st = manager->AddAdapter(self);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "Found adapter dependency cycle: self already in [\"self\"]");
    EXPECT_EQ(StatusText(self->GetStatus()), "failed");

    auto first = Fake("A", "s", {"x.b"}, {"x.a"});
    auto second = Fake("B", "s", {"x.a"}, {"x.b"});
    Accept(first);
    st = manager->AddAdapter(second);
    ASSERT_FALSE(st);
    // The search starts at the new adapter: B writes x.b, which A reads, and A writes x.a, which B
    // reads. The path is B->A when B turns up again, so the failure is recorded on A and B keeps
    // its status.
    EXPECT_EQ(st.error().text(), "Found adapter dependency cycle: B already in [\"B\"->\"A\"]");
    EXPECT_EQ(StatusText(first->GetStatus()), "failed") << "the adapter at whose level the cycle closed";
    EXPECT_EQ(StatusText(second->GetStatus()), "loaded");
    EXPECT_TRUE(manager->CheckForAdapter("B")) << "a refused adapter stays accepted";

    // Only the one that failed stays out of the stage.
    EXPECT_TRUE(manager->EnableAdaptersForStages({"s"}));
    EXPECT_EQ(StatusText(first->GetStatus()), "failed");
    EXPECT_EQ(StatusText(second->GetStatus()), "queued");
}

// The check looks only at the adapters that may consume what is written: every
// spelling of a name and every pattern must still lead it to them.
TEST_F(LoadingTest, DependencyCyclesAreFoundWhateverTheSpelling) {
    Declare({{"c1.a", Decl("string")},
             {"c1.b", Decl("string")},
             {"c2.x.a", Decl("string")},
             {"c2.b", Decl("string")},
             {"c3.x.a", Decl("string")},
             {"c3.b", Decl("string")},
             {"c4.a", Decl("string")}});
    struct Case {
        // In the first case B1 writes c1.b, which A1 reads as C1_B, and A1 writes c1.a, which B1
        // reads as c1.A. Both links hold only if names are compared without regard to case and
        // with underscores equal to dots.
        std::string name;
        std::string first, second;  // the second closes the cycle
        std::vector<std::string> firstIn, firstOut, secondIn, secondOut;
    };
    const Case cases[] = {
        {"another case and underscores", "A1", "B1", {"C1_B"}, {"c1.a"}, {"c1.A"}, {"c1.b"}},
        {"read through a pattern", "A2", "B2", {"c2.b"}, {"c2.x.a"}, {"c2.x.*"}, {"c2.b"}},
        {"written through a pattern", "A3", "B3", {"c3.b"}, {"c3.x.a"}, {"c3.x.a"}, {"c3.*"}},
        {"written through a pattern nothing declares", "A4", "B4", {"zz.q"}, {"c4.a"}, {"c4.a"}, {"zz.*"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Adapters from earlier cases stay accepted, so each case keeps to names of its own.
        // Sharing them could add other paths to the expected message.
        Accept(Fake(c.first, "s", c.firstIn, c.firstOut));
        auto st = manager->AddAdapter(Fake(c.second, "s", c.secondIn, c.secondOut));
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().text(), "Found adapter dependency cycle: " + c.second + " already in [\"" + c.second +
                                         "\"->\"" + c.first + "\"]");
    }
}

TEST_F(LoadingTest, EnablingStages) {
    auto scan = Fake("scan-adapter", "Scan", {}, {});
    auto later = Fake("later", "later", {}, {});
    Accept(scan);
    Accept(later);
    // The adapter was created with stage "Scan", so stages match without regard to case.
    EXPECT_TRUE(manager->EnableAdaptersForStages({"scan"}));
    EXPECT_EQ(StatusText(scan->GetStatus()), "queued");
    EXPECT_EQ(StatusText(later->GetStatus()), "loaded");
    EXPECT_TRUE(manager->EnableAdaptersForStages({"SCAN"}));
    // Enabling the stage again under another spelling returns true, since its adapter is still
    // queued, but it does not log a second start.
    EXPECT_EQ(logs->Find("Starting adapters for stage scan").size(), 1u);

    EXPECT_FALSE(manager->EnableAdaptersForStages({}));
    EXPECT_FALSE(manager->EnableAdaptersForStages({"Nothing"}));
    EXPECT_EQ(logs->Find("no adapters queued for stage nothing").size(), 1u);
    // One stage with a queued adapter is enough for true, even next to a stage that has none.
    EXPECT_TRUE(manager->EnableAdaptersForStages({"nothing", "scan"}));

    // Skipped adapters are queued again; finished ones are not.
    scan->SetStatus(AdapterStatus::Skipped);
    EXPECT_TRUE(manager->EnableAdaptersForStages({"scan"}));
    EXPECT_EQ(StatusText(scan->GetStatus()), "queued");
    scan->SetStatus(AdapterStatus::Done);
    // The stage is still enabled, but its only adapter is done, so nothing is queued and the
    // result is false.
    EXPECT_FALSE(manager->EnableAdaptersForStages({"scan"}));
    EXPECT_EQ(StatusText(scan->GetStatus()), "done");

    // An adapter accepted once its stage is enabled is queued at once.
    auto late = Fake("late", "SCAN", {}, {});
    Accept(late);
    EXPECT_EQ(StatusText(late->GetStatus()), "queued");
}

TEST_F(LoadingTest, ListenerGetsQueuedAdaptersThenEveryNewOne) {
    auto one = Fake("one", "s", {}, {});
    auto two = Fake("two", "s", {}, {});
    auto three = Fake("three", "t", {}, {});
    Accept(one);
    Accept(two);
    Accept(three);
    ASSERT_TRUE(manager->EnableAdaptersForStages({"s"}));
    auto listener = manager->ListenForAdapters();
    ASSERT_TRUE(listener);
    // A new listener first receives what is already queued, in the order of acceptance. three is
    // held back because stage t is not enabled yet, hence the empty pop below.
    EXPECT_EQ(listener->try_pop(), std::optional<AdapterPtr>(one));
    EXPECT_EQ(listener->try_pop(), std::optional<AdapterPtr>(two));
    EXPECT_EQ(listener->try_pop(), std::nullopt);
    ASSERT_TRUE(manager->EnableAdaptersForStages({"t"}));
    EXPECT_EQ(listener->try_pop(), std::optional<AdapterPtr>(three));
    EXPECT_TRUE(manager->StopListening(listener));
    // Stopping also closes the queue, so whoever holds the listener can tell that no more adapters
    // will come.
    EXPECT_TRUE(listener->closed());
}

TEST_F(LoadingTest, LoadDataGathersInputs) {
    Declare({{"in.set", Decl("string")}, {"in.unset", Decl("string")}, {"in.obj", Decl("thing")}},
            {{"thing", {{"id", Decl("string")}}}});
    ASSERT_TRUE(manager->Set("cli", "in.set", Value("here")));
    auto reader = Fake("reader", "s", {"in.*"}, {});

    // Naming in.set twice does no harm. adapter.home is not declared by the test: its value is
    // made from the manager's home and the name of the reading adapter.
    auto data = manager->LoadData(*reader, {}, {"in.set", "in.unset", "in.set", "adapter.home"});
    ASSERT_TRUE(data) << data.error().text();
    EXPECT_EQ((*data)->Get("in.set").value(), Value("here"));
    // An optional input without a value does not fail the load; the error appears only when it is
    // read from the store. The same input listed as required fails at once, as a case below shows.
    EXPECT_TRUE(is((*data)->Get("in.unset").error(), ErrResourceNotInitialized()));
    EXPECT_EQ((*data)->Get("adapter.home").value(), Value(manager->Home() + "/reader"));
    // Loading the data is what moves the adapter to running.
    EXPECT_EQ(StatusText(reader->GetStatus()), "running");

    auto required = manager->LoadData(*reader, {"in.set", "ostrel.os.type"}, {});
    ASSERT_TRUE(required) << required.error().text();
    EXPECT_EQ((*required)->Get("ostrel.os.type").value(), Value("linux"));
    EXPECT_EQ((*required)->Get("in.set").value(), Value("here"));

    struct Case {
        std::vector<std::string> required, optional;
        std::string want;
    };
    // in.obj has a type with members of its own, so it is refused as a single value in both the
    // required and the optional list.
    const Case cases[] = {
        {{"in.*"}, {}, "Resource namespaces that contain wildcard pattern are not allowed in the \"require\" field"},
        {{"in.obj"}, {}, "The namespace 'in.obj' can't be evaluated as single value"},
        {{}, {"in.obj"}, "The namespace 'in.obj' can't be evaluated as single value"},
        {{"in.unset"}, {}, "resource not initialized: in.unset"},
    };
    for (const auto& c : cases) {
        auto got = manager->LoadData(*reader, c.required, c.optional);
        ASSERT_FALSE(got) << c.want;
        EXPECT_EQ(got.error().text(), c.want);
    }
}

// Readers released together fill and use their private stores one at a time,
// and a load error comes back in the caller's words.
TEST_F(LoadingTest, WithDataHoldsOneStoreAtATime) {
    Declare({{"in.set", Decl("string")}}, {});
    ASSERT_TRUE(manager->Set("cli", "in.set", Value("here")));
    std::atomic<int> holding{0};
    std::atomic<int> most{0};
    std::vector<std::thread> readers;
    std::vector<AdapterPtr> adapters;
    for (int i = 0; i < 4; ++i) adapters.push_back(Fake("reader" + std::to_string(i), "s", {"in.*"}, {}));
    for (const auto& adapter : adapters) {
        // The adapter pointer is copied into the thread, while the counters are captured by
        // reference. They outlive the threads because all of them are joined below.
        readers.emplace_back([&, adapter] {
            auto used = manager->WithData(*adapter, {}, {"in.set"}, "loading", [&](Storage& store) -> Status {
                const int now = ++holding;
                int seen = most.load();
                // Raises most to now unless it is already as high. A failed exchange reloads seen,
                // so the loop ends once this thread or another has stored a value of at least now.
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                // The pause keeps the store in use long enough for the readers to overlap. If two
                // callbacks could run together, holding would reach 2 and most would record it.
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                --holding;
                if (store.Get("in.set").value() != Value("here")) return fail("wrong input");
                return {};
            });
            EXPECT_TRUE(used) << used.error().text();
        });
    }
    // Joining comes first so that the maximum is final when it is read, and because destroying a
    // joinable std::thread ends the program.
    for (auto& t : readers) t.join();
    EXPECT_EQ(most.load(), 1);

    // The wildcard makes the load fail before the callback runs. Had it run, its own message would
    // show up in the error text.
    auto failed = manager->WithData(*adapters.front(), {"in.*"}, {}, "error occurred when loading",
                                    [](Storage&) -> Status { return fail("not reached"); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(),
              "error occurred when loading: Resource namespaces that contain wildcard pattern are not allowed in the "
              "\"require\" field");
}

class StateOutputTest : public LoadingTest {
protected:
    // Covers plain, nested and list values. The name contains <, > and &, so the fixtures also pin
    // how these characters are written. A failed ASSERT only leaves this helper, and the calling
    // test carries on.
    void Populate() {
        Declare({{"t.name", Decl("string", false, "Name")},
                 {"t.token", Decl("string", true)},
                 {"t.count", Decl("int")},
                 {"t.ratio", Decl("float")},
                 {"t.items", Decl("[]item")}},
                {{"item", {{"id", Decl("string")}, {"tags", Decl("[]string")}}}});
        ASSERT_TRUE(manager->Set("cli", "t.name", Value("<demo> & co")));
        ASSERT_TRUE(manager->Set("cli", "t.token", Value("s3cr3t")));
        ASSERT_TRUE(manager->Set("cli", "t.count", Value(3)));
        ASSERT_TRUE(manager->Set("cli", "t.ratio", Value(0.5)));
        ASSERT_TRUE(manager->Set(
            "cli", "t.items",
            Value(ValueList{Value(ValueMap{{"id", Value("a")}, {"tags", Value(ValueList{Value("x")})}})})));
        auto writer = std::make_shared<FakeAdapter>("writer", "report", std::vector<std::string>{"t.name"},
                                                    std::vector<std::string>{}, nullptr, "fake");
        Accept(writer);
    }
};

TEST_F(StateOutputTest, WritesMaskedAndPlainState) {
    Populate();
    struct Case {
        SensitiveInfoRepresentation representation;
        std::string fixture;
    };
    const Case cases[] = {{SensitiveInfoRepresentation::Masked, "state_masked.json"},
                          {SensitiveInfoRepresentation::Plain, "state_plain.json"}};
    for (const auto& c : cases) {
        // Both cases write to the same path, so the second write must replace the first completely
        // for the byte comparison to hold.
        const std::string path = TempDir() + "/out.json";
        auto st = manager->ToFile(path, c.representation);
        ASSERT_TRUE(st) << st.error().text();
        EXPECT_EQ(ReadFile(path), ReadFile(Fixture(c.fixture))) << c.fixture;
    }
}

TEST_F(StateOutputTest, RunWithoutAdapters) {
    const std::string path = TempDir() + "/empty.json";
    auto masked = manager->ToFile(path, SensitiveInfoRepresentation::Masked);
    ASSERT_TRUE(masked) << masked.error().text();
    // The expected text is exactly 22 characters long. Masked output writes the adapters key as
    // null when there are none, while plain output leaves the key out.
    EXPECT_EQ(ReadFile(path).substr(0, 22), "{\n  \"adapters\": null,\n");
    ASSERT_TRUE(manager->ToFile(path, SensitiveInfoRepresentation::Plain));
    EXPECT_EQ(ReadFile(path).find("\"adapters\""), std::string::npos);
    // Missing parent directories are not created; the write fails and the system's reason is kept
    // in the error.
    auto st = manager->ToFile(TempDir() + "/no/such/dir/x.json", SensitiveInfoRepresentation::Masked);
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().text().find("no such file or directory"), std::string::npos) << st.error().text();
}

}  // namespace
}  // namespace ostrel::testing
