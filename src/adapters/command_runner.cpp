#include "adapters/command_runner.hpp"

#include <optional>

#include "log/adapter_relay.hpp"
#include "log/capture_files.hpp"
#include "log/logger.hpp"
#include "util/cancellation.hpp"
#include "util/message.hpp"
#include "util/process.hpp"
#include "util/program_timeout.hpp"

namespace ostrel::adapters {
namespace {

// Joins the arguments with single spaces and no quoting: {"tool", "a b"} becomes "tool a b" and a
// line feed, so the header is for reading, not for splitting back into arguments.
std::string headerOf(const std::vector<std::string>& argv) {
    std::string header;
    for (const auto& arg : argv) {
        if (!header.empty()) header += ' ';
        header += arg;
    }
    header += '\n';
    return header;
}

// One output stream: each chunk goes to the capture file first, then to the
// line writer. A failing capture file does not stop the relay; its first error
// is kept for the caller.
class StreamCopy {
public:
    // Holds references only, so the capture file and the line writer must outlive this object.
    StreamCopy(log::CaptureFile& file, log::LogWriter& lines) : file_(file), lines_(lines) {}

    void operator()(std::string_view chunk) {
        if (!error_) {
            if (auto written = file_.Write(chunk); !written) error_ = written.error();
        }
        lines_.Write(chunk);
    }
    const std::optional<Error>& error() const { return error_; }

private:
    log::CaptureFile& file_;
    log::LogWriter& lines_;
    std::optional<Error> error_;
};

}  // namespace

Status ExecCommand(const std::vector<std::string>& command, const std::string& name, const std::string& dataFile,
                   const std::string& adapterHome, const std::optional<Duration>& timeout, ProgramEnd* end,
                   CapturePaths* captured) {
    ProgramEnd ended = ProgramEnd::NotRun;
    auto result = [&] {
        std::vector<std::string> argv = command;
        argv.push_back(dataFile);
        auto files = log::CreateStdLogFiles(headerOf(argv), adapterHome);
        if (!files) return Status(files.error());
        if (captured != nullptr) *captured = CapturePaths{files->out.Path(), files->err.Path()};
        auto outLines = log::NewStdoutWriter(name);
        auto errLines = log::NewStderrWriter(name);
        StreamCopy out(files->out, *outLines);
        StreamCopy err(files->err, *errLines);

        // Made only for a program with a limit: the watch is a thread of its own.
        std::optional<ProgramTimeout> watch;
        if (timeout) watch.emplace(timeout->length);
        // The lines of the chunks read go to the log outputs when the output
        // settles, not after each read: a fast stream costs a write a buffer.
        std::optional<log::DeferredFlush> batch;
        const auto held = [&batch](auto& sink) {
            return [&batch, &sink](std::string_view chunk) {
                if (!batch) batch.emplace();
                sink(chunk);
            };
        };
        LaunchRequest launch{.program = argv.front(),
                             .args = std::vector<std::string>(argv.begin() + 1, argv.end()),
                             .out = held(out),
                             .err = held(err),
                             .owner = name,
                             .started = {},
                             .settled = [&] { batch.reset(); }};
        if (watch) launch.started = [&watch](pid_t pid) { watch->Watch(pid); };
        auto status = RunProcess(launch);
        batch.reset();
        const bool timedOut = watch && watch->Expired();
        watch.reset();
        if (status && status->outputHeld) {
            log::Warn(
                "Adapter '%s' has exited, but processes it started still hold its output; the rest of it is not read",
                name);
        }

        auto closedOut = files->out.Close();
        auto closedErr = files->err.Close();
        outLines->Flush();
        errLines->Flush();

        if (!status) return Status(status.error());
        if (timedOut) {
            ended = ProgramEnd::TimedOut;
            return Status(fail(Error(Sprintf("timed out after %s", timeout->text), ErrTimedOut())));
        }
        if (auto exit = ExitError(*status); !exit) {
            if (!CancellationRequested()) ended = ProgramEnd::Failed;
            return exit;
        }
        for (const auto* copy : {&out, &err}) {
            if (copy->error()) return Status(fail(*copy->error()));
        }
        if (!closedOut) return closedOut;
        if (closedErr) ended = ProgramEnd::Succeeded;
        return closedErr;
    }();
    if (end != nullptr) *end = ended;
    return result;
}

}  // namespace ostrel::adapters
