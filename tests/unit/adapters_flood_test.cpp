// An adapter that floods its output loses no line on the way to the console and
// "ostrel.log", and the lines keep their order.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "log/logger.hpp"
#include "log/run_log.hpp"
#include "unit/adapters_support.hpp"

namespace ostrel::adapters {
namespace {

// Standard output goes to a file while it lives.
class ConsoleToFile {
public:
    explicit ConsoleToFile(const std::string& path) {
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ::dup2(fd, STDOUT_FILENO);
        ::close(fd);
    }
    ~ConsoleToFile() {
        log::Flush();
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }
    ConsoleToFile(const ConsoleToFile&) = delete;
    ConsoleToFile& operator=(const ConsoleToFile&) = delete;

private:
    int saved_ = -1;
};

struct LineCount {
    long lines = 0;
    long gaps = 0;  // places where a line does not follow the one before it
};

// The adapter's "line N" lines of a log, which must come as 1, 2, 3, ...
LineCount CountAdapterLines(const std::string& path) {
    const RE2 adapter_line(R"(\bline (\d+)\b)");
    LineCount count;
    std::ifstream in(path);
    std::string text;
    long n = 0;
    long last = 0;
    while (std::getline(in, text)) {
        if (!RE2::PartialMatch(text, adapter_line, &n)) continue;
        if (n != last + 1) ++count.gaps;
        last = n;
        ++count.lines;
    }
    return count;
}

class FloodTest : public testing::RunFixture {};

TEST_F(FloodTest, MillionLinesReachConsoleAndLogFile) {
    constexpr long kLines = 1'000'000;
    const std::string console = dir_ / "console.txt";
    const std::string logfile = dir_ / "ostrel.log";
    {
        ConsoleToFile redirect(console);
        ASSERT_TRUE(log::InitRunLog({.path = logfile}).has_value());
        StartRun(false);
        Load(R"({"adapters":[{"name":"flood","type":"json","stage":"flood",
                              "config":{"command":["sh",)" +
             Script("print_lines.sh") + ",\"" + std::to_string(kLines) + R"("]}}]})");
        EXPECT_TRUE(Run({"flood"}).empty());
        manager_.reset();
    }
    for (const auto& path : {logfile, console}) {
        SCOPED_TRACE(path);
        LineCount count = CountAdapterLines(path);
        EXPECT_EQ(count.lines, kLines);
        EXPECT_EQ(count.gaps, 0);
    }
}

}  // namespace
}  // namespace ostrel::adapters
