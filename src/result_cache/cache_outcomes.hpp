// Which adapters of the run were answered from the result cache and how much
// time that saved, for the run summary.
#pragma once

#include <optional>
#include <string>

namespace ostrel::result_cache {

void NoteHit(const std::string& adapter, double savedSeconds);
// The time a hit saved the adapter; nullopt when it ran.
std::optional<double> SavedSeconds(const std::string& adapter);

}  // namespace ostrel::result_cache
