#include "pkg/host.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <streambuf>

#include "util/file_system.hpp"

namespace ostrel::pkg {
namespace {

// Writes through C's stdout, so a listing keeps its place among the lines printed
// with it; unlike std::cout it costs nothing at start-up.
class StdoutBuffer : public std::streambuf {
protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        return std::fputc(c, stdout) == EOF ? traits_type::eof() : c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        return static_cast<std::streamsize>(std::fwrite(s, 1, static_cast<size_t>(n), stdout));
    }
    int sync() override { return std::fflush(stdout) == 0 ? 0 : -1; }
};

class RealHost : public Host {
public:
    Result<std::string> ExecutablePath() override {
        std::string buf(4096, '\0');
        ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return fail(OsError("readlink", "/proc/self/exe", errno));
        buf.resize(static_cast<size_t>(n));
        return buf;
    }
    Result<std::string> HomeDir() override {
        if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::string(home);
        if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr)
            return std::string(pw->pw_dir);
        return fail("$HOME is not defined");
    }
    std::ostream& Out() override {
        static StdoutBuffer buffer;
        static std::ostream out(&buffer);
        return out;
    }
};

}  // namespace

std::shared_ptr<Host> ProcessHost() { return std::make_shared<RealHost>(); }

}  // namespace ostrel::pkg
