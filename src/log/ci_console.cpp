/*
 * Prints adapter output as contiguous blocks for a CI job log. A "getLock" entry opens a record
 * for the adapter, its later entries are held there, and "adapterComplete" prints them as one
 * block and drops the record. Other entries go straight to the line hook. A second thread reports
 * adapters that are still running. The lock is held while entries are handled and blocks or
 * reports are printed, so these cannot cut into each other. FlushBeforeExit has to be called
 * before destruction, as the destructor prints no held lines.
 */
#include "log/ci_console.hpp"

#include <cstdio>
#include <cstdlib>

#include "util/message.hpp"

namespace ostrel::log {

namespace {

bool environmentIs(const char* name, std::string_view value) {
    const char* set = std::getenv(name);
    return set != nullptr && value == set;
}

std::string duration(std::chrono::steady_clock::duration d) {
    const double seconds = std::chrono::duration<double>(d).count();
    char text[32];
    if (seconds < 60) {
        std::snprintf(text, sizeof text, "%.1fs", seconds);
    } else {
        // The fraction is cut, not rounded: 75.9 seconds become 75 and print as "1m15s".
        const auto whole = static_cast<long>(seconds);
        std::snprintf(text, sizeof text, "%ldm%02lds", whole / 60, whole % 60);
    }
    return text;
}

// A workflow command's data escapes % CR LF; a property value also ':' and ','.
std::string commandEscaped(std::string_view text, bool property) {
    std::string out;
    // One pass over the input, so the percent sign of an escape just added is not escaped again:
    // "50%" and a line feed give "50%25%0A".
    for (char c : text) {
        switch (c) {
            case '%': out += "%25"; break;
            case '\r': out += "%0D"; break;
            case '\n': out += "%0A"; break;
            case ':': out += property ? "%3A" : ":"; break;
            case ',': out += property ? "%2C" : ","; break;
            default: out += c;
        }
    }
    return out;
}

std::string propertyValue(std::string_view text) { return commandEscaped(text, true); }

// A GitLab section name: letters, digits and _ . - only.
std::string sectionId(int number, std::string_view adapter) {
    // The number keeps ids apart when names become equal: "a/b" and "a b" both end in "a_b".
    std::string id = "ostrel_" + std::to_string(number) + "_";
    for (char c : adapter) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '-' || c == '_';
        id += plain ? c : '_';
    }
    return id;
}

std::string unixNow() {
    return std::to_string(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

std::optional<int64_t> wholeNumber(const Value* v) {
    if (v == nullptr) return std::nullopt;
    if (const auto* i = v->get_if<int64_t>()) return *i;
    // The range check keeps the cast defined and also turns away NaN, which fails every
    // comparison. A fraction is cut, so 12.7 gives 12.
    if (const auto* d = v->get_if<double>(); d != nullptr && *d >= 0 && *d < 1e9) return static_cast<int64_t>(*d);
    return std::nullopt;
}

}  // namespace

Result<CiKind> ResolveCi(std::string_view choice) {
    if (choice == "github") return CiKind::Github;
    if (choice == "gitlab") return CiKind::Gitlab;
    if (choice == "none") return CiKind::None;
    // An explicit choice wins over the environment; only "auto" or an empty choice gets past this
    // check.
    if (!choice.empty() && choice != "auto") {
        return fail(Sprintf("invalid CI %q: must be auto, github, gitlab or none", choice));
    }
    if (environmentIs("GITHUB_ACTIONS", "true")) return CiKind::Github;
    if (environmentIs("GITLAB_CI", "true")) return CiKind::Gitlab;
    return CiKind::None;
}

std::string WorkflowCommandData(std::string_view text) { return commandEscaped(text, false); }

CiConsole::CiConsole(CiKind kind, std::shared_ptr<Hook> lines, std::shared_ptr<Output> out,
                     std::chrono::milliseconds stillRunningEvery)
    : kind_(kind), lines_(std::move(lines)), out_(std::move(out)), every_(stillRunningEvery) {
    // Started in the body, when the members the thread reads are all initialised.
    ticker_ = std::thread([this] { tellStillRunning(); });
}

CiConsole::~CiConsole() {
    {
        // Setting the flag under the lock keeps the ticker from missing the wake-up between its
        // check and its wait. The lock is released before the join, because the ticker needs it to
        // return from waiting.
        std::lock_guard lock(mu_);
        stop_ = true;
    }
    wake_.notify_all();
    ticker_.join();
}

std::vector<Level> CiConsole::Levels() const { return lines_->Levels(); }

Status CiConsole::Fire(const Entry& entry) {
    std::lock_guard lock(mu_);
    if (const std::string* name = entry.fields.FindString("getLock")) {
        // A repeated "getLock" for a running adapter keeps the first start time and the lines held
        // so far.
        if (!running_.contains(*name)) {
            auto running = std::make_unique<Running>();
            running->started = std::chrono::steady_clock::now();
            running_.emplace(*name, std::move(running));
        }
        return {};
    }
    if (const std::string* name = entry.fields.FindString("adapterComplete")) {
        auto it = running_.find(*name);
        if (it == running_.end()) return {};
        std::optional<bool> failed;
        // A missing or non-boolean "adapterFailed" counts as success.
        if (const Value* v = entry.fields.find("adapterFailed"); v != nullptr && v->get_if<bool>() != nullptr) {
            failed = v->as<bool>();
        }
        // Printing comes before the erase, since both arguments refer into the map element.
        block(it->first, *it->second, failed.value_or(false));
        running_.erase(it);
        (void)out_->Flush();
        return {};
    }
    if (const std::string* name = entry.fields.FindString("adapterName")) {
        // Lines of an adapter that has not started, or has already ended, find no record here and
        // are printed live.
        if (auto it = running_.find(*name); it != running_.end()) {
            it->second->lines.Push(entry);
            return {};
        }
    }
    return lines_->Fire(entry);
}

Status CiConsole::Flush() { return lines_->Flush(); }

Status CiConsole::FlushBeforeExit() {
    std::lock_guard lock(mu_);
    for (auto& [name, running] : running_) block(name, *running, std::nullopt);
    // Cleared so that a second call does not print the same blocks again.
    running_.clear();
    if (kind_ == CiKind::Github && !toldLeftOut_ && (errors_ > kAnnotationLimit || warnings_ > kAnnotationLimit)) {
        toldLeftOut_ = true;
        // With 13 errors and 4 warnings this reports 3 and 0 left out.
        raw(Sprintf(
            "ostrel-cli: %d more error and %d more warning annotations were left out (the runner shows at "
            "most %d of each)\n",
            std::max(0, errors_ - kAnnotationLimit), std::max(0, warnings_ - kAnnotationLimit), kAnnotationLimit));
    }
    Status flushed = lines_->Flush();
    (void)out_->Flush();
    return flushed;
}

// Called with `mu_` held. An empty `failed` means the adapter has not ended: it is titled "still
// running" and shown expanded, like a failed one.
void CiConsole::block(const std::string& name, Running& running, std::optional<bool> failed) {
    const std::string status = !failed ? "still running" : (*failed ? "failed" : "done");
    const std::string title =
        name + " \xe2\x80\x94 " + status + " in " + duration(std::chrono::steady_clock::now() - running.started);
    // A failed adapter is shown expanded, so the reason is on screen.
    const bool expanded = failed.value_or(true);
    std::string id;
    if (kind_ == CiKind::Github) {
        // Groups do not nest there: the title line stands alone.
        raw(expanded ? title + "\n" : "::group::" + title + "\n");
    } else {
        // Kept in `id` because the end marker must repeat the id of the start marker.
        id = sectionId(++sections_, name);
        raw("\x1b[0Ksection_start:" + unixNow() + ":" + id + (expanded ? "" : "[collapsed=true]") + "\r\x1b[0K" +
            title + "\n");
    }
    running.lines.Drain([&](const Entry& entry) {
        (void)lines_->Fire(entry);
        // Annotating here, not when the entry arrives, puts each annotation right after its line
        // inside the block.
        if (kind_ == CiKind::Github) annotate(name, entry);
    });
    if (kind_ == CiKind::Github) {
        if (!expanded) raw("::endgroup::\n");
    } else {
        raw("\x1b[0Ksection_end:" + unixNow() + ":" + id + "\r\x1b[0K\n");
    }
}

void CiConsole::annotate(const std::string& adapter, const Entry& entry) {
    const bool error = entry.level == Level::Error || entry.level == Level::Fatal || entry.level == Level::Panic;
    if (!error && entry.level != Level::Warning) return;
    int& count = error ? errors_ : warnings_;
    // The count goes on past the limit, which is how FlushBeforeExit knows how many were left out.
    if (++count > kAnnotationLimit) return;
    std::string command = error ? "::error title=" : "::warning title=";
    command += propertyValue(adapter);
    if (const std::string* file = entry.fields.FindString("file")) {
        command += ",file=" + propertyValue(*file);
        if (auto line = wholeNumber(entry.fields.find("line"))) command += ",line=" + std::to_string(*line);
        if (auto col = wholeNumber(entry.fields.find("col"))) command += ",col=" + std::to_string(*col);
    }
    std::string_view message = entry.message;
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.remove_suffix(1);
    raw(command + "::" + WorkflowCommandData(message) + "\n");
}

void CiConsole::raw(std::string_view text) {
    // Lines already formatted must reach the console before this one.
    (void)lines_->Flush();
    (void)out_->Write(text);
}

void CiConsole::tellStillRunning() {
    std::unique_lock lock(mu_);
    while (!stop_) {
        // The wait releases the lock, so entries are handled meanwhile. Waking early does no harm,
        // as the elapsed time is worked out afresh below.
        wake_.wait_for(lock, every_);
        if (stop_) break;
        const auto now = std::chrono::steady_clock::now();
        for (auto& [name, running] : running_) {
            // Whole periods since the start, so `every_` must not be zero. With one minute, 150
            // seconds give 2, and a report is due only if fewer than 2 were told. Periods missed
            // through a late wake-up give one report, not several.
            const auto periods = static_cast<int>((now - running->started) / every_);
            if (periods <= running->minutesTold) continue;
            running->minutesTold = periods;
            raw(Sprintf("ostrel-cli: %s is still running (%s)\n", name, duration(now - running->started)));
        }
        (void)out_->Flush();
    }
}

}  // namespace ostrel::log
