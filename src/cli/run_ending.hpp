// Who ends a run that an interrupt cut short. The interrupt thread stops the
// children; the main thread then finishes the run as usual (final statuses, the
// --out file, the summary) and ends with the interrupt's exit code. Only when the
// main thread does not get there in time does the interrupt thread end the process.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace ostrel::cli {

class RunEnding {
public:
    // Interrupt thread, as the signal arrives.
    void Interrupted(int sig);
    // Interrupt thread, once the children are stopped: true when the main thread
    // reached the end within `wait` and so ends the process itself; false when
    // the interrupt thread must, and the main thread then never returns from Reached.
    bool AwaitEnd(std::chrono::milliseconds wait);
    // Main thread, with the run's exit code: after an interrupt it logs the
    // interrupt line and returns 128 + the signal, else the code unchanged.
    int Reached(int code);

private:
    std::mutex mu_;
    std::condition_variable cv_;
    int signal_ = 0;
    bool reached_ = false;
    bool takenOver_ = false;
};

// The line an interrupt adds to the log: "Interrupted by SIGINT" or "Interrupted by SIGTERM".
void LogInterrupt(int sig);

}  // namespace ostrel::cli
