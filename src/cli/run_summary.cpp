/*
 * Turns the records of the started adapters into one log entry, as readable text and as structured
 * fields. LogRunSummary drives it: SummaryRows reduces each record to a row, FirstFailureOf picks
 * the failure to show, and SummaryText lays both out, while the same rows and failure fill the
 * `summary` field. Besides the records, the rows draw on line counts, cache savings and process
 * usage kept elsewhere under the adapter's name, so they show the state at the moment of the call.
 */
#include "cli/run_summary.hpp"

#include <algorithm>
#include <cstdio>

#include "cli/exit_code.hpp"
#include "log/logger.hpp"
#include "log/relayed_lines.hpp"
#include "log/stderr_tail.hpp"
#include "result_cache/cache_outcomes.hpp"
#include "store/adapter_status.hpp"
#include "util/process_usage.hpp"
#include "util/program_timeout.hpp"

namespace ostrel::cli {

namespace {

// The process's own ending, when that is what failed the adapter.
std::string exitOf(const AdapterRun& run) {
    // An adapter without a command has no process to report on, hence the dash on success.
    if (!run.error) return run.adapter->GetCommand().empty() ? "-" : "exit status 0";
    // The unwrapped cause is tested because wrapping can put other text in front. A cause of "exit
    // status 3" is returned as it is; a failure that is no process ending gives a dash.
    std::string cause = UnwrapErrorAll(*run.error).text();
    if (cause.starts_with("exit status ") || cause.starts_with("signal: ")) return cause;
    return "-";
}

// The error is asked before the adapter's status, so a run that hit its time limit reads "timed
// out" whatever status the adapter holds.
std::string statusOf(const AdapterRun& run) {
    if (run.error && is(*run.error, ErrTimedOut())) return "timed out";
    return std::string(StatusText(run.adapter->GetStatus()));
}

double secondsBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// A negative value stands for a time not known and gives a dash; 12.34 gives "12.3s".
std::string seconds(double s) {
    if (s < 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.1fs", s);
    return text;
}

// Needs `width` to be at least the cell's size, since the subtraction is unsigned and would wrap
// to a huge count. With width 7, "exit" gets 3 + 2 = 5 spaces; the 2 keep the columns apart.
void pad(std::string& line, const std::string& cell, std::size_t width) {
    line += cell;
    line.append(width - cell.size() + 2, ' ');
}

}  // namespace

std::vector<SummaryRow> SummaryRows(const std::vector<AdapterRun>& runs,
                                    std::chrono::steady_clock::time_point runStart) {
    std::vector<SummaryRow> rows;
    rows.reserve(runs.size());
    for (const auto& run : runs) {
        SummaryRow row{run.adapter->GetName(), run.adapter->GetStage(), statusOf(run), exitOf(run)};
        // Clamped so that an adapter recorded as started before `runStart` shows 0 and not a
        // negative offset.
        row.startOffset = std::max(0.0, secondsBetween(runStart, run.started));
        // An adapter still running keeps the default of -1, which the later steps show as a dash
        // or an empty value.
        if (run.ended) row.seconds = secondsBetween(run.started, *run.ended);
        row.lines = log::RelayedLines(row.name);
        // Saved seconds count only for a run that ended without an error, so a failure is never
        // relabelled as cached.
        if (auto saved = result_cache::SavedSeconds(row.name); saved && run.ended && !run.error) {
            row.status = "cached";
            row.savedSeconds = *saved;
        }
        const ProcessUsage usage = UsageOf(row.name);
        row.cpuSeconds = usage.cpuSeconds;
        row.peakKib = usage.peakKib;
        row.attempts = usage.runs;
        // Must follow the cached case, which replaces the whole status and would drop the suffix.
        // With 2 runs, "cached" becomes "cached (2 attempts)".
        if (usage.runs > 1) row.status += " (" + std::to_string(usage.runs) + " attempts)";
        rows.push_back(std::move(row));
    }
    return rows;
}

std::optional<FirstFailure> FirstFailureOf(const std::vector<AdapterRun>& runs) {
    const AdapterRun* first = nullptr;
    for (const auto& run : runs) {
        // An error alone is not enough: the adapter must have ended, which also makes the `ended`
        // dereferences below valid, and must hold the status Failed.
        if (!run.error || !run.ended || run.adapter->GetStatus() != AdapterStatus::Failed) continue;
        // Strictly earlier, so of two failures with the same end time the one that comes first in
        // `runs` stays. Ends at 8 s, 5 s and 5 s pick the second.
        if (first == nullptr || *run.ended < *first->ended) first = &run;
    }
    if (first == nullptr) return std::nullopt;
    const std::string name = first->adapter->GetName();
    return FirstFailure{name, first->error->text(), log::LastStderrLines(name)};
}

std::string ExitCodeMeaning(int code) {
    switch (code) {
        case Code(Exit::Success): return "success";
        case Code(Exit::OptionFailed): return "an option or processor rejected its argument or failed";
        case Code(Exit::RunFailed): return "an adapter failed";
        case Code(Exit::OutputNotWritten): return "the --out or diagnostics file could not be written";
        case Code(Exit::ConfigurationErrors): return "a tool recorded configuration errors";
        case Code(Exit::BreakRequested): return "the workflow set ostrel.break to true";
        case Code(Exit::BadInput):
            return "bad command line or resource value, unreadable input, failed start-up step, or stages that "
                   "match no workflow";
        // By shell custom a death by signal reads as 128 plus its number: SIGINT is 2, giving 130,
        // and SIGTERM is 15, giving 143.
        case 130: return "interrupted by SIGINT";
        case 143: return "interrupted by SIGTERM";
        default: return "not a code ostrel-cli ends with by itself";
    }
}

std::string SummaryText(const std::vector<SummaryRow>& rows, const std::optional<FirstFailure>& failure,
                        double totalSeconds, int exitCode) {
    const std::vector<std::string> head = {"adapter", "stage", "status", "exit", "time", "lines"};
    std::vector<std::vector<std::string>> table = {head};
    // Cells must follow the order of `head`, and a row may not have more of them, because `widths`
    // has one slot per heading. A cached row's status reads "cached, saved 4.2s".
    for (const auto& r : rows)
        table.push_back({r.name, r.stage,
                         r.savedSeconds < 0 ? r.status : r.status + ", saved " + seconds(r.savedSeconds), r.exit,
                         seconds(r.seconds), std::to_string(r.lines)});
    // The widths cover the heading row as well, so the precondition of pad holds for each cell
    // passed to it.
    std::vector<std::size_t> widths(head.size(), 0);
    for (const auto& cells : table)
        for (std::size_t i = 0; i < cells.size(); ++i) widths[i] = std::max(widths[i], cells[i].size());
    std::string text = "Run summary:\n";
    for (const auto& cells : table) {
        std::string line = "  ";
        // The last cell goes unpadded, so lines do not end in filler spaces.
        for (std::size_t i = 0; i + 1 < cells.size(); ++i) pad(line, cells[i], widths[i]);
        line += cells.back();
        text += line + "\n";
    }
    // A log is read from the bottom: what broke comes right before the verdict.
    if (failure) {
        text += "  first failure: " + failure->name + " (" + failure->reason + ")";
        if (failure->stderrTail.empty()) {
            text += "; it wrote nothing to its standard error\n";
        } else {
            text += "; the last lines of its standard error:\n";
            for (const auto& line : failure->stderrTail) text += "    | " + line + "\n";
        }
    }
    text += "  total " + seconds(totalSeconds) + ", exit code " + std::to_string(exitCode) + ": " +
            ExitCodeMeaning(exitCode);
    return text;
}

void LogRunSummary(const std::vector<AdapterRun>& runs, std::chrono::steady_clock::time_point runStart,
                   double totalSeconds, int exitCode) {
    if (runs.empty()) return;
    const auto rows = SummaryRows(runs, runStart);
    const auto failure = FirstFailureOf(runs);
    ValueList adapters;
    adapters.reserve(rows.size());
    for (const auto& r : rows) {
        // The fields keep the raw numbers where the text rounds to tenths. A missing duration
        // becomes an empty Value, so a reader cannot mistake -1 for a time.
        adapters.push_back(Value(ValueMap{{"name", Value(r.name)},
                                          {"stage", Value(r.stage)},
                                          {"status", Value(r.status)},
                                          {"exit", Value(r.exit)},
                                          {"startOffset", Value(r.startOffset)},
                                          {"seconds", r.seconds < 0 ? Value() : Value(r.seconds)},
                                          {"cpuSeconds", Value(r.cpuSeconds)},
                                          {"peakMemoryKiB", Value(static_cast<int64_t>(r.peakKib))},
                                          {"lines", Value(static_cast<int64_t>(r.lines))},
                                          {"attempts", Value(r.attempts)}}));
        // The key exists only on rows served from the cache, so a consumer has to test for it.
        if (r.savedSeconds >= 0) adapters.back().as<ValueMap>()["savedSeconds"] = Value(r.savedSeconds);
    }
    ValueMap summary{{"adapters", Value(std::move(adapters))},
                     {"seconds", Value(totalSeconds)},
                     {"exitCode", Value(exitCode)},
                     {"meaning", Value(ExitCodeMeaning(exitCode))}};
    // Left out altogether, not set to an empty value, when FirstFailureOf finds nothing.
    if (failure) {
        summary.emplace("firstFailure", Value(ValueMap{{"name", Value(failure->name)},
                                                       {"reason", Value(failure->reason)},
                                                       {"stderr", Value(failure->stderrTail)}}));
    }
    // Text and field are built from the same `rows` and `failure`, so they agree even if the
    // counters behind them move on meanwhile.
    log::WithField("summary", Value(std::move(summary))).Info(SummaryText(rows, failure, totalSeconds, exitCode));
}

}  // namespace ostrel::cli
