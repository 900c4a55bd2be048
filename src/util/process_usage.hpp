// What the programs run for each owner cost, as the kernel accounted it when they
// were reaped: processor time of the program and of the processes it waited for,
// and the largest resident size among them.
#pragma once

#include <sys/resource.h>

#include <string>

namespace ostrel {

struct ProcessUsage {
    double cpuSeconds = 0;  // user + system
    long peakKib = 0;
    int runs = 0;  // programs counted
};

// Adds one reaped program's accounting to `owner`'s.
void AddProcessUsage(const std::string& owner, const rusage& usage);
ProcessUsage UsageOf(const std::string& owner);

}  // namespace ostrel
