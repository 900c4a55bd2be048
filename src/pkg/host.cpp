/*
 * Answers the package manager's questions about the running process: the /proc link gives the
 * executable, the environment or the password database the home directory, and std::cout takes the
 * output.
 */
#include "pkg/host.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>

#include "util/file_system.hpp"

namespace ostrel::pkg {
namespace {

class RealHost : public Host {
public:
    Result<std::string> ExecutablePath() override {
        std::string buf(4096, '\0');
        ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return fail(OsError("readlink", "/proc/self/exe", errno));
        // readlink returns a length and writes no terminator, so the buffer is cut to it.
        buf.resize(static_cast<size_t>(n));
        return buf;
    }
    Result<std::string> HomeDir() override {
        // An empty HOME counts as unset.
        if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::string(home);
        if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr)
            return std::string(pw->pw_dir);
        return fail("$HOME is not defined");
    }
    std::ostream& Out() override { return std::cout; }
};

}  // namespace

std::shared_ptr<Host> ProcessHost() { return std::make_shared<RealHost>(); }

}  // namespace ostrel::pkg
