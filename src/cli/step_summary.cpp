/*
 * Reports the end of a run to a CI job by two separate routes. ReportRunEndToCi prints annotation
 * lines to standard output when the CI kind is Github, then appends the block from
 * StepSummaryMarkdown to the file that GITHUB_STEP_SUMMARY names. Both use the rows and exit-code
 * meanings of the run summary, but the failed adapter's error lines are read back from its capture
 * file under the home and masked here.
 */
#include "cli/step_summary.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/exit_code.hpp"
#include "cli/run_summary.hpp"
#include "log/logger.hpp"
#include "log/secret_mask.hpp"
#include "log/secret_text_mask.hpp"

namespace ostrel::cli {

namespace {

constexpr size_t kStderrLines = 20;

// Keeps the text inside one table cell: a pipe gets a backslash in front, and a newline, which
// would end the row, becomes a space.
std::string cell(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '|') out += '\\';
        out += c == '\n' ? ' ' : c;
    }
    return out;
}

std::string seconds(double s) {
    if (s < 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.1fs", s);
    return text;
}

// The newest standard-error capture in the adapter's folder, without the header
// line the runner put first.
std::vector<std::string> lastStderrLines(const std::string& dir) {
    std::error_code ec;
    std::filesystem::path newest;
    std::filesystem::file_time_type newestTime;
    // With the error-code overload, a folder that cannot be opened gives an end iterator instead
    // of an exception, and the result is then empty.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.ends_with("-stderr")) continue;
        const auto when = entry.last_write_time(ec);
        // The first match is taken whatever its time, since `newestTime` holds nothing meaningful
        // until then.
        if (newest.empty() || when > newestTime) {
            newest = entry.path();
            newestTime = when;
        }
    }
    std::vector<std::string> lines;
    if (newest.empty()) return lines;
    std::ifstream in(newest);
    std::string line;
    bool header = true;
    while (std::getline(in, line)) {
        if (header) {
            header = false;
            continue;
        }
        lines.push_back(line);
        // A sliding window: the 21st line pushes out the first, so no more than 20 are kept
        // however long the capture is.
        if (lines.size() > kStderrLines) lines.erase(lines.begin());
    }
    return lines;
}

std::string masked(const std::string& text) {
    const auto matcher = log::RunSecrets().Matcher();
    std::string out;
    // The text comes back unchanged when there is no matcher or MaskText returns false; `out` is
    // used only when it returns true.
    if (matcher == nullptr || !log::MaskText(*matcher, text, out)) return text;
    return out;
}

// A fence longer than any run of backticks in the text.
std::string fenceFor(const std::string& text) {
    // Markdown closes a fence at a run of backticks at least as long as the opening one. Text with
    // three in a row therefore gets a fence of four, and text with none gets the minimum of three.
    size_t longest = 0, run = 0;
    for (char c : text) {
        run = c == '`' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return std::string(std::max<size_t>(3, longest + 1), '`');
}

}  // namespace

std::string StepSummaryMarkdown(const std::vector<AdapterRun>& runs, std::chrono::steady_clock::time_point runStart,
                                const std::string& home, int exitCode) {
    std::string md =
        "### ostrel-cli\n\n| adapter | stage | status | exit | time | lines |\n|---|---|---|---|---|---|\n";
    const std::vector<SummaryRow> rows = SummaryRows(runs, runStart);
    for (const auto& r : rows) {
        md += "| " + cell(r.name) + " | " + cell(r.stage) + " | " + cell(r.status) + " | " + cell(r.exit) + " | " +
              seconds(r.seconds) + " | " + std::to_string(r.lines) + " |\n";
    }
    md += "\nExit code " + std::to_string(exitCode) + ": " + ExitCodeMeaning(exitCode) + "\n";
    if (const auto failed = FirstFailureOf(runs)) {
        std::string tail;
        // Each line is masked before it joins the tail, and the fence is then measured on the
        // masked text, which is what gets printed.
        for (const std::string& line : lastStderrLines(home + "/" + failed->name)) tail += masked(line) + "\n";
        const std::string fence = fenceFor(tail);
        md += "\nStandard error of " + cell(failed->name) + " (last " + std::to_string(kStderrLines) + " lines):\n\n" +
              fence + "\n" + tail + fence + "\n";
    }
    return md;
}

void ReportRunEndToCi(log::CiKind ci, const std::vector<AdapterRun>& runs,
                      std::chrono::steady_clock::time_point runStart, const std::string& home, int exitCode) {
    if (ci == log::CiKind::Github) {
        std::string lines;
        for (const auto& r : SummaryRows(runs, runStart)) {
            if (!r.status.starts_with("failed") && r.status != "timed out") continue;
            lines += "::error title=" + log::WorkflowCommandData(r.name) + "::" +
                     log::WorkflowCommandData(r.name + " failed (" + r.exit + "); exit code " +
                                              std::to_string(exitCode) + ": " + ExitCodeMeaning(exitCode)) +
                     "\n";
        }
        if (exitCode == Code(Exit::BreakRequested)) {
            lines += "::error title=ostrel.break::exit code " + std::to_string(exitCode) + ": " +
                     log::WorkflowCommandData(ExitCodeMeaning(exitCode)) + "\n";
        }
        // The run is over: the console's held blocks and the annotation count go out first.
        log::FlushBeforeExit();
        std::fwrite(lines.data(), 1, lines.size(), stdout);
        std::fflush(stdout);
    }
    const char* summary = std::getenv("GITHUB_STEP_SUMMARY");
    // Does not depend on `ci`: a named file is enough, provided that an adapter started.
    if (summary == nullptr || *summary == '\0' || runs.empty()) return;
    // Append mode keeps what the file already holds.
    std::ofstream out(summary, std::ios::app);
    out << StepSummaryMarkdown(runs, runStart, home, exitCode);
    // A failed open shows here too, because the insertion leaves the stream in a failed state. It
    // only warns and leaves the exit code as it was given.
    if (!out) log::Warn("Could not append the run summary to GITHUB_STEP_SUMMARY file %s", summary);
}

}  // namespace ostrel::cli
