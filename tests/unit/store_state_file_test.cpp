/*
 * Tests the reading and writing of the JSON state file. StateFromFile turns a file into a
 * StateFile, ToJson and ToFile turn one back into text, and the values live in a Storage that must
 * know the types and schemas before it can take them. Without a Storage to go by, the reader still
 * yields the declarations and the internal resources; with one it reads the file's other data too.
 * The round-trip tests share one richly filled file built by the helpers, and the rest are mostly
 * tables of broken inputs with their exact messages.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "store/errors.hpp"
#include "store/state_file.hpp"
#include "support/schemas.hpp"
#include "util/message.hpp"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

using testing::Decl;

std::string fixture(const std::string& name) { return std::string(OSTREL_FIXTURES_DIR) + "/store/" + name; }

// Opened as binary so that the exact bytes are compared. A file that cannot be opened reads as
// empty text, so a missing expected file shows up as a mismatch.
std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The folder is named after the running test, so different tests run at the same time in separate
// processes do not touch each other's files.
class StateFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* base = std::getenv("OSTREL_TEST_TMP");
        dir = fs::path(base ? base : fs::temp_directory_path().string()) /
              ("store_state_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // A run that was cut short skips TearDown, so leftovers may still be here.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string path(const std::string& name) const { return (dir / name).string(); }
    // The unnamed stream is closed at the end of its statement, so the content is written out when
    // the path is returned and the result can go straight into StateFromFile. An existing file is
    // replaced.
    std::string write(const std::string& name, const std::string& content) const {
        std::ofstream(path(name)) << content;
        return path(name);
    }

    fs::path dir;
};

const CustomTypes kTypes = {
    {"finding",
     {{"id", Decl("string", false, "Finding id")}, {"first_name", Decl("string")}, {"score", Decl("float")}}},
};

// Has a resource for each plain type and for a list of each, a list of a custom type, a sensitive
// one and a deprecated one with its new name. typed_storage and every_type_file both start from
// this map, so the declarations in the file and in its Storage agree.
SchemaMap every_type_schemas() {
    Schema weights = Decl("[]float");
    weights.IsDeprecated = true;
    weights.DeprecationMessage = "use scan.scores";
    weights.RenamedTo = "scan.scores";
    return {
        {"scan.count", Decl("int")},
        {"scan.ratio", Decl("float")},
        {"scan.ok", Decl("bool")},
        {"scan.name", Decl("string", false, "Project <name> & co")},
        {"scan.tags", Decl("[]string")},
        {"scan.ids", Decl("[]int")},
        {"scan.flags", Decl("[]bool")},
        {"scan.weights", weights},
        {"scan.findings", Decl("[]finding")},
        {"scan.token", Decl("string", true)},
        {"scan.tiny", Decl("float")},
        {"scan.huge", Decl("float")},
    };
}

// Whole numbers are given as doubles even for the int resources. scan.name holds characters that
// need or may get escapes in JSON, and the written form of scan.tiny and scan.huge depends on when
// exponents are used.
const std::vector<std::pair<std::string, Value>> kValues = {
    {"scan.count", Value(42.0)},
    {"scan.ratio", Value(0.1)},
    {"scan.ok", Value(false)},
    {"scan.name", Value("demo <x> & \"y\"")},
    {"scan.tags", Value(ValueList{Value("a"), Value("b")})},
    {"scan.ids", Value(ValueList{Value(1.0), Value(-2.0)})},
    {"scan.flags", Value(ValueList{Value(true), Value(false)})},
    {"scan.weights", Value(ValueList{Value(0.1), Value(2.5)})},
    {"scan.findings",
     Value(ValueList{Value(ValueMap{{"id", Value("1")}, {"first_name", Value("Ann")}, {"score", Value(1.5)}})})},
    {"scan.token", Value("secret")},
    {"scan.tiny", Value(1e-7)},
    {"scan.huge", Value(1e21)},
};

// The types go in first because scan.findings names the type finding. The checks are EXPECT
// because ASSERT needs a function that returns void.
Storage typed_storage() {
    auto s = Storage::NewStorage(ValueReading::Plain);
    EXPECT_TRUE(s.has_value());
    EXPECT_TRUE(s->ValidateAndInitializeType(kTypes).has_value());
    EXPECT_TRUE(s->ValidateAndInitializeSchema(every_type_schemas()).has_value());
    return std::move(*s);
}

StateFile every_type_file() {
    StateFile file;
    file.Schema = every_type_schemas();
    file.Types = kTypes;
    file.Name = "scan";
    file.Version = "1.2.0";
    file.Depends = {WorkflowInfo{"base", "2.0.0"}};
    file.Data = std::make_shared<Storage>(typed_storage());
    for (const auto& [ns, v] : kValues) EXPECT_TRUE(file.Data->Set(ns, v).has_value()) << ns;
    auto adapter = std::make_shared<AdapterConfig>();
    adapter->Name = "scan-adapter";
    adapter->Id = "scanner";
    adapter->Version = "1.0.0";
    adapter->Type = "json";
    adapter->Stage = "scan";
    adapter->SetStatus(AdapterStatus::Running);
    adapter->Model = {{"scan.count", Decl("int")}};
    // Held as JSON text, not as a parsed value; the round trip expects it back character for
    // character, with ${ADAPTER_PATH} still in it.
    adapter->Config = R"({"command":["run","${ADAPTER_PATH}/x"],"n":1,"empty":{}})";
    file.Adapters = {adapter};
    file.Stages = {"scan", "report@1.0"};
    return file;
}

TEST_F(StateFileTest, WritesEveryValueTypeByteForByte) {
    const StateFile file = every_type_file();
    ASSERT_TRUE(file.ToFile(path("out.json")).has_value());
    // Order of members, indentation, number forms and escapes all count, so a change to any of
    // them needs the golden file changed with it.
    EXPECT_EQ(read_all(path("out.json")), read_all(fixture("every_type.golden.json")));
    EXPECT_EQ(fs::status(path("out.json")).permissions() & fs::perms::owner_write, fs::perms::owner_write);
}

TEST_F(StateFileTest, ToFileThenStateFromFileGivesBackTheValues) {
    const StateFile written = every_type_file();
    ASSERT_TRUE(written.ToFile(path("out.json")).has_value());
    // A second Storage with the same declarations and no values, so what is read below can only
    // come from the file.
    const Storage schemas = typed_storage();
    auto read = StateFromFile(path("out.json"), &schemas, ValueReading::Plain);
    ASSERT_TRUE(read.has_value()) << read.error().text();
    EXPECT_EQ(read->Schema, written.Schema);
    EXPECT_EQ(read->Types, written.Types);
    EXPECT_EQ(read->Depends, written.Depends);
    EXPECT_EQ(read->Stages, written.Stages);
    ASSERT_EQ(read->Adapters.size(), 1u);
    EXPECT_EQ(StatusText(read->Adapters[0]->GetStatus()), "running");
    EXPECT_EQ(read->Adapters[0]->Config, R"({"command":["run","${ADAPTER_PATH}/x"],"n":1,"empty":{}})");
    ASSERT_TRUE(read->Data);
    for (const auto& [ns, v] : kValues) {
        // Both sides come out of a Storage instead of being compared with kValues, because a
        // Storage may hold a value in another form: scan.weights goes in as doubles and comes out
        // as floats.
        EXPECT_EQ(read->Data->Get(ns).value(), written.Data->Get(ns).value()) << ns;
    }
    // A "float" resource holds numbers at double precision, unlike "[]float".
    EXPECT_EQ(read->Data->Get("scan.ratio").value(), Value(0.1));
    EXPECT_EQ(read->Data->Get("scan.weights").value(), Value(std::vector<float>{0.1f, 2.5f}));
    // And once more: the second write is the same text.
    ASSERT_TRUE(read->ToFile(path("again.json")).has_value());
    EXPECT_EQ(read_all(path("again.json")), read_all(path("out.json")));
}

TEST_F(StateFileTest, ReadsAWorkflowDefinition) {
    auto first = StateFromFile(fixture("workflow.json"), nullptr, ValueReading::Plain);
    ASSERT_TRUE(first.has_value()) << first.error().text();
    EXPECT_EQ(first->Name, "scan");
    EXPECT_EQ(first->Version, "1.2.0");
    EXPECT_EQ(first->Schema.at("scan.project.name").Description, "Project name");
    EXPECT_EQ(first->Schema.at("scan.project.name").Type, "string");
    EXPECT_TRUE(first->Schema.at("scan.token").IsSensitive);
    EXPECT_EQ(first->Depends, (std::vector<WorkflowInfo>{{"base", "2.0.0"}}));
    EXPECT_EQ(first->Stages, (std::vector<std::string>{"scan", "report"}));
    ASSERT_EQ(first->Adapters.size(), 2u);
    EXPECT_EQ(first->Adapters[0]->Config, R"({"command":["x"]})");
    EXPECT_EQ(first->Adapters[1]->Config, "null");
    // Without the file's schemas only the internal resources are read.
    EXPECT_EQ(first->Data->Get("ostrel.break").value(), Value(false));

    // The declarations from the first read prepare this store, types before schemas, and the
    // second read of the same file can then take the workflow's own values.
    Storage store = std::move(Storage::NewStorage(ValueReading::Plain).value());
    ASSERT_TRUE(store.ValidateAndInitializeType(first->Types).has_value());
    ASSERT_TRUE(store.ValidateAndInitializeSchema(first->Schema).has_value());
    auto typed = StateFromFile(fixture("workflow.json"), &store, ValueReading::Plain);
    ASSERT_TRUE(typed.has_value()) << typed.error().text();
    EXPECT_EQ(typed->Data->Get("scan.project.name").value(), Value("demo"));
}

TEST_F(StateFileTest, DeclarationsKeepTheLastOfEqualNames) {
    // The first x.y has a number as its type, which alone would be an error; the later entry
    // replaces it before it is judged.
    auto read = StateFromFile(write("repeats.json", R"({
        "schema": {"x.y": {"type": 1}, "a.b": {"type": "int", "Type": "string", "description": "d\u00e9"},
                   "x.y": {"type": "int", "isSensitive": true}},
        "types": {"t": {"f": {"type": "int"}, "f": {"type": "string"}}},
        "adapters": [{"name": "a", "model": {"m.n": {"type": "bool"}, "m.n": {"type": "int"}}}]})"),
                              nullptr, ValueReading::Plain);
    ASSERT_TRUE(read.has_value()) << read.error().text();
    ASSERT_EQ(read->Schema.size(), 2u);
    EXPECT_EQ(read->Schema.at("x.y").Type, "int");
    EXPECT_TRUE(read->Schema.at("x.y").IsSensitive);
    // Both spellings are the one member "type": the later one in the text counts.
    EXPECT_EQ(read->Schema.at("a.b").Type, "string");
    // The JSON escape is decoded, so the description holds the character itself.
    EXPECT_EQ(read->Schema.at("a.b").Description, "d\u00e9");
    EXPECT_EQ(read->Types.at("t").at("f").Type, "string");
    ASSERT_EQ(read->Adapters.size(), 1u);
    EXPECT_EQ(read->Adapters[0]->Model.at("m.n").Type, "int");
}

// An absent data member and one that is null are different: the first gives a Storage with nothing
// set, the second no Storage at all.
TEST_F(StateFileTest, DataMemberPresence) {
    auto none = StateFromFile(write("none.json", R"({"name": "x"})"), nullptr, ValueReading::Plain);
    ASSERT_TRUE(none.has_value());
    ASSERT_TRUE(none->Data) << "a file without data yields the storage without values";
    EXPECT_EQ(none->Data->Get("").value(), Value(ValueMap{}));

    auto null = StateFromFile(write("null.json", R"({"data": null})"), nullptr, ValueReading::Plain);
    ASSERT_TRUE(null.has_value());
    EXPECT_FALSE(null->Data);
    auto text = null->ToJson();
    ASSERT_TRUE(text.has_value());
    // Members without content are left out, so nothing remains but the braces and the newline.
    EXPECT_EQ(*text, "{}\n");
}

TEST_F(StateFileTest, MalformedFilesFail) {
    struct Case {
        const char* name;
        const char* content;
        std::string error;  // empty: any error
    };
    // Apart from the cut text of bad_json.json, these are valid JSON with a value of the wrong
    // kind. The bad_data.json row needs no Storage passed in because ostrel.break is an internal
    // resource, whose type is known anyway. The last two rows show that 5 counts as an int and 5.5
    // as a float64.
    const Case cases[] = {
        {"null_schema.json", R"({"schema": {"a.b": null}})", "the schema entry for resource namespace 'a.b' is null"},
        {"null_adapter.json", R"({"adapters": [null]})", "the adapter record at position 0 is null"},
        // An entry keeps its first position and its last value: the one that fails is 'a.b'.
        {"later_null_schema.json", R"({"schema": {"x.y": {"type": 1}, "a.b": null, "x.y": {"type": "int"}}})",
         "the schema entry for resource namespace 'a.b' is null"},
        {"schema_array.json", R"({"schema": [1]})", "json: \"schema\" is an array, not an object"},
        {"schema_number.json", R"({"schema": {"a.b": 5}})", "json: a declaration is a number, not an object"},
        {"schema_type.json", R"({"schema": {"a.b": {"type": 5}}})",
         "json: \"type\" of a declaration is a number, not a string"},
        {"schema_sensitive.json", R"({"schema": {"a.b": {"isSensitive": "yes"}}})",
         "json: \"isSensitive\" of a declaration is a string, not a boolean"},
        {"types_field.json", R"({"types": {"t": {"f": {"type": true}}}})",
         "json: \"type\" of a declaration is a boolean, not a string"},
        {"types_fields.json", R"({"types": {"t": 1}})", "json: a custom type is a number, not an object"},
        {"model_type.json", R"({"adapters": [{"name": "a", "model": {"m.n": {"type": []}}}]})",
         "json: \"type\" of a declaration is an array, not a string"},
        {"bad_json.json", R"({"schema": )", ""},
        {"bad_name.json", R"({"name": 5})", "json: \"name\" of the state file is a number, not a string"},
        {"bad_stages.json", R"({"stages": "scan"})", "json: \"stages\" of the state file is a string, not an array"},
        {"bad_data.json", R"({"data": {"ostrel.break": "maybe"}})",
         "the type of the supplied value 'string' do not match with the type 'bool' associated with the resource "
         "'ostrel.break'"},
        {"data_not_object.json", R"({"data": 5})",
         "json: the data section is int, not an object (map[string]interface {})"},
        {"data_fraction.json", R"({"data": 5.5})",
         "json: the data section is float64, not an object (map[string]interface {})"},
    };
    for (const auto& c : cases) {
        auto r = StateFromFile(write(c.name, c.content), nullptr, ValueReading::Plain);
        ASSERT_FALSE(r.has_value()) << c.name;
        if (!c.error.empty()) {
            EXPECT_EQ(r.error().text(), c.error) << c.name;
        }
    }
    // The sentinel lets a caller tell a missing file from a broken one, and the text still names
    // the path.
    auto missing = StateFromFile(path("missing.json"), nullptr, ValueReading::Plain);
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(is(missing.error(), ErrNotExist()));
    EXPECT_EQ(missing.error().text(), "open " + path("missing.json") + ": no such file or directory");
}

TEST_F(StateFileTest, MalformedTextNamesFileLineAndColumn) {
    struct Case {
        const char* name;
        std::string content;
        const char* position;
    };
    const Case cases[] = {
        {"brace_after.json", R"({"a":1}})", "line 1, column 8: unexpected content after the top-level value"},
        {"word_after.json", R"({"a":1} x)", "line 1, column 9: unexpected content after the top-level value"},
        {"comment_after.json", "{}/**/", "line 1, column 3: unexpected content after the top-level value"},
        {"second_value.json", "{}\n{}", "line 2, column 1: unexpected content after the top-level value"},
        {"array.json", "[1, 2]", "line 1, column 1: the top level is not an object"},
        {"null.json", " null", "line 1, column 2: the top level is not an object"},
        {"empty.json", "", "line 1, column 1: unexpected end of the text"},
        {"cut_value.json", R"({"schema": )", "line 1, column 12: unexpected end of the text"},
        {"cut_string.json", "{\n  \"name\": \"ab", "line 2, column 14: unexpected end of the text"},
        {"cut_literal.json", R"({"data": {"a": tru)", "line 1, column 19: unexpected end of the text"},
        {"bad_escape.json", R"({"name": "a\qb"})", "line 1, column 12: invalid escape in a string"},
        {"bad_unicode.json", R"({"name": "\u12x4"})", "line 1, column 15: invalid escape in a string"},
        {"lone_surrogate.json", R"({"name": "\udc00"})", "line 1, column 11: invalid escape in a string"},
        {"bad_fraction.json", R"({"data": {"a": 1.e5}})", "line 1, column 18: invalid number"},
        {"bad_exponent.json", R"({"data": {"a": 2e}})", "line 1, column 18: invalid number"},
        {"bad_sign.json", R"({"data": {"a": -x}})", "line 1, column 17: invalid number"},
        {"member_name.json", "{\n  \"name\": \"wf\",\n  \"version\": \"1\",\n}",
         "line 4, column 1: expected a member name"},
        {"colon.json", R"({"name" "wf"})", "line 1, column 9: expected ':' after the member name"},
        {"comma.json", R"({"name": "wf" "version": "1"})", "line 1, column 15: expected ',' or '}' after a member"},
        {"list.json", R"({"stages": ["a" "b"]})", "line 1, column 17: expected ',' or ']' after an element"},
        {"word.json", R"({"name": nope})", "line 1, column 10: expected a value"},
        {"control.json", "{\"name\": \"a\tb\"}", "line 1, column 12: control character in a string"},
    };
    for (const auto& c : cases) {
        const std::string file = write(c.name, c.content);
        auto r = StateFromFile(file, nullptr, ValueReading::Plain);
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().text(), "failed to load state file " + file + ": " + c.position) << c.name;
    }
}

