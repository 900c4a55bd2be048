// State files from other tools: the whole record read against a set of schemas,
// with the plain and the extended data reader, then written and read back.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "scratch_dir.hpp"
#include "store/state_file.hpp"
#include "store/storage.hpp"

namespace {

using ostrel::CustomTypes;
using ostrel::Schema;
using ostrel::SchemaMap;
using ostrel::Storage;

// One resource of every kind the data section can hold, a custom type, a list of
// it, a sensitive value and wildcard declarations.
Storage makeSchemaSet(bool extended) {
    auto storage = Storage::NewStorage(extended ? ostrel::ValueReading::Extended : ostrel::ValueReading::Plain);
    if (!storage) std::abort();
    CustomTypes types{{"finding",
                       {{"id", Schema{.Type = "string"}},
                        {"severity", Schema{.Type = "int"}},
                        {"first_name", Schema{.Type = "string"}},
                        {"tags", Schema{.Type = "[]string"}}}}};
    SchemaMap schemas{
        {"scan.project.name", Schema{.Type = "string"}},
        {"scan.count", Schema{.Type = "int"}},
        {"scan.ratio", Schema{.Type = "float"}},
        {"scan.enabled", Schema{.Type = "bool"}},
        {"scan.tags", Schema{.Type = "[]string"}},
        {"scan.ids", Schema{.Type = "[]int"}},
        {"scan.weights", Schema{.Type = "[]float"}},
        {"scan.flags", Schema{.Type = "[]bool"}},
        {"scan.main", Schema{.Type = "finding"}},
        {"scan.findings", Schema{.Type = "[]finding"}},
        {"scan.token", Schema{.Type = "string", .IsSensitive = true}},
        {"tool.*.level", Schema{.Type = "int"}},
        {"tool.*.opts.names", Schema{.Type = "[]string"}},
    };
    if (!storage->ValidateAndInitializeType(types) || !storage->ValidateAndInitializeSchema(schemas)) std::abort();
    return std::move(*storage);
}

// What the manager does with a file's own declarations: apply them to a fresh store.
void applyDeclarations(const ostrel::StateFile& file, bool extended) {
    auto fresh = Storage::NewStorage(extended ? ostrel::ValueReading::Extended : ostrel::ValueReading::Plain);
    if (!fresh) std::abort();
    if (!fresh->ValidateAndInitializeType(file.Types)) return;
    (void)fresh->ValidateAndInitializeSchema(file.Schema);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ostrel::fuzz::ScratchDir scratch;
    static Storage plain = makeSchemaSet(false);
    static Storage extended = makeSchemaSet(true);
    static const std::string input = scratch.file("state.json");
    static const std::string again = scratch.file("again.json");
    if (size == 0) return 0;

    // The first byte picks the reader so that both see every document.
    const bool useExtended = data[0] & 1;
    const Storage& schemas = useExtended ? extended : plain;
    scratch.write(input, std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));

    auto file = ostrel::StateFromFile(input, &schemas,
                                      useExtended ? ostrel::ValueReading::Extended : ostrel::ValueReading::Plain);
    if (!file) return 0;
    applyDeclarations(*file, useExtended);
    if (file->Data) {
        (void)file->Data->GetMasked("");
        (void)file->Data->MarshalJSON();
    }
    // Whatever was accepted and can be written must read back.
    if (file->ToFile(again)) {
        auto back = ostrel::StateFromFile(again, &schemas,
                                          useExtended ? ostrel::ValueReading::Extended : ostrel::ValueReading::Plain);
        if (!back) std::abort();
    }
    return 0;
}
