// Reading an adapter's data file back: parsed only when the program changed it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/workflow.hpp"
#include "unit/adapters_support.hpp"

namespace ostrel::adapters {
namespace {

// The run as an adapter sees it, counting the state texts it is asked to read.
class CountingState : public State {
public:
    // Only a reference is kept, so the manager must outlive this object. In the test below, the
    // state is local to one loop pass, and the manager is replaced only at the start of the next.
    explicit CountingState(OstrelManager& run) : run_(run) {}
    // Raised before the call is forwarded, so a text that then fails to load still counts: the
    // emptied file expects 1 although its run ends in an error.
    int texts = 0;

    Status AddAdapter(std::shared_ptr<Adapter> adapter) override { return run_.AddAdapter(std::move(adapter)); }
    Status Append(const std::string& name, const std::string& key, const Value& value) override {
        return run_.Append(name, key, value);
    }
    std::string CacheDir() override { return run_.CacheDir(); }
    bool CheckForAdapter(const std::string& name) override { return run_.CheckForAdapter(name); }
    bool EnableAdaptersForStages(const std::vector<std::string>& stages) override {
        return run_.EnableAdaptersForStages(stages);
    }
    Result<std::vector<WorkflowInfo>> ExtendFromStateFile(const std::string& source, const std::string& path,
                                                          const LoadOptions& options) override {
        return run_.ExtendFromStateFile(source, path, options);
    }
    // The one override that does more than forward. It sees only calls made through this object,
    // so the workflow that Load() gives straight to the manager adds nothing to the count.
    Result<std::vector<WorkflowInfo>> ExtendFromStateText(const std::string& source, const std::string& path,
                                                          std::string_view text, const LoadOptions& options) override {
        ++texts;
        return run_.ExtendFromStateText(source, path, text, options);
    }
    Result<Value> Get(Adapter* adapter, const std::string& key) override { return run_.Get(adapter, key); }
    std::string Home() override { return run_.Home(); }
    bool IsSensitive(const std::string& key) override { return run_.IsSensitive(key); }
    Result<std::shared_ptr<Storage>> LoadData(Adapter& adapter, const std::vector<std::string>& required,
                                              const std::vector<std::string>& optional) override {
        return run_.LoadData(adapter, required, optional);
    }
    Status WithData(Adapter& adapter, const std::vector<std::string>& required,
                    const std::vector<std::string>& optional, std::string_view loadContext,
                    const std::function<Status(Storage&)>& use) override {
        return run_.WithData(adapter, required, optional, loadContext, use);
    }
    std::string OSArch() override { return run_.OSArch(); }
    std::string OSType() override { return run_.OSType(); }
    Status Set(const std::string& name, const std::string& key, const Value& value) override {
        return run_.Set(name, key, value);
    }
    Status SetOrAppend(const std::string& name, const std::string& key, const Value& value) override {
        return run_.SetOrAppend(name, key, value);
    }
    Result<std::shared_ptr<Storage>> StorageFromFile(Adapter& adapter, const std::string& path) override {
        return run_.StorageFromFile(adapter, path);
    }

private:
    OstrelManager& run_;
};

using ReadBackTest = testing::RunFixture;

// A JSON string literal of any text.
std::string jsonText(const std::string& text) {
    // Only quotes and backslashes are escaped, so a"b becomes "a\"b". The text must hold no
    // control characters such as a newline, which JSON does not allow bare inside a string.
    std::string out = "\"";
    for (char ch : text) {
        if (ch == '"' || ch == '\\') out += '\\';
        out += ch;
    }
    return out + "\"";
}

// What the program does to its data file ($1), whether the run reads it again,
// and what that reading finds.
TEST_F(ReadBackTest, OnlyAChangedDataFileIsRead) {
    // The fixture's Get() turns a lookup error into its text in angle brackets, so a count that
    // was never set compares like any other value.
    const Value unset("<resource not initialized: scan.count>");
    struct Case {
        std::string label;
        // Run by sh -c. The extra "sh" after it in the command takes the place of $0, which makes
        // the data file $1.
        std::string script;
        // Rewriting the same bytes expects 0 although the file was written to, so a newer
        // modification time alone must not lead to a reading.
        int texts;
        Value count;
        bool dropped;  // the changed input is reported as ignored
    } cases[] = {
        {"left alone", "true", 0, unset, false},
        {"read only", "cat $1 > /dev/null", 0, unset, false},
        {"rewritten with the same bytes", "cp $1 $1.copy && cat $1.copy > $1", 0, unset, false},
        // Same size, other bytes: the size alone cannot tell.
        {"one word changed", "sed -i s/one/two/ $1", 1, unset, true},
        {"emptied", ": > $1", 1, unset, false},
        {"replaced", "printf '{\"data\":{\"scan\":{\"count\":7}}}' > $1", 1, Value(int64_t{7}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case needs its own manager and log record; otherwise a count or a warning left by
        // an earlier case could decide a later one.
        StartRun();
        Load(R"({"schema":{"scan.word":{"type":"string"},"scan.count":{"type":"int"}},
                 "data":{"scan":{"word":"one"}},
                 "adapters":[{"name":"editor","type":"json","stage":"scan",
                              "config":{"command":["sh","-c",)" +
             jsonText(c.script) + R"(,"sh"],"in":["scan.word"],"out":["scan.count"]}}]})");
        // The adapter is fetched and executed by hand because Run() passes the manager itself to
        // the driver, which would leave the counting state out.
        std::shared_ptr<Adapter> editor;
        for (const auto& a : manager_->AcceptedAdapters()) {
            if (a->GetName() == "editor") editor = a;
        }
        ASSERT_TRUE(editor);
        CountingState state(*manager_);
        auto ran = editor->Execute(state);
        // An empty file is not valid JSON, so that case alone must fail. The error is touched only
        // when there is one.
        EXPECT_EQ(ran.has_value(), c.label != "emptied") << (ran ? "" : ran.error().text());
        EXPECT_EQ(state.texts, c.texts);
        EXPECT_EQ(Get("scan.count"), c.count) << ToDisplay(Get("scan.count"));
        // The whole message is compared, key included, so a change to its wording has to be made
        // here too.
        bool dropped = false;
        for (const auto& e : logs_->entries()) {
            if (e.message == "ignoring values outside its 'out' patterns: scan.word") dropped = true;
        }
        EXPECT_EQ(dropped, c.dropped);
        // Holds even where the script wrote "two": scan.word is an input and not among the 'out'
        // patterns, so the store keeps the loaded value.
        EXPECT_EQ(Get("scan.word"), Value("one"));
    }
}

}  // namespace
}  // namespace ostrel::adapters
