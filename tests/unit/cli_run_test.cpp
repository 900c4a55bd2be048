// The run record against a real resource manager.
#include <gtest/gtest.h>

#include <optional>

#include "cli/assignments.hpp"
#include "cli/exit_code.hpp"
#include "cli/ostrel.hpp"
#include "manager/ostrel_manager.hpp"
#include "store/errors.hpp"

namespace ostrel::cli {
namespace {

// Builds a manager with a 20 ms tick. ASSERT macros can't be used here because they return without
// a value, so a failed creation is recorded with ADD_FAILURE and null is returned. Callers
// therefore need their own ASSERT_TRUE before using the pointer.
std::shared_ptr<OstrelManager> newManager() {
    ManagerOptions options;
    options.tickInterval = std::chrono::milliseconds(20);
    auto created = OstrelManager::NewOstrelManager(std::move(options));
    if (!created) ADD_FAILURE() << created.error().text();
    return created ? std::shared_ptr<OstrelManager>(std::move(*created)) : nullptr;
}

// Each row gives the run's code, the two resources that may change it, and the expected exit code.
// Codes 1, 3 and 9 stay as they are even with both resources set. For 0, a non-empty error list
// gives 4 and takes precedence over a break, which gives 8. Code 2 gives way to errors but not to
// a break.
TEST(GetExitCode, ResourcesDecideAfterTheRunsCode) {
    struct Case {
        int code;
        // An empty optional leaves the resource unset, which is a different case from storing
        // false or an empty list. The table expects 0 for all of these when the run's code is 0.
        std::optional<bool> brk;
        std::optional<std::vector<std::string>> errors;
        int want;
    };
    const Case cases[] = {
        {0, std::nullopt, std::nullopt, 0},
        {0, true, std::nullopt, 8},
        {0, false, std::nullopt, 0},
        {2, true, std::nullopt, 2},
        {2, std::nullopt, std::vector<std::string>{"bad"}, 4},
        {0, true, std::vector<std::string>{"bad"}, 4},
        {0, std::nullopt, std::vector<std::string>{}, 0},
        {1, true, std::vector<std::string>{"bad"}, 1},
        {3, true, std::vector<std::string>{"bad"}, 3},
        {9, true, std::vector<std::string>{"bad"}, 9},
        {42, true, std::nullopt, 8},  // a handed-over program's code
        {42, std::nullopt, std::nullopt, 42},
    };
    for (const auto& c : cases) {
        // Resources stay in the manager, so each row gets a new one. Otherwise a break set by an
        // earlier row would change the result of a later one.
        auto manager = newManager();
        ASSERT_TRUE(manager);
        if (c.brk) {
            ASSERT_TRUE(manager->Set("test", "ostrel.break", Value(*c.brk)).has_value());
        }
        if (c.errors) {
            ASSERT_TRUE(manager->Set("test", "ostrel.config.tool.errors", Value(*c.errors)).has_value());
        }
        EXPECT_EQ(GetExitCode(*manager, c.code), c.want) << "code " << c.code;
    }
}

class Assignment : public testing::Test {
protected:
    void SetUp() override {
        run.manager = newManager();
        ASSERT_TRUE(run.manager);
        SchemaMap schemas;
        schemas["a.count"] = Schema{.Description = "n", .Type = "int"};
        schemas["a.tags"] = Schema{.Description = "t", .Type = "[]string"};
        schemas["a.numbers"] = Schema{.Description = "ns", .Type = "[]int"};
        // Two keys that differ in the middle segment alone, so that a wildcard there matches more
        // than one resource.
        schemas["multi.a.value"] = Schema{.Description = "tool a", .Type = "string"};
        schemas["multi.b.value"] = Schema{.Description = "tool b", .Type = "string"};
        auto declared = run.manager->GetStore()->Initialize(&schemas, nullptr);
        ASSERT_TRUE(declared.has_value()) << declared.error().text();
    }
    Ostrel run;
};

// A key is matched without regard to case, and an underscore can stand for the dot, so A.Count and
// a_tags find a.count and a.tags. The declared type picks the conversion: "7" becomes the integer
// 7, and "x,y" is split at the comma into two texts.
TEST_F(Assignment, ConvertsAndSetsTheOneMatchingResource) {
    ASSERT_TRUE(SetResourceFromText(run, "A.Count", "7", kCommandLineSetter).has_value());
    ASSERT_TRUE(SetResourceFromText(run, "a_tags", "x,y", kCommandLineSetter).has_value());
    EXPECT_EQ(run.manager->Get(nullptr, "a.count").value(), Value(int64_t{7}));
    auto tags = run.manager->Get(nullptr, "a.tags");
    ASSERT_TRUE(tags.has_value()) << tags.error().text();
    EXPECT_EQ(*tags, Value(std::vector<std::string>{"x", "y"}));
}

TEST_F(Assignment, ResourcesAreWrittenWithTheDeclaredSpelling) {
    SchemaMap perTool;
    perTool["tool.*.errors"] = Schema{.Description = "per tool", .Type = "[]string"};
    // A second Initialize adds to the schemas from SetUp rather than replacing them: a.count can
    // still be set on the next line.
    ASSERT_TRUE(run.manager->GetStore()->Initialize(&perTool, nullptr).has_value());
    ASSERT_TRUE(SetResourceFromText(run, "A_COUNT", "7", kEnvironmentSetter).has_value());
    ASSERT_TRUE(SetResourceFromText(run, "TOOL.Lint.ERRORS", "bad", kCommandLineSetter).has_value());
    auto tree = run.manager->GetStore()->Get("");
    ASSERT_TRUE(tree.has_value()) << tree.error().text();
    // Walking the nested maps shows how each segment was really stored. A lookup by key would not
    // tell A_COUNT from a.count if the lookup itself ignored the spelling.
    const auto& top = tree->as<ValueMap>();
    ASSERT_TRUE(top.contains("a")) << ToDisplay(*tree);
    EXPECT_EQ(top.at("a").as<ValueMap>().at("count"), Value(int64_t{7}));
    ASSERT_TRUE(top.contains("tool")) << ToDisplay(*tree);
    // A wildcard segment takes the user's text.
    EXPECT_TRUE(top.at("tool").as<ValueMap>().contains("Lint")) << ToDisplay(*tree);
}

// Covers the points at which an assignment can fail: no resource matches, several match, a list
// element can't be converted, or the manager refuses the value. Each has its own error text, and
// the first also has an error kind that callers can test for.
TEST_F(Assignment, Failures) {
    auto missing = SetResourceFromText(run, "no.such", "1", kCommandLineSetter);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().text(), "resource not found: no.such");
    EXPECT_TRUE(is(missing.error(), ErrResourceNotFound()));

