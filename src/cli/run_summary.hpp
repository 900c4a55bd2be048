// The block that ends every run that started adapters: per adapter its stage,
// status, exit status, wall time and output lines, then the total time and the
// exit code with its meaning.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "manager/run_record.hpp"

namespace ostrel::cli {

struct SummaryRow {
    std::string name, stage, status, exit;
    double seconds = -1;  // negative while the adapter has not ended
    std::size_t lines = 0;
    double savedSeconds = -1;  // set when the result came from the result cache
};

// One row per run, the adapters' statuses and line counts read now.
std::vector<SummaryRow> SummaryRows(const std::vector<AdapterRun>& runs);

// What an exit code means, as the README's table says.
std::string ExitCodeMeaning(int code);

// The text block (first line "Run summary:").
std::string SummaryText(const std::vector<SummaryRow>& rows, double totalSeconds, int exitCode);

// Logs the summary as one entry: the text block, and the same facts in the field
// `summary` for the JSON formats. Nothing when no adapter started.
void LogRunSummary(const std::vector<AdapterRun>& runs, double totalSeconds, int exitCode);

}  // namespace ostrel::cli
