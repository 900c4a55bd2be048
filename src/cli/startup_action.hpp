// Queued start-up work and the interface of one command-line option.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cli/exit_code.hpp"

namespace ostrel::cli {

struct Ostrel;

using Words = std::vector<std::string>;
using ActionHandler = std::function<ExitCode(Ostrel&, const Words&)>;

struct StartupAction {
    Words Args;
    int Priority = 0;
    ActionHandler Handler;
};

class CLIOption {
public:
    virtual ~CLIOption() = default;
    // Does the option's work with exactly Size() argument words.
    virtual ExitCode Handle(Ostrel& run, const Words& args) = 0;
    // 0 to 3; lower priorities run first.
    virtual int Priority() const = 0;
    // How many following words belong to the option (0 or 1).
    virtual int Size() const = 0;
};

}  // namespace ostrel::cli
