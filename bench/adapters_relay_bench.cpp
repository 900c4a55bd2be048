// Relays one adapter program's output the way a run does: capture files in the
// adapter's home, every line through the adapter buffer hook to the console
// (standard output) and the log file "ostrel.log" in HOME.
//
//   adapters_relay_bench HOME PROGRAM [ARGS...]
//
// The program gets HOME/data.json as its last argument, as an adapter would.
#include <cstdio>
#include <string>
#include <vector>

#include "adapters/command_runner.hpp"
#include "log/logger.hpp"
#include "log/run_log.hpp"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s HOME PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    const std::string home = argv[1];
    const std::vector<std::string> command(argv + 2, argv + argc);
    if (auto init = ostrel::log::InitRunLog({.path = home + "/ostrel.log"}); !init) {
        std::fprintf(stderr, "%s\n", init.error().text().c_str());
        return 1;
    }
    const std::string name = "relay-bench";
    ostrel::log::WithField("getLock", name).Info("");
    auto ran = ostrel::adapters::execCommand(command, name, home + "/data.json", home);
    ostrel::log::WithField("adapterComplete", name).Info("");
    ostrel::log::Flush();
    if (!ran) {
        std::fprintf(stderr, "%s\n", ran.error().text().c_str());
        return 1;
    }
    return 0;
}
