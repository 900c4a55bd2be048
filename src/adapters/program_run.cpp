#include "adapters/program_run.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "adapters/adapter_home.hpp"
#include "adapters/command_runner.hpp"
#include "adapters/job_slots.hpp"
#include "adapters/result_cache_hook.hpp"
#include "log/logger.hpp"
#include "util/cancellation.hpp"
#include "util/file_system.hpp"
#include "util/interrupt_files.hpp"
#include "util/message.hpp"

namespace ostrel::adapters {
namespace {

// Set by the build (OSTREL_DATA_FILE_LIMIT); a data file beyond it is refused.
constexpr size_t kDataFileLimit = OSTREL_DATA_FILE_LIMIT;

// Ends the relay's hold for the adapter and removes its data file, on every way out;
// while it lives an interrupt removes the file too, since it may hold secrets.
class DataFileLease {
public:
    DataFileLease(std::string adapter, std::string path)
        : adapter_(std::move(adapter)), path_(std::move(path)), registration_(InterruptFiles::Global(), path_) {}
    DataFileLease(const DataFileLease&) = delete;
    DataFileLease& operator=(const DataFileLease&) = delete;
    // The relay shows whether the adapter failed; it did unless told otherwise.
    void Succeeded() { failed_ = false; }
    ~DataFileLease() {
        log::WithField("adapterComplete", adapter_).WithField("adapterFailed", failed_).Info("");
        // A file, as a rule: only what a program left in its place needs the tree walk.
        if (::unlink(path_.c_str()) == 0 || errno == ENOENT) return;
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

private:
    std::string adapter_;
    std::string path_;
    ScopedFileRegistration registration_;
    bool failed_ = true;
};

// The data file as the program left it: only a regular file within the size
// limit is read, so a link, pipe or device put in its place fails the adapter
// instead of being followed or waited on. A file byte for byte as written holds
// neither results nor stages, so it is not parsed.
Result<std::vector<WorkflowInfo>> readBackDataFile(State& state, const ProgramRun& run, const WrittenDataFile& file) {
    auto text = ReadRegularFile(file.path, kDataFileLimit);
    if (!text) return fail(NewError("failed to load state/workflow file %s: %w", file.path, text.error()));
    if (text->size() == file.written.size && ContentDigest::Of(*text) == file.written) {
        return std::vector<WorkflowInfo>{};
    }
    return state.ExtendFromStateText(run.name, file.path, *text,
                                     {.resolveDepends = true, .loadResources = true, .patterns = run.outputs});
}

// Waits `delay` unless an interrupt comes first; false then.
bool backOff(std::chrono::seconds delay) {
    constexpr std::chrono::milliseconds kPoll{100};
    const auto until = std::chrono::steady_clock::now() + delay;
    while (std::chrono::steady_clock::now() < until) {
        if (CancellationRequested()) return false;
        std::this_thread::sleep_for(kPoll);
    }
    return !CancellationRequested();
}

// The program, and with retries more attempts after a failed one, 1 s, 2 s, 4 s ...
// apart, each with the data file as it was first written. `captured` names the
// capture files of the last attempt.
Status runAttempts(const ProgramRun& run, const std::string& dataFile, const std::string& home,
                   const std::optional<Duration>& timeout, CapturePaths& captured) {
    std::string written;
    if (run.retries > 0) {
        auto text = ReadRegularFile(dataFile, kDataFileLimit);
        if (!text) return text.error();
        written = std::move(*text);
    }
    std::chrono::seconds delay{1};
    for (int attempt = 1;; ++attempt) {
        ProgramEnd end = ProgramEnd::NotRun;
        auto ran = ExecCommand(run.command, run.name, dataFile, home, timeout, &end, &captured);
        if (end != ProgramEnd::Failed || attempt > run.retries) return ran;
        log::Sub(run.name).Warn("Attempt %d of %d failed: %v; trying again in %ds", attempt, run.retries + 1,
                                ran.error(), delay.count());
        if (!backOff(delay)) return fail(ErrInterrupted());
        if (auto rewritten = WriteFileAtomically(dataFile, written, 0600); !rewritten) return rewritten;
        delay *= 2;
    }
}

}  // namespace

bool QueueUpStages(State& state, const std::vector<WorkflowInfo>& workflows) {
    std::vector<std::string> names;
    names.reserve(workflows.size());
    for (const auto& w : workflows) names.push_back(w.Name);
    if (names.empty()) return false;
    return state.EnableAdaptersForStages(names);
}

Status RunWithDataFile(State& state, Adapter& adapter, const ProgramRun& run, const std::vector<std::string>& inputs,
                       std::string_view loadContext) {
    std::string home;
    WrittenDataFile dataFile;
    ResultCacheHook cache;
    auto written = state.WithData(adapter, {}, inputs, loadContext, [&](Storage& store) -> Status {
        // An adapter released from waiting after an interrupt writes and starts nothing.
        if (CancellationRequested()) return fail(ErrInterrupted());
        auto madeHome = GetAdapterHome(store);
        if (!madeHome) return madeHome.error();
        auto path = SerializeState(store, *madeHome);
        if (!path) return path.error();
        home = std::move(*madeHome);
        dataFile = std::move(*path);
        cache = ResultCacheHook::Prepare(state, adapter, run, store, inputs);
        return {};
    });
    if (!written) return written;
    DataFileLease lease(run.name, dataFile.path);

    log::WithField("getLock", run.name).Info("");
    // A result restored from the cache runs no program, so it takes no job slot.
    CapturePaths captured;
    const bool restored = cache.Restore(run, dataFile.path);
    Status ran;
    if (!restored) {
        const RunControl control = state.Control();
        auto slot = JobSlots::Run().Acquire(control.jobs, run.name);
        if (!slot) return slot.error();
        ran = runAttempts(run, dataFile.path, home, run.timeout ? run.timeout : control.timeout, captured);
    }
    auto readBack = readBackDataFile(state, run, dataFile);
    if (!restored && ran && readBack) cache.Keep(run, dataFile.path, captured);
    if (!ran && !readBack) return fail(wrap(ran.error(), readBack.error().text()));
    if (readBack) QueueUpStages(state, *readBack);
    if (!ran) return ran;
    if (!readBack) return readBack.error();
    lease.Succeeded();
    return {};
}

}  // namespace ostrel::adapters