TEST_F(StateFileTest, MaskTextOfASensitiveResourceIsNoValue) {
    // The store lends only its declarations; the values go into the Data of each result. A value
    // left in it by one case would break a later one that expects the same resource to be not
    // initialized.
    Storage store = std::move(Storage::NewStorage(ValueReading::Plain).value());
    ASSERT_TRUE(store
                    .ValidateAndInitializeSchema({{"s.text", Decl("string", true)},
                                                  {"s.num", Decl("int", true)},
                                                  {"s.tags", Decl("[]string", true)},
                                                  {"s.plain", Decl("string")}})
                    .has_value());
    struct Case {
        const char* name;
        const char* data;
        std::vector<std::string> masked;  // as written in the file
        // What the Storage must hold afterwards; a declared resource not listed here must report
        // that it was not initialized.
        std::map<std::string, Value> read;
    };
    // A mask text gives no type error even for s.num, where a text would not fit the int. The
    // masked names are not in file order: the first case has text before num and expects s.num
    // first. They keep the file's spelling, so s_tags stays as written. One trailing space is
    // enough to make the text a real value.
    const std::vector<Case> cases = {
        {"nested", R"({"s": {"text": "<HIDDEN>", "num": "<HIDDEN>"}})", {"s.num", "s.text"}, {}},
        {"escaped spelling", R"({"s.text": "<HIDDEN>"})", {"s.text"}, {}},
        {"a list", R"({"s_tags": "<HIDDEN>"})", {"s_tags"}, {}},
        {"not sensitive: a text like any", R"({"s.plain": "<HIDDEN>"})", {}, {{"s.plain", Value("<HIDDEN>")}}},
        {"more than the mask text", R"({"s.text": "<HIDDEN> "})", {}, {{"s.text", Value("<HIDDEN> ")}}},
        {"beside a real value", R"({"s.text": "<HIDDEN>", "s.num": 7})", {"s.text"}, {{"s.num", Value(int64_t{7})}}},
    };
    for (const auto& c : cases) {
        const std::string file = write("masked.json", Sprintf(R"({"data": %s})", c.data));
        auto r = StateFromFile(file, &store, ValueReading::Plain);
        ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().text();
        EXPECT_EQ(r->MaskedValues, c.masked) << c.name;
        for (const char* ns : {"s.text", "s.num", "s.tags", "s.plain"}) {
            auto got = r->Data->Get(ns);
            if (auto want = c.read.find(ns); want != c.read.end()) {
                // A failed Get becomes an empty Value here, so the case is reported as a mismatch
                // under its name.
                EXPECT_EQ(got.value_or(Value()), want->second) << c.name << " " << ns;
            } else {
                ASSERT_FALSE(got.has_value()) << c.name << " " << ns;
                EXPECT_TRUE(is(got.error(), ErrResourceNotInitialized())) << c.name << " " << ns;
            }
        }
    }
}

