// The block that ends every run that started adapters: per adapter its stage,
// status, exit status, wall time and output lines, then, when an adapter failed,
// the first one to fail with the last lines of its standard error, and last the
// total time and the exit code with its meaning.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "manager/run_record.hpp"

namespace ostrel::cli {

struct SummaryRow {
    std::string name, stage, status, exit;
    double startOffset = 0;  // seconds from the start of the run's adapters
    double seconds = -1;     // negative while the adapter has not ended
    std::size_t lines = 0;
    double savedSeconds = -1;  // set when the result came from the result cache
    double cpuSeconds = 0;  // its programs and what they waited for
    long peakKib = 0;
    int attempts = 0;  // programs run: more than one after retries
};

// The adapter that failed first, by the time it ended.
struct FirstFailure {
    std::string name, reason;
    std::vector<std::string> stderrTail;  // masked, oldest first
};

// One row per run, the adapters' statuses and line counts read now; offsets from `runStart`.
std::vector<SummaryRow> SummaryRows(const std::vector<AdapterRun>& runs,
                                    std::chrono::steady_clock::time_point runStart);
std::optional<FirstFailure> FirstFailureOf(const std::vector<AdapterRun>& runs);

// What an exit code means, as the README's table says.
std::string ExitCodeMeaning(int code);

// The text block (first line "Run summary:").
std::string SummaryText(const std::vector<SummaryRow>& rows, const std::optional<FirstFailure>& failure,
                        double totalSeconds, int exitCode);

// Logs the summary as one entry: the text block, and the same facts in the field
// `summary` for the JSON formats. Nothing when no adapter started.
void LogRunSummary(const std::vector<AdapterRun>& runs, std::chrono::steady_clock::time_point runStart,
                   double totalSeconds, int exitCode);

}  // namespace ostrel::cli
