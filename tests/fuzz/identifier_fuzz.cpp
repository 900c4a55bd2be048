// Names typed by users or written in state files: workflow and tool identifiers,
// resource namespaces, their matching rules and declarations in a schema manager.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "store/namespace.hpp"
#include "store/schema_manager.hpp"
#include "store/workflow.hpp"

namespace {

// A parsed identifier written back must parse to the same identifier.
template <typename Parse>
void checkIdentifier(const std::string& text, Parse parse) {
    auto info = parse(text);
    if (!info) return;
    auto again = parse(info->String());
    if (!again || !(*again == *info)) std::abort();
}

const char* const kTypes[] = {"string",  "int",    "float", "bool",    "[]string",   "[]int",
                              "[]float", "[]bool", "point", "[]point", "nosuchtype", ""};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string a = in.ConsumeRandomLengthString(256);
    const std::string b = in.ConsumeRandomLengthString(256);

    checkIdentifier(a, ostrel::ParseWorkflowInfo);
    checkIdentifier(a, ostrel::ParseToolInfo);

    const std::string cleaned = ostrel::CleanNamespace(a);
    if (ostrel::CleanNamespace(cleaned) != cleaned) std::abort();
    (void)ostrel::NextKey(cleaned);
    (void)ostrel::CountNamespaceSegments(a);
    (void)ostrel::WildcardMatched(cleaned, b);
    // Both rules compare two declarations, neither of which comes first.
    if (ostrel::SchemaNameExactlyMatch(a, b) != ostrel::SchemaNameExactlyMatch(b, a)) std::abort();
    if (ostrel::ExpandedSchemaConflictMatch(a, b) != ostrel::ExpandedSchemaConflictMatch(b, a)) std::abort();

    // Declarations under fuzzed names, then lookups of fuzzed namespaces.
    ostrel::SchemaManager manager;
    (void)manager.AddTypes(
        {{"point", {{"x", ostrel::Schema{.Type = "int"}}, {"tag_name", ostrel::Schema{.Type = "string"}}}}});
    for (int i = 0; i < 4 && in.remaining_bytes() > 0; ++i) {
        auto schema = std::make_shared<ostrel::Schema>();
        schema->Type = in.PickValueInArray(kTypes);
        schema->IsSensitive = in.ConsumeBool();
        (void)manager.AddSchema(in.ConsumeRandomLengthString(128), schema);
    }
    (void)manager.AddSchema(a, std::make_shared<ostrel::Schema>(ostrel::Schema{.Type = "[]point"}));
    (void)manager.GetExpandedSchemaByNamespace(ostrel::CleanNamespace(b));
    (void)manager.MatchExpandedSchemas(b);
    return 0;
}