TEST_F(StateFileTest, WritingFailures) {
    StateFile file;
    file.Data = std::make_shared<Storage>(std::move(Storage::NewStorage(ValueReading::Plain).value()));
    ASSERT_TRUE(file.Data->ValidateAndInitializeSchema({{"x.f", Decl("float")}}).has_value());
    // The text "nan" is accepted for a float and held as a NaN, which JSON has no way to write;
    // that makes the encoding fail.
    ASSERT_TRUE(file.Data->Set("x.f", Value("nan")).has_value());
    // This content can survive only if ToFile leaves the target untouched until the encoding has
    // succeeded.
    write("keep.json", "old");
    auto r = file.ToFile(path("keep.json"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "json: unsupported value: NaN");
    EXPECT_EQ(read_all(path("keep.json")), "old") << "a failed encoding leaves the file alone";

    StateFile empty;
    // Missing parent folders are not created; the write fails instead.
    auto no_dir = empty.ToFile(path("no/such/dir.json"));
    ASSERT_FALSE(no_dir.has_value());
    EXPECT_TRUE(is(no_dir.error(), ErrNotExist()));
}

TEST_F(StateFileTest, AdapterRecordMembers) {
    // The simple members of an adapter are written even when empty, in this order, while its unset
    // model and config are left out, and so are the empty members of the file itself.
    StateFile file;
    auto adapter = std::make_shared<AdapterConfig>();
    adapter->Name = "a";
    file.Adapters = {adapter};
    EXPECT_EQ(file.ToJson().value(), R"({
  "adapters": [
    {
      "name": "a",
      "id": "",
      "version": "",
      "type": "",
      "stage": "",
      "status": "",
      "CacheDir": ""
    }
  ]
}
)");
}

}  // namespace
}  // namespace ostrel
