/*
 * Translates adapter statuses to words and back by searching one shared table, so the two
 * directions cannot drift apart. A new status needs a row in the table and a larger array size.
 */
#include "store/adapter_status.hpp"

#include <array>
#include <utility>

namespace ostrel {

namespace {

constexpr std::array<std::pair<AdapterStatus, std::string_view>, 9> kWords = {{
    {AdapterStatus::None, ""},
    {AdapterStatus::Loaded, "loaded"},
    {AdapterStatus::Queued, "queued"},
    {AdapterStatus::Running, "running"},
    {AdapterStatus::Waiting, "waiting"},
    {AdapterStatus::Done, "done"},
    {AdapterStatus::Failed, "failed"},
    {AdapterStatus::Skipped, "skipped"},
    {AdapterStatus::Killed, "killed"},
}};

}  // namespace

std::string_view StatusText(AdapterStatus status) {
    for (const auto& [s, word] : kWords)
        if (s == status) return word;
    // A status without a row prints like None.
    return "";
}

std::optional<AdapterStatus> ParseAdapterStatus(std::string_view text) {
    // The match is exact, including case; empty text finds the first row and gives None, not
    // nullopt.
    for (const auto& [s, word] : kWords)
        if (word == text) return s;
    return std::nullopt;
}

}  // namespace ostrel
