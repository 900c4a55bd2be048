// Sets N sensitive values one by one, as a run that reads them from its inputs
// does, then masks one line with every one of them; prints the seconds taken.
//
//   log_secrets_bench N
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "log/secret_mask.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s N\n", argv[0]);
        return 2;
    }
    const int count = std::atoi(argv[1]);
    const auto start = std::chrono::steady_clock::now();
    ostrel::log::SecretMask secrets;
    for (int i = 0; i < count; ++i) (void)secrets.Add(ostrel::Value("token-" + std::to_string(i * 7919) + "-value"));
    const std::string line = "token-" + std::to_string((count - 1) * 7919) + "-value in a line";
    std::string out;
    const bool masked = secrets.Matcher() != nullptr && secrets.Matcher()->Mask(line, out);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!masked) {
        std::fprintf(stderr, "the last value was not masked\n");
        return 1;
    }
    std::printf("%.4f\n", seconds);
    return 0;
}
