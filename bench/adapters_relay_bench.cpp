// Relays one adapter program's output the way a run does: capture files in the
// adapter's home, every line through the adapter buffer hook to the console
// (standard output) and the log file "ostrel.log" in HOME.
//
//   adapters_relay_bench [--secrets N] HOME PROGRAM [ARGS...]
//
// The program gets HOME/data.json as its last argument, as an adapter would.
// With --secrets the run holds N sensitive values of 8 to 40 bytes, which the
// output is masked with.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/command_runner.hpp"
#include "log/logger.hpp"
#include "log/run_log.hpp"
#include "log/secret_mask.hpp"

namespace {

void hold_secrets(int count) {
    static constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::mt19937 random(12);
    std::uniform_int_distribution<size_t> letter(0, kLetters.size() - 1);
    for (int i = 0; i < count; ++i) {
        size_t length = count > 1 ? 8 + static_cast<size_t>(i) * 32 / static_cast<size_t>(count - 1) : 8;
        std::string secret;
        for (size_t j = 0; j < length; ++j) secret += kLetters[letter(random)];
        ostrel::log::RunSecrets().Add(ostrel::Value(secret));
    }
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    int secrets = 0;
    if (argc > 2 && std::string_view(argv[1]) == "--secrets") {
        secrets = std::atoi(argv[2]);
        first = 3;
    }
    if (argc - first < 2) {
        std::fprintf(stderr, "usage: %s [--secrets N] HOME PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    const std::string home = argv[first];
    const std::vector<std::string> command(argv + first + 1, argv + argc);
    if (auto init = ostrel::log::InitRunLog({.path = home + "/ostrel.log"}); !init) {
        std::fprintf(stderr, "%s\n", init.error().text().c_str());
        return 1;
    }
    hold_secrets(secrets);
    const std::string name = "relay-bench";
    ostrel::log::WithField("getLock", name).Info("");
    auto ran = ostrel::adapters::ExecCommand(command, name, home + "/data.json", home);
    ostrel::log::WithField("adapterComplete", name).Info("");
    ostrel::log::Flush();
    if (!ran) {
        std::fprintf(stderr, "%s\n", ran.error().text().c_str());
        return 1;
    }
    return 0;
}
