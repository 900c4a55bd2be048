// The run statuses an adapter record holds, and the words they print as.
#pragma once

#include <optional>
#include <string_view>

namespace ostrel {

enum class AdapterStatus { None, Loaded, Queued, Running, Waiting, Done, Failed, Skipped, Killed };

// The lower-case word messages, the run summary and JSON records print ("" for None).
std::string_view StatusText(AdapterStatus status);
// The status a record's word names; nullopt for any other text.
std::optional<AdapterStatus> ParseAdapterStatus(std::string_view text);

}  // namespace ostrel
