// The end of a run as a CI job shows it: under GitHub Actions one error
// annotation for each failed adapter and for a break, and, when
// GITHUB_STEP_SUMMARY names a file, the run summary appended to it in Markdown.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "log/ci_console.hpp"
#include "manager/run_record.hpp"

namespace ostrel::cli {

// The Markdown block: a table of the adapters, the exit code with its meaning,
// and the last 20 lines of the first failed adapter's standard error (from its
// capture file in `home`/<adapter>), masked.
std::string StepSummaryMarkdown(const std::vector<AdapterRun>& runs, std::chrono::steady_clock::time_point runStart,
                                const std::string& home, int exitCode);

void ReportRunEndToCi(log::CiKind ci, const std::vector<AdapterRun>& runs,
                      std::chrono::steady_clock::time_point runStart, const std::string& home, int exitCode);

}  // namespace ostrel::cli
