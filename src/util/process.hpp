// Child processes without a shell: standard input from /dev/null, the working
// directory and environment of this process, output either shared with this
// process or copied into caller-given sinks as it arrives.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace ostrel {

// Receives one output stream of a child, chunk by chunk, in order. Called on the
// thread that runs the process; a chunk may hold several lines or part of one.
using OutputSink = std::function<void(std::string_view chunk)>;

// What to start and where its output goes.
struct LaunchRequest {
    // Found through PATH when it has no '/'.
    std::string program;
    // The arguments after the program name.
    std::vector<std::string> args;
    // An empty sink leaves the stream joined to this process's own stream.
    OutputSink out;
    OutputSink err;
    // Who the process runs for: named when processes it started outlive it.
    std::string owner;
    // Told the child's id once it is registered, before its output is read.
    std::function<void(pid_t)> started;
    // Called once the output given to the sinks pauses (nothing more for
    // kOutputPause) or has gone on for kOutputBatch since the last call, and
    // before the end: until then the sinks may keep what they were given.
    std::function<void()> settled;
};

// How long the output of a child that has exited is still waited for while
// processes it started hold it open and write nothing.
inline constexpr std::chrono::milliseconds kOutputLinger{2000};
inline constexpr std::chrono::milliseconds kOutputPause{1};
inline constexpr std::chrono::milliseconds kOutputBatch{20};

struct ExitStatus {
    // The exit code; 128 + signal when a signal ended the child.
    int code = 0;
    // The signal that ended the child, 0 when it exited.
    int signal = 0;

    // After the child exited, processes it started held its output open and wrote
    // nothing for kOutputLinger; the rest of that output was not read.
    bool outputHeld = false;

    bool Success() const { return code == 0 && signal == 0; }
};

// Starts the program with SpawnChild: the leader of a new process group,
// registered so an interrupt can stop it, and killed by the kernel when the
// calling thread ends, so the caller's thread must outlive the child.
// Feeds both output streams to their sinks until they are closed, or until they
// stayed silent for kOutputLinger after the child exited, then waits for it. A group that
// still has members then is left with the registry as a leftover of `owner`.
// Fails when the program cannot be started (a missing program wraps
// ErrNotExist()) or when cancellation was requested (wraps ErrInterrupted());
// how it ended is in the ExitStatus.
Result<ExitStatus> RunProcess(const LaunchRequest& launch);

// The run's outcome as an error value: none for success, else "exit status N"
// or "signal: <name>".
Status ExitError(const ExitStatus& status);

// Starts the program with this process's output streams and returns its id
// without waiting for it; the child may outlive this process.
Result<pid_t> StartProcess(const std::string& program, const std::vector<std::string>& args);

}  // namespace ostrel
