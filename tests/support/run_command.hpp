// Runs a helper program (zip, python3) for test fixtures and returns its exit status.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

// Starts a program found through PATH, waits for it and reduces the outcome to one number: its
// exit status, or -1 if it could not be started or waited for, or was ended by a signal. The child
// gets this process's environment and stderr, while its stdout goes to /dev/null.
extern char** environ;

namespace ostrel::testing {

inline int RunCommand(const std::vector<std::string>& args, const std::string& cwd = "") {
    std::vector<char*> argv;
    // The pointers refer to the caller's strings, which outlive the call. args must hold at least
    // the program name, since argv[0] is what gets started.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // The directory changes in the child alone, so the test process keeps its own.
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace ostrel::testing