    // Only environment keys escape the key check and can hold a wildcard.
    auto ambiguous = SetResourceFromText(run, "MULTI.*.VALUE", "v", kEnvironmentSetter);
    // The wildcard matches both multi.a.value and multi.b.value, so there is no single resource to
    // write. The error quotes the key as it was given, not in the declared spelling.
    ASSERT_FALSE(ambiguous.has_value());
    EXPECT_EQ(ambiguous.error().text(), "invalid resource key MULTI.*.VALUE to set");

    // List elements are converted here; other texts are converted when the manager stores them.
    auto unparsable = SetResourceFromText(run, "a.numbers", "1,x", kCommandLineSetter);
    ASSERT_FALSE(unparsable.has_value());
    // The first element, 1, converts and x does not, so one bad element fails the whole list. The
    // test compares just the prefix because the rest is the converter's own text.
    EXPECT_TRUE(unparsable.error().text().starts_with("unable to parse value for key a.numbers. Error: "))
        << unparsable.error().text();

    // The key is found here, and the failure comes from storing "many" in an integer resource.
    // That is why the text names the declared resource.
    auto refused = SetResourceFromText(run, "a.count", "many", kCommandLineSetter);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().text().starts_with("unable to set resource 'a.count' for key. Error: "))
        << refused.error().text();
}

// Assignments are applied in order without rollback. The first sets a.count to 1, a-b=2 stops the
// call with 9, and the third is not reached, so the value read back is 1 and not 3.
TEST_F(Assignment, FirstBadWordStopsTheRest) {
    testing::internal::CaptureStdout();
    const ExitCode code = ApplyAssignments(run, {"a.count=1", "a-b=2", "a.count=3"});
    testing::internal::GetCapturedStdout();
    // A code that holds a value means the run should end with it, so its presence is checked
    // before it is read.
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 9);
    EXPECT_EQ(run.manager->Get(nullptr, "a.count").value(), Value(int64_t{1}));
}

}  // namespace
}  // namespace ostrel::cli
