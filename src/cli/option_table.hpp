// The option table: option word to the one instance of its type.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/package_options.hpp"
#include "cli/startup_action.hpp"

namespace ostrel::cli {

class OptionTable {
public:
    OptionTable();

    // The option for an exact, case-sensitive word; nullptr when there is none.
    CLIOption* find(std::string_view word) const;

    // Every option word with the number of words it takes, in byte order.
    std::vector<std::pair<std::string, int>> Words() const;

    // The two options whose state later options read.
    InstallOption& Install() { return *install_; }
    UseOption& Use() { return *use_; }

private:
    std::map<std::string, std::unique_ptr<CLIOption>, std::less<>> options_;
    InstallOption* install_ = nullptr;
    UseOption* use_ = nullptr;
};

}  // namespace ostrel::cli
