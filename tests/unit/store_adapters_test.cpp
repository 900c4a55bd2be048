/*
 * Tests the adapter registry, the adapter record, the parsing of name@version texts and the errors
 * the store hands out. The registry test builds an adapter through a registered factory; the
 * accessor test builds one directly and reads its changes back through the AdapterConfig that both
 * hold. The two tests after that work on an AdapterConfig alone: its status under two threads, and
 * the counter it raises and lowers as its status changes. The identifier and error tests need no
 * adapter.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "store/adapters.hpp"
#include "store/errors.hpp"
#include "store/workflow.hpp"
#include "util/message.hpp"

namespace ostrel {
namespace {

// Adds no behaviour of its own: Execute succeeds at once and the command is fixed, so what the
// tests see comes from AdapterBase and the record passed to it.
class RecordingAdapter : public AdapterBase {
public:
    using AdapterBase::AdapterBase;
    Status Execute(State&) override { return {}; }
    std::vector<std::string> GetCommand() const override { return {"run"}; }
};

TEST(AdapterRegistry, LooksTypesUpIgnoringCase) {
    RegisterAdapter("JsonTest", [](std::shared_ptr<AdapterConfig> c) -> Result<AdapterPtr> {
        return std::make_shared<RecordingAdapter>(std::move(c));
    });
    // This factory refuses, to show that its own error text reaches the caller of
    // AdapterFromConfig unchanged.
    RegisterAdapter("refusing",
                    [](std::shared_ptr<AdapterConfig>) -> Result<AdapterPtr> { return fail("config is missing"); });

    auto config = std::make_shared<AdapterConfig>();
    config->Name = "scan";
    config->Type = "JSONTEST";
    auto adapter = AdapterFromConfig(config);
    ASSERT_TRUE(adapter.has_value());
    EXPECT_EQ(&(*adapter)->AsAdapterConfig(), config.get()) << "the adapter keeps the record it was built from";
    EXPECT_EQ((*adapter)->GetName(), "scan");

    config->Type = "refusing";
    EXPECT_EQ(AdapterFromConfig(config).error().text(), "config is missing");
    // The message quotes the type as the record spells it, although the lookup ignores case.
    config->Type = "Unknown";
    EXPECT_EQ(AdapterFromConfig(config).error().text(), "cannot find implementation for adapter type 'Unknown'");
}

TEST(AdapterRecord, StringAndAccessors) {
    auto config = std::make_shared<AdapterConfig>();
    config->Name = "scan";
    config->Type = "json";
    RecordingAdapter adapter(config);
    EXPECT_EQ(adapter.String(), R"(["scan" "json" ""])");
    adapter.SetStatus(AdapterStatus::Running);
    adapter.SetStage("report");
    adapter.SetConfig(R"({"a":1})");
    EXPECT_EQ(adapter.String(), R"(["scan" "json" "running"])");
    EXPECT_EQ(config->GetStage(), "report");
    EXPECT_EQ(adapter.GetConfig(), R"({"a":1})");
    EXPECT_TRUE(adapter.Produces().empty());
    EXPECT_TRUE(adapter.Consumes().empty());
}

TEST(AdapterRecord, StatusIsSafeAcrossThreads) {
    AdapterConfig config;
    std::thread writer([&] {
        for (int i = 0; i < 1000; ++i) config.SetStatus(i % 2 ? AdapterStatus::Running : AdapterStatus::Waiting);
    });
    // The empty text is accepted because the reader may look before the writer's first store. The
    // check is an EXPECT, so a failure cannot leave the test before the join; destroying a thread
    // that is still joinable ends the program.
    for (int i = 0; i < 1000; ++i) {
        const std::string s(StatusText(config.GetStatus()));
        EXPECT_TRUE(s.empty() || s == "running" || s == "waiting") << s;
    }
    writer.join();
}

// The run asks this count instead of looking at every adapter's status.
TEST(AdapterRecord, CountsItselfWhileQueuedOrRunning) {
    struct Step {
        AdapterStatus status;
        int wantCount;
    };
    // One record goes through all the steps, so each row also tests the change from the row
    // before: Running to Running must not count twice, and Done to Skipped must not take the count
    // below 0.
    const Step steps[] = {
        {AdapterStatus::Loaded, 0},  {AdapterStatus::Queued, 1},  {AdapterStatus::Running, 1},
        {AdapterStatus::Waiting, 0}, {AdapterStatus::Running, 1}, {AdapterStatus::Running, 1},
        {AdapterStatus::Done, 0},    {AdapterStatus::Skipped, 0}, {AdapterStatus::Queued, 1},
    };
    auto count = std::make_shared<std::atomic<int>>(0);
    AdapterConfig config;
    config.SetStatus(AdapterStatus::Queued);
    config.CountActiveIn(count);
    EXPECT_EQ(*count, 1) << "counted from the status it has";
    for (const auto& step : steps) {
        config.SetStatus(step.status);
        EXPECT_EQ(*count, step.wantCount) << StatusText(step.status);
    }
    auto other = std::make_shared<std::atomic<int>>(0);
    config.CountActiveIn(other);
    EXPECT_EQ(*count, 0) << "no longer counted there";
    EXPECT_EQ(*other, 1);
    // The copy is taken while the record is queued and other holds 1. Had the copy counted itself
    // as well, 1 would be left after the original failed.
    AdapterConfig copied = config;
    copied.SetStatus(AdapterStatus::Running);
    config.SetStatus(AdapterStatus::Failed);
    EXPECT_EQ(*other, 0) << "a copy of the record is not counted";
}

TEST(Identifiers, Parsing) {
    struct Case {
        const char* text;
        const char* name;
        const char* version;
        const char* error;
    };
    const Case cases[] = {
        {"Scan@1.2.0", "scan", "1.2.0", nullptr},
        {"scan", "scan", "", nullptr},
        {"scan@latest", "scan", "latest", nullptr},
        {"scan@", nullptr, nullptr, "invalid version or label: \"\""},
        {"@1.0", nullptr, nullptr, "workflow name should not be empty: \"@1.0\""},
        {"", nullptr, nullptr, "workflow name should not be empty: \"\""},
        {"scan@1.0-rc", nullptr, nullptr, "invalid version or label: \"1.0-rc\""},
        {"scan@1.0@2", nullptr, nullptr, "invalid version or label: \"1.0@2\""},
    };
    for (const auto& c : cases) {
        auto w = ParseWorkflowInfo(c.text);
        if (c.error == nullptr) {
            ASSERT_TRUE(w.has_value()) << c.text;
            EXPECT_EQ(w->Name, c.name);
            EXPECT_EQ(w->Version, c.version);
        } else {
            ASSERT_FALSE(w.has_value()) << c.text;
            EXPECT_EQ(w.error().text(), c.error);
        }
    }
    EXPECT_EQ(ParseToolInfo("@x").error().text(), "tool name should not be empty: \"@x\"");
    EXPECT_EQ(ParseToolInfo("Tessary@2.0").value(), (ToolInfo{"tessary", "2.0"}));
    EXPECT_EQ((WorkflowInfo{"scan", ""}).String(), "scan");
    EXPECT_EQ((WorkflowInfo{"scan", "1.2.0"}).String(), "scan@1.2.0");
    EXPECT_EQ((ToolInfo{"t", "1"}).String(), "t@1");
}

TEST(StoreErrors, SentinelsThroughWrapping) {
    const std::pair<const Error*, const char*> sentinels[] = {
        {&ErrSchemaIsDuplicated(), "schema is duplicated"},         {&ErrTypeIsNotFound(), "type is not found"},
        {&ErrResourceNotInitialized(), "resource not initialized"}, {&ErrResourceNotFound(), "resource not found"},
        {&ErrSchemaMayHaveConflict(), "schema may have conflict"},
    };
    for (const auto& [sentinel, text] : sentinels) {
        EXPECT_EQ(sentinel->text(), text);
        // Two layers lie over the sentinel, one from Errorf and one from wrap, and both checks
        // below must see through them.
        const Error e = wrap(Errorf(*sentinel, "schema not found for namespace %s", "a.b"), "loading x");
        EXPECT_TRUE(is(e, *sentinel));
        EXPECT_TRUE(UnwrapErrorAll(e).same(*sentinel));
        for (const auto& [other, unused] : sentinels) {
            if (other != sentinel) {
                EXPECT_FALSE(is(e, *other));
            }
        }
    }
    EXPECT_EQ(Errorf(ErrResourceNotFound(), "schema not found for namespace %s", "a.b").text(),
              "resource not found: schema not found for namespace a.b");
    // With no arguments the text is taken as it stands, so a lone percent sign is not read as a
    // format.
    EXPECT_EQ(Errorf(ErrResourceNotFound(), "100%").text(), "resource not found: 100%");
}

}  // namespace
}  // namespace ostrel
