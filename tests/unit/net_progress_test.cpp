/*
 * Runs one slow download twice and compares what reaches standard error: a progress line when that
 * is a terminal, nothing when it is a pipe. The helper swaps descriptor 2 for the given one,
 * downloads, puts the old one back and then drains the other end.
 */
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "net/http_client.hpp"
#include "support/registry_server.hpp"
#include "support/temp_dir.hpp"

namespace ostrel::net {
namespace {

using ostrel::testing::RegistryServer;
using ostrel::testing::TempDir;
using ostrel::testing::WriteFile;

// Runs a slow download with standard error pointed at `fd` and returns what reached it.
std::string stderrDuringSlowDownload(RegistryServer& server, int writeFd, int readFd) {
    int saved = dup(STDERR_FILENO);
    dup2(writeFd, STDERR_FILENO);
    auto st = HttpGetText(server.Url("/slow.bin"));
    dup2(saved, STDERR_FILENO);
    close(saved);
    EXPECT_TRUE(st) << st.error().text();
    std::string out;
    char buf[4096];
    // The caller still holds the write end open, so a blocking read would wait forever once the
    // data ran out. Non-blocking, the read returns -1 on an empty buffer and ends the loop.
    fcntl(readFd, F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = read(readFd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    return out;
}

TEST(ProgressLine, ShownOnATerminalOnly) {
    TempDir root;
    // 3 << 20 is 3145728 bytes, the "3.0 MiB" looked for below.
    WriteFile(root.path() / "slow.bin", std::string(3 << 20, 'x'));
    RegistryServer server(root.path().string());
    server.SetRules(R"({"/slow.bin": {"stall": 1.6}})");

    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    std::string onTerminal = stderrDuringSlowDownload(server, slave, master);
    close(slave);
    close(master);
    EXPECT_NE(onTerminal.find("downloading "), std::string::npos) << onTerminal;
    EXPECT_NE(onTerminal.find("3.0 MiB"), std::string::npos) << onTerminal;
    EXPECT_NE(onTerminal.find("/s"), std::string::npos) << onTerminal;

    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    std::string onPipe = stderrDuringSlowDownload(server, pipeFds[1], pipeFds[0]);
    close(pipeFds[0]);
    close(pipeFds[1]);
    EXPECT_EQ(onPipe, "");
}

}  // namespace
}  // namespace ostrel::net
