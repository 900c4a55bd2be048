#include "cli/run_summary.hpp"

#include <algorithm>
#include <cstdio>

#include "cli/exit_code.hpp"
#include "log/logger.hpp"
#include "log/relayed_lines.hpp"
#include "result_cache/cache_outcomes.hpp"

namespace ostrel::cli {

namespace {

// The process's own ending, when that is what failed the adapter.
std::string exitOf(const AdapterRun& run) {
    if (!run.error) return run.adapter->GetCommand().empty() ? "-" : "exit status 0";
    std::string cause = UnwrapErrorAll(*run.error).text();
    if (cause.starts_with("exit status ") || cause.starts_with("signal: ")) return cause;
    return "-";
}

std::string seconds(double s) {
    if (s < 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.1fs", s);
    return text;
}

void pad(std::string& line, const std::string& cell, std::size_t width) {
    line += cell;
    line.append(width - cell.size() + 2, ' ');
}

}  // namespace

std::vector<SummaryRow> SummaryRows(const std::vector<AdapterRun>& runs) {
    std::vector<SummaryRow> rows;
    for (const auto& run : runs) {
        SummaryRow row{run.adapter->GetName(), run.adapter->GetStage(),
                       std::string(StatusText(run.adapter->GetStatus())), exitOf(run)};
        if (run.ended) row.seconds = std::chrono::duration<double>(*run.ended - run.started).count();
        row.lines = log::RelayedLines(row.name);
        if (auto saved = result_cache::SavedSeconds(row.name); saved && run.ended && !run.error) {
            row.status = "cached";
            row.savedSeconds = *saved;
        }
        rows.push_back(std::move(row));
    }
    return rows;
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
        case 130: return "interrupted by SIGINT";
        case 143: return "interrupted by SIGTERM";
        default: return "not a code ostrel-cli ends with by itself";
    }
}

std::string SummaryText(const std::vector<SummaryRow>& rows, double totalSeconds, int exitCode) {
    const std::vector<std::string> head = {"adapter", "stage", "status", "exit", "time", "lines"};
    std::vector<std::vector<std::string>> table = {head};
    for (const auto& r : rows)
        table.push_back({r.name, r.stage,
                         r.savedSeconds < 0 ? r.status : r.status + ", saved " + seconds(r.savedSeconds), r.exit,
                         seconds(r.seconds), std::to_string(r.lines)});
    std::vector<std::size_t> widths(head.size(), 0);
    for (const auto& cells : table)
        for (std::size_t i = 0; i < cells.size(); ++i) widths[i] = std::max(widths[i], cells[i].size());
    std::string text = "Run summary:\n";
    for (const auto& cells : table) {
        std::string line = "  ";
        for (std::size_t i = 0; i + 1 < cells.size(); ++i) pad(line, cells[i], widths[i]);
        line += cells.back();
        text += line + "\n";
    }
    text += "  total " + seconds(totalSeconds) + ", exit code " + std::to_string(exitCode) + ": " +
            ExitCodeMeaning(exitCode);
    return text;
}

void LogRunSummary(const std::vector<AdapterRun>& runs, double totalSeconds, int exitCode) {
    if (runs.empty()) return;
    const auto rows = SummaryRows(runs);
    ValueList adapters;
    for (const auto& r : rows) {
        adapters.push_back(Value(ValueMap{{"name", Value(r.name)},
                                          {"stage", Value(r.stage)},
                                          {"status", Value(r.status)},
                                          {"exit", Value(r.exit)},
                                          {"seconds", r.seconds < 0 ? Value() : Value(r.seconds)},
                                          {"lines", Value(static_cast<int64_t>(r.lines))}}));
        if (r.savedSeconds >= 0) adapters.back().as<ValueMap>()["savedSeconds"] = Value(r.savedSeconds);
    }
    const Value summary(ValueMap{{"adapters", Value(std::move(adapters))},
                                 {"seconds", Value(totalSeconds)},
                                 {"exitCode", Value(exitCode)},
                                 {"meaning", Value(ExitCodeMeaning(exitCode))}});
    log::WithField("summary", summary).Info(SummaryText(rows, totalSeconds, exitCode));
}

}  // namespace ostrel::cli
