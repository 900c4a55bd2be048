// The option table: option word to the one instance of its type.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "cli/package_options.hpp"
#include "cli/startup_action.hpp"

namespace ostrel::cli {

class OptionTable {
public:
    OptionTable();

    // The option for an exact, case-sensitive word; nullptr when there is none.
    CLIOption* find(std::string_view word) const;

    // The two options whose state later options read.
    InstallOption& Install() { return *install_; }
    UseOption& Use() { return *use_; }

private:
    std::map<std::string, std::unique_ptr<CLIOption>, std::less<>> options_;
    InstallOption* install_ = nullptr;
    UseOption* use_ = nullptr;
};

}  // namespace ostrel::cli
