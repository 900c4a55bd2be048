/*
 * Defines command-line options as objects with a priority, a count of words they take and a
 * handler, and enters them in the option table. Lower priorities are handled first, so --home is
 * known before --input loads anything, and --schema comes after the loading. Handlers record their
 * choice in the run record and return nullopt to go on or an exit code to end the run.
 * InitAdapterOptions later copies some of those flags into the store, so it must be called after
 * the options have been handled.
 */
#include "cli/run_options.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "cli/ostrel.hpp"
#include "cli/schema_listing.hpp"
#include "log/logger.hpp"
#include "manager/ostrel_manager.hpp"
#include "store/storage.hpp"
#include "store/storage_schema.hpp"
#include "store/workflow.hpp"
#include "util/file_system.hpp"

namespace ostrel::cli {

namespace {

// Fixes the priority P and the number of following words S at compile time, so that a concrete
// option only has to supply Handle.
template <int P, int S>
class OptionOf : public CLIOption {
public:
    int Priority() const override { return P; }
    int Size() const override { return S; }
};

class HomeOption : public OptionOf<0, 1> {
public:
    ExitCode Handle(Ostrel& run, const Words& args) override {
        static constexpr std::string_view kMessage = "--home must be followed by a valid directory path";
        if (args.size() != 1 || args[0].empty()) {
            log::Error(kMessage);
            return Exit::OptionFailed;
        }
        if (auto set = run.manager->SetHome(args[0]); !set) {
            log::Error(wrap(set.error(), kMessage));
            return Exit::OptionFailed;
        }
        return std::nullopt;
    }
};

// Reads the file in two steps: at once for its workflows and whatever the manager extends from it,
// and later, in a queued step, for its resource values.
class InputOption : public OptionOf<1, 1> {
public:
    ExitCode Handle(Ostrel& run, const Words& args) override {
        if (args.size() != 1) {
            log::Error("--input must be followed by a path to a state data file");
            return Exit::BadInput;
        }
        const std::string& path = args[0];
        auto workflows = [&] {
            // Lives only inside this lambda, so the strict counting covers the reading alone and
            // has ended before the error below is logged.
            const log::WarningsAsErrors strictly(run.strict);
            auto read = run.manager->ExtendFromJSONExtendedStateFile("--input", path, {.allResources = true});
            // Added up rather than assigned, because each --input contributes its own count.
            run.strictErrors += strictly.Count();
            return read;
        }();
        if (!workflows) {
            log::Error(workflows.error());
            return Exit::BadInput;
        }
        // Stages from files and from --stage go into one list, in the order in which the options
        // are handled.
        run.Stages.insert(run.Stages.end(), workflows->begin(), workflows->end());
        // The file's values are applied after workflows and environment, so they override both.
        run.Enqueue(3, {}, [path](Ostrel& r, const Words&) -> ExitCode {
            // Runs after Handle has returned, which is why `path` is captured by copy and the run
            // record comes in as a parameter.
            if (auto loaded = r.manager->LoadResources("--input", path, ValueReading::Extended, {.allResources = true});
                !loaded) {
                log::Error(loaded.error());
                return Exit::BadInput;
            }
            return std::nullopt;
        });
        return std::nullopt;
    }
};

class StageOption : public OptionOf<1, 1> {
public:
    ExitCode Handle(Ostrel& run, const Words& args) override {
        if (args.size() != 1) {
            log::Error("--stage must be followed by the name of the current execution workflow");
            return Exit::OptionFailed;
        }
        auto workflow = ParseWorkflowInfo(args[0]);
        if (!workflow) {
            log::Error(workflow.error());
            return Exit::OptionFailed;
        }
        run.Stages.push_back(*workflow);
        return std::nullopt;
    }
};

// A switch without an argument that sets flags of the run record.
template <typename Set>
class FlagOption : public OptionOf<1, 0> {
public:
    explicit FlagOption(Set set) : set_(set) {}
    ExitCode Handle(Ostrel& run, const Words&) override {
        set_(run);
        return std::nullopt;
    }

private:
    Set set_;
};

// Deduces the lambda's type, which cannot be written out as a template argument in the table
// below.
template <typename Set>
std::unique_ptr<CLIOption> flag(Set set) {
    return std::make_unique<FlagOption<Set>>(set);
}

// Still takes one word, so that the file name after --log is not read as an option of its own. The
// name is not used.
class LogOutputOption : public OptionOf<1, 1> {
public:
    ExitCode Handle(Ostrel&, const Words&) override {
        log::Warn(
            "The '--log <filename>' option is no longer supported. The ostrel.log file can be found in the directory "
            "specified by the --home option (or '.ostrel' by default)");
        return std::nullopt;
    }
};

// Checks the target early, so that a bad path ends the run before any adapter does its work. It
// creates a missing parent directory but not the file, and keeps only the absolute path.
class StateOutputOption : public OptionOf<2, 1> {
public:
    ExitCode Handle(Ostrel& run, const Words& args) override {
        if (args.size() != 1 || args[0].empty()) {
            log::Error("--out must be followed by a filename to use when saving the state output data.");
            return Exit::OptionFailed;
        }
        auto path = AbsolutePath(args[0]);
        if (!path) return invalid(path.error());
        struct stat st {};
        // An existing target is accepted unless it is a directory, and a missing one is normal.
        // Any other stat error, such as no permission to search the path, refuses the option.
        if (::stat(path->c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) {
                log::Error("--out parameter cannot a directory");
                return Exit::OptionFailed;
            }
        } else if (errno != ENOENT) {
            return invalid(OsError("stat", *path, errno));
        } else {
            const std::string parent = parentOf(*path);
            if (::stat(parent.c_str(), &st) != 0 && errno == ENOENT) {
                // Mode 0750 gives the owner full access, lets the group read and enter, and shuts
                // out others, subject to the umask.
                if (auto made = MakeDirs(parent, 0750); !made) return invalid(made.error());
            }
        }
        run.outputFile = *path;
        return std::nullopt;
    }

private:
    static ExitCode invalid(const Error& cause) {
        log::Error(wrap(cause, "invalid filepath provided for --out parameter"));
        return Exit::OptionFailed;
    }
    static std::string parentOf(const std::string& path) {
        auto slash = path.rfind('/');
        // A slash at position 0 means the parent is the root: "/state.json" gives "/", while
        // "/a/state.json" gives "/a".
        return slash == 0 ? std::string("/") : path.substr(0, slash);
    }
};

class IncludeSensitiveInfoOption : public OptionOf<2, 0> {
public:
    ExitCode Handle(Ostrel& run, const Words&) override {
        if (run.outputFile.empty()) {
            log::Warn("Ignoring --include-sensitive-information as it needs to be passed along with --out argument");
        }
        run.includeSensitiveInfo = SensitiveInfoRepresentation::Plain;
        return std::nullopt;
    }
};

class SchemaInformationOption : public OptionOf<3, 0> {
public:
    ExitCode Handle(Ostrel& run, const Words&) override {
        std::string listing;
        {
            // The block ends the use of the store before anything is printed; the listing is a
            // string that outlives it.
            auto store = run.manager->GetStore();
            // Brings in the schemas of the built-in values before the listing is made from the
            // store's schema.
            if (auto added = store->Initialize(&SpecialValueSchemas(), nullptr); !added) {
                std::fputs("Error loading schema information\n", stdout);
                return Exit::OptionFailed;
            }
            listing = SchemaListing(store->Schema());
        }
        std::fwrite(listing.data(), 1, listing.size(), stdout);
        std::fflush(stdout);
        // Success is an exit code too, so the run ends here instead of going on to the adapters.
        return Exit::Success;
    }
};

}  // namespace

void AddRunOptions(std::map<std::string, std::unique_ptr<CLIOption>, std::less<>>& table) {
    table.emplace("--home", std::make_unique<HomeOption>());
    table.emplace("--input", std::make_unique<InputOption>());
    table.emplace("--stage", std::make_unique<StageOption>());
    // Accepted for compatibility: the log shows the same lines with or without it.
    table.emplace("--verbose", flag([](Ostrel&) {}));
    // Diagnostics turn on debug as well, so --debug need not be given with it.
    table.emplace("--diagnostics", flag([](Ostrel& r) { r.diagnostics = r.debug = true; }));
    table.emplace("--plan", flag([](Ostrel& r) { r.plan = true; }));
    table.emplace("--log", std::make_unique<LogOutputOption>());
    table.emplace("--debug", flag([](Ostrel& r) { r.debug = true; }));
    table.emplace("--json-log", flag([](Ostrel& r) { r.jsonLog = true; }));
    table.emplace("--json-log-file", flag([](Ostrel& r) { r.jsonLogFile = true; }));
    table.emplace("--out", std::make_unique<StateOutputOption>());
    table.emplace("--include-sensitive-information", std::make_unique<IncludeSensitiveInfoOption>());
    table.emplace("--schema", std::make_unique<SchemaInformationOption>());
}

// Publishes log and diagnostic settings as store resources.
Status InitAdapterOptions(Ostrel& run) {
    auto store = run.manager->GetStore();
    // The first two are constants and do not follow the --json-log flags; the last two mirror the
    // run record at the time of the call.
    const std::pair<const char*, bool> values[] = {
        {"ostrel.log.jsonLog", true},
        {"ostrel.log.newLog", true},
        {"ostrel.log.debug", run.debug},
        {"ostrel.diagnostics", run.diagnostics},
    };
    for (const auto& [ns, value] : values) {
        // Stops at the first value the store refuses; those set before it stay set.
        if (auto set = store->Set(ns, Value(value)); !set) return set.error();
    }
    return {};
}

}  // namespace ostrel::cli
