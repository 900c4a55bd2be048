// Telling the user what the readers of a state file passed over without a word:
// unknown members, custom-object fields the type lacks, results outside "out".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "store/storage.hpp"

namespace ostrel {

void WarnUnknownStateMembers(const std::string& path, std::string_view text);
// The data section of `text` against the declarations and types of `against`.
void WarnUnknownDataFields(const std::string& path, std::string_view text, const Storage& against);
// One warning naming the values of the adapter's data file that are not `taken`
// (outside its "out" patterns); the inputs it was handed, still as given, are no
// results.
void WarnDroppedResults(const std::string& adapter, Storage& file, const ExpandedResources& taken, Storage& run);

}  // namespace ostrel
