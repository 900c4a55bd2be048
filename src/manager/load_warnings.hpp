// Telling the user what the readers of a state file passed over without a word:
// unknown members, custom-object fields the type lacks, results outside "out".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "store/state_file.hpp"
#include "store/storage.hpp"

namespace ostrel {

// `members`: the file's top-level members as ReadJsonObjectMembers lists them.
void WarnUnknownStateMembers(const std::string& path, const std::vector<JsonMember>& members);
// Each declared resource whose environment spelling is one of the variables
// that configure the program: it can never be set from the environment.
void WarnSettingCollisions(const std::string& path, const SchemaList& schema);
// The custom-object members that the reading of the file at `path` skipped.
void WarnUnknownDataFields(const std::string& path, const StateFile& file);
// The sensitive resources of the file at `path` that held the mask text, so that
// the value they have from elsewhere stays.
void WarnMaskedValues(const std::string& path, const StateFile& file);
// One warning naming the values of the adapter's data file that are not `taken`
// (outside its "out" patterns); the inputs it was handed, still as given, are no
// results.
void WarnDroppedResults(const std::string& adapter, Storage& file, const ExpandedResources& taken, Storage& run);

}  // namespace ostrel
