// The state file: workflow definitions, --input/--out, adapter data files and
// the diagnostics file all share this one JSON format.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store/adapters.hpp"
#include "store/record_writer.hpp"
#include "store/schema.hpp"
#include "store/storage.hpp"
#include "store/workflow.hpp"
#include "util/error.hpp"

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

    // Writes the record with two-blank indentation and a final newline (mode 0666 before umask).
    Status ToFile(const std::string& path) const;
    // The JSON text ToFile writes.
    Result<std::string> ToJson() const;
};

// Reads one JSON value from `path` (anything after it is ignored); the data
// section is read against the declarations and types of `storage` when given.
Result<StateFile> StateFromFile(const std::string& path, const Storage* storage, bool jsonExtended);
// The same over a file's content.
Result<StateFile> StateFromText(std::string_view text, const Storage* storage, bool jsonExtended);

}  // namespace ostrel
