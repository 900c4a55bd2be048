// What the package manager asks of the process it runs in: where the running
// executable and the user's home are, and where listings are printed.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "util/error.hpp"

namespace ostrel::pkg {

class Host {
public:
    virtual ~Host() = default;
    virtual Result<std::string> ExecutablePath() = 0;
    virtual Result<std::string> HomeDir() = 0;
    // Standard output: listings and the "replaceTarget: " line.
    virtual std::ostream& Out() = 0;
};

// The running process: /proc/self/exe, $HOME (else the password database), stdout.
std::shared_ptr<Host> ProcessHost();

}  // namespace ostrel::pkg
