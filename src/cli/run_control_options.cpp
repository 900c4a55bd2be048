/*
 * Turns --timeout, --jobs and --strict, and their environment variables, into fields of the run
 * record. Both routes use the same parsers for the duration and the job count, so they accept the
 * same values. A handler returns nullopt to let the run go on and an exit code to end it, and it
 * changes the record only after its value has been parsed.
 */
#include "cli/run_control_options.hpp"

#include <cstdlib>

#include "cli/ostrel.hpp"
#include "log/logger.hpp"
#include "util/duration.hpp"
#include "util/message.hpp"
#include "util/settings_variables.hpp"
#include "util/text.hpp"

namespace ostrel::cli {

namespace {

constexpr int kMaxJobs = 4096;

// Accepts plain digits only, so signs, spaces and empty text are errors.
Result<int> parseJobs(const std::string& text) {
    int n = 0;
    for (char c : text) {
        // Testing `n` before it grows keeps it from overflowing: it is at most 4096 here, so the
        // next step gives at most 40969. "5000" passes the loop and is refused by the range check
        // after it.
        if (c < '0' || c > '9' || n > kMaxJobs)
            return fail(Sprintf("%q is not a whole number from 1 to %d", text, kMaxJobs));
        n = n * 10 + (c - '0');
    }
    if (text.empty() || n < 1 || n > kMaxJobs)
        return fail(Sprintf("%q is not a whole number from 1 to %d", text, kMaxJobs));
    return n;
}

// Case does not matter, and empty text means off. Unknown words are an error rather than off, so a
// typing mistake does not go unnoticed.
Result<bool> parseSwitch(const std::string& text) {
    const std::string t = LowerAscii(text);
    if (t == "1" || t == "true" || t == "yes" || t == "on") return true;
    if (t.empty() || t == "0" || t == "false" || t == "no" || t == "off") return false;
    return fail(Sprintf("%q is neither 1 nor 0 (true or false)", text));
}

class TimeoutOption : public CLIOption {
public:
    int Priority() const override { return 1; }
    int Size() const override { return 1; }
    ExitCode Handle(Ostrel& run, const Words& args) override {
        auto parsed = ParseDuration(args.empty() ? std::string() : args[0]);
        if (args.size() != 1 || !parsed) {
            // The parse error exists only when parsing failed, so a wrong number of words with a
            // parsed duration needs a message of its own.
            log::Error(parsed ? Error("--timeout must be followed by a duration, as in 90s, 15m or 1h30m")
                              : wrap(parsed.error(), "--timeout must be followed by a duration"));
            return Exit::OptionFailed;
        }
        run.timeout = std::move(*parsed);
        return std::nullopt;
    }
};

class JobsOption : public CLIOption {
public:
    int Priority() const override { return 1; }
    int Size() const override { return 1; }
    ExitCode Handle(Ostrel& run, const Words& args) override {
        // The empty string stands in for a missing word, which avoids reading args[0] and makes
        // parseJobs refuse it.
        auto parsed = parseJobs(args.empty() ? std::string() : args[0]);
        if (!parsed) {
            log::Error(
                wrap(parsed.error(), "--jobs must be followed by the number of adapter programs that may run at once"));
            return Exit::OptionFailed;
        }
        run.jobs = *parsed;
        return std::nullopt;
    }
};

// Priority 0: the loading that priorities 1 and 2 do must know it.
class StrictOption : public CLIOption {
public:
    int Priority() const override { return 0; }
    int Size() const override { return 0; }
    ExitCode Handle(Ostrel& run, const Words&) override {
        run.strict = true;
        return std::nullopt;
    }
};

// The variable `name`, when set and not empty, read by `parse` and handed to `keep`.
template <typename Parse, typename Keep>
ExitCode fromEnvironment(std::string_view name, Parse parse, Keep keep) {
    const char* text = settings::SettingValue(name);
    // An unset variable leaves the field as it was.
    if (text == nullptr) return std::nullopt;
    auto parsed = parse(text);
    if (!parsed) {
        log::Error(wrap(parsed.error(), std::string(name)));
        return Exit::BadInput;
    }
    keep(std::move(*parsed));
    return std::nullopt;
}

}  // namespace

// emplace does not replace an entry that is already in the table under the same word.
void AddRunControlOptions(std::map<std::string, std::unique_ptr<CLIOption>, std::less<>>& table) {
    table.emplace("--timeout", std::make_unique<TimeoutOption>());
    table.emplace("--jobs", std::make_unique<JobsOption>());
    table.emplace("--strict", std::make_unique<StrictOption>());
}

ExitCode ReadRunControlEnvironment(Ostrel& run) {
    // The first unreadable variable ends the reading; the ones after it are not looked at.
    if (auto code = fromEnvironment(settings::kTimeout, ParseDuration, [&](Duration d) { run.timeout = std::move(d); }))
        return code;
    if (auto code = fromEnvironment(settings::kJobs, parseJobs, [&](int n) { run.jobs = n; })) return code;
    return fromEnvironment(settings::kStrict, parseSwitch, [&](bool on) { run.strict = on; });
}

}  // namespace ostrel::cli
