#include "cli/out_of_memory.hpp"

#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <new>

#include "log/logger.hpp"

namespace ostrel::cli {
namespace {

bool endedByOutOfMemory() {
    const std::exception_ptr current = std::current_exception();
    if (!current) return false;
    try {
        std::rethrow_exception(current);
    } catch (const std::bad_alloc&) {
        return true;
    } catch (...) {
        return false;
    }
}

[[noreturn]] void endProcess() {
    if (!endedByOutOfMemory()) std::abort();
    // The failed allocation took nothing, so the small ones of the log still succeed.
    constexpr char kLine[] = "ostrel-cli: out of memory\n";
    (void)!::write(STDERR_FILENO, kLine, sizeof kLine - 1);
    log::Error("Stopped: out of memory");
    log::FlushBeforeExit();
    _exit(kOutOfMemoryExitCode);
}

}  // namespace

void EndOnOutOfMemory() { std::set_terminate(endProcess); }

}  // namespace ostrel::cli
