// The state file: workflow definitions, --input/--out, adapter data files and
// the diagnostics file all share this one JSON format.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store/adapters.hpp"
#include "store/record_writer.hpp"
#include "store/schema.hpp"
#include "store/storage.hpp"
#include "store/unknown_data_fields.hpp"
#include "store/workflow.hpp"
#include "util/error.hpp"
#include "util/json_reader.hpp"

namespace ostrel {

struct StateFile {
    SchemaMap Schema;   // "schema"
    CustomTypes Types;  // "types"
    std::string Name;
    std::string Version;
    std::vector<WorkflowInfo> Depends;
    std::shared_ptr<Storage> Data;  // absent when the file has "data": null
    std::vector<std::shared_ptr<AdapterConfig>> Adapters;
    std::vector<std::string> Stages;
    // Data members of custom objects that their type lacks (the reading skipped
    // them); found only when the data section is read against a storage.
    std::vector<UnknownDataField> UnknownDataFields;
    // Sensitive resources whose data member was the mask text, as written; not read.
    std::vector<std::string> MaskedValues;

    // Writes the record with two-blank indentation and a final newline (`mode`
    // before umask), replacing the file only once all of it is written.
    Status ToFile(const std::string& path, mode_t mode = 0666) const;
    // The JSON text ToFile writes.
    Result<std::string> ToJson() const;
    // The record, without the final newline, into `w`.
    Status WriteJson(JsonWriter& w) const;
};

// Streams what `body` writes (two-blank indentation, then a final newline) into a
// temporary file beside `path` and renames it over `path`; on any error the old
// file stays as it was.
Status WriteJsonFile(const std::string& path, const std::function<Status(JsonWriter&)>& body, mode_t mode = 0666);

// Whether a reading of a state file takes its data section.
enum class DataSection { Read, Skip };

// Reads the state file at `path`: one JSON object and nothing after it. The data
// section is read against the declarations and types of `storage` when given.
Result<StateFile> StateFromFile(const std::string& path, const Storage* storage, ValueReading reading,
                                DataSection section = DataSection::Read);
// The same for a file's text already read; `path` names it in errors.
Result<StateFile> StateFromText(std::string_view text, const std::string& path, const Storage* storage,
                                ValueReading reading, DataSection section = DataSection::Read);
// The same for the text's top-level members, as ReadJsonObjectMembers lists them.
Result<StateFile> StateFromMembers(const std::vector<JsonMember>& members, const Storage* storage, ValueReading reading,
                                   DataSection section);

}  // namespace ostrel
