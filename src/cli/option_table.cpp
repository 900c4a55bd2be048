/*
 * Builds the map that owns one object per option word and answers lookups in it. The constructor
 * fills it once, and callers get plain pointers and references that stay valid as long as the
 * table.
 */
#include "cli/option_table.hpp"

#include "cli/cache_options.hpp"
#include "cli/run_control_options.hpp"
#include "cli/run_options.hpp"

namespace ostrel::cli {

OptionTable::OptionTable() {
    AddRunOptions(options_);
    AddCacheOptions(options_);
    AddRunControlOptions(options_);
    auto install = std::make_unique<InstallOption>();
    auto use = std::make_unique<UseOption>();
    install_ = install.get();
    use_ = use.get();
    // emplace keeps an entry that is already there, so none of the Add functions above may add
    // "--install" or "--use": install_ and use_ would then not point at the objects in the map.
    options_.emplace("--install", std::move(install));
    options_.emplace("--use", std::move(use));
    options_.emplace("--update", std::make_unique<UpdateOption>());
    options_.emplace("--purge", std::make_unique<PurgeOption>());
}

CLIOption* OptionTable::find(std::string_view word) const {
    auto it = options_.find(word);
    return it == options_.end() ? nullptr : it->second.get();
}

std::vector<std::pair<std::string, int>> OptionTable::Words() const {
    std::vector<std::pair<std::string, int>> words;
    words.reserve(options_.size());
    for (const auto& [word, option] : options_) words.emplace_back(word, option->Size());
    return words;
}

}  // namespace ostrel::cli
