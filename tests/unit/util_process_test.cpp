/*
 * Starts real programs, mostly small sh scripts, through RunProcess and StartProcess and checks
 * what comes back: output, exit status, start errors, and what happens to processes left running.
 * The capturing helpers feed both output streams into strings and keep the Result, so a program
 * that failed to start stays distinct from one that ended badly. Processes that are not this one's
 * children are watched through /proc. ChildRegistry::Global() is shared by the whole process, so
 * tests that ask it for leftovers must also clear them, and tests that end or cancel the process
 * run in a death-test child.
 */
#include "util/process.hpp"

#include "util/cancellation.hpp"
#include "util/child_registry.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// A nonzero exit is still a value in status; only a program that could not be run leaves an error
// there.
struct Captured {
    std::string out;
    std::string err;
    Result<ExitStatus> status = ExitStatus{};
};

Captured run_captured(const std::string& program, std::vector<std::string> args) {
    Captured c;
    // The two sinks write into c by reference, which holds because RunProcess returns before c
    // does. "test" is the owner name that StopLeftoverGroups later reports for groups left behind.
    LaunchRequest launch{program,
                         std::move(args),
                         [&](std::string_view s) { c.out.append(s); },
                         [&](std::string_view s) { c.err.append(s); },
                         "test",
                         {},
                         {}};
    c.status = RunProcess(launch);
    return c;
}

Captured run_sh(const std::string& script) { return run_captured("sh", {"-c", script}); }

TEST(ProcessTest, KeepsStreamsApartAndArgumentsLiteral) {
    // printf reuses its format for each further argument, so every argument ends in "|". A shell
    // in between would have expanded $HOME and * and run the echo.
    auto c = run_captured("printf", {"%s|", "$HOME; echo no", "*", "a b"});
    ASSERT_TRUE(c.status.has_value()) << c.status.error().text();
    EXPECT_EQ(c.out, "$HOME; echo no|*|a b|");

    // Only the order within each stream is checked; between two pipes there is none to rely on.
    c = run_sh("echo out; echo err >&2; echo out2");
    ASSERT_TRUE(c.status.has_value());
    EXPECT_EQ(c.out, "out\nout2\n");
    EXPECT_EQ(c.err, "err\n");
}

TEST(ProcessTest, StandardInputIsDevNull) {
    // The programs the shell starts inherit its standard input, so readlink shows the child's own.
    // cat meets the end of the input at once; with a terminal or an open pipe it would wait.
    auto c = run_sh("readlink /proc/self/fd/0; cat; echo end");
    ASSERT_TRUE(c.status.has_value());
    EXPECT_EQ(c.out, "/dev/null\nend\n");
}

TEST(ProcessTest, ExitStatusAndItsError) {
    // A death by signal is reported as 128 plus the signal number, as shells do, with the signal
    // beside it: KILL gives code 137 and signal 9.
    struct Case {
        std::string script;
        int code;
        int signal;
        std::string error;  // empty: success
    } cases[] = {
        {"exit 0", 0, 0, ""},
        {"echo partial; exit 3", 3, 0, "exit status 3"},
        {"kill -KILL $$", 128 + 9, 9, "signal: Killed"},
        {"kill -TERM $$", 128 + 15, 15, "signal: Terminated"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.script);
        auto c = run_sh(tc.script);
        ASSERT_TRUE(c.status.has_value());
        EXPECT_EQ(c.status->code, tc.code);
        EXPECT_EQ(c.status->signal, tc.signal);
        // RunProcess succeeds in each of these cases; ExitError is what turns a status other than
        // success into an error.
        auto err = ExitError(*c.status);
        if (tc.error.empty()) {
            EXPECT_TRUE(err.has_value());
        } else {
            ASSERT_FALSE(err.has_value());
            EXPECT_EQ(err.error().text(), tc.error);
        }
    }
}

TEST(ProcessTest, ProgramThatCannotStart) {
    auto missing = run_captured("ostrel-no-such-program", {});
    ASSERT_FALSE(missing.status.has_value());
    EXPECT_EQ(missing.status.error().text(), "cannot start \"ostrel-no-such-program\": No such file or directory");
    EXPECT_TRUE(is(missing.status.error(), ErrNotExist()));

    // "/" exists but cannot be executed, so the error must not be taken for a missing program.
    auto dir = run_captured("/", {});
    ASSERT_FALSE(dir.status.has_value());
    EXPECT_FALSE(is(dir.status.error(), ErrNotExist()));
}

TEST(ProcessTest, BothStreamsFloodingAtOnceDoNotDeadlock) {
    // Far beyond a pipe's capacity on both streams, so reading one stream to its
    // end before the other would block the child forever.
    auto c = run_sh(
        "i=0; while [ $i -lt 2000 ]; do "
        "echo 0123456789012345678901234567890123456789012345678901234567890123456789; "
        "echo abcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghij >&2; "
        "i=$((i+1)); done");
    ASSERT_TRUE(c.status.has_value());
    // Each line is 70 characters and a line break, so each stream carries 142000 bytes, more than
    // twice the 65536 a Linux pipe holds by default.
    EXPECT_EQ(c.out.size(), 2000u * 71);
    EXPECT_EQ(c.err.size(), 2000u * 71);
}

TEST(ProcessTest, OneStreamClosedEarly) {
    // The shell closes its standard output while it lives on. The end of one stream must not end
    // the reading of the other, which speaks 0.2 seconds later.
    auto c = run_sh("echo first; exec 1>&-; sleep 0.2; echo late >&2");
    ASSERT_TRUE(c.status.has_value());
    EXPECT_EQ(c.out, "first\n");
    EXPECT_EQ(c.err, "late\n");
}

TEST(ProcessTest, OutputWithoutFinalLineBreakArrives) {
    // The sinks receive bytes, not lines: a last piece without a line break must not be held back
    // or given one.
    auto c = run_sh("printf 'no newline'");
    ASSERT_TRUE(c.status.has_value());
    EXPECT_EQ(c.out, "no newline");
}

TEST(ProcessTest, ChildSeesNoInheritedDescriptors) {
    int fd = ::open("/dev/null", O_RDONLY);  // inheritable on purpose
    ASSERT_GE(fd, 0);
    // The fixed number 57 lets the script name the descriptor. dup2 leaves close-on-exec unset on
    // the copy, so nothing but the launch itself can keep it from the child.
    ASSERT_EQ(::dup2(fd, 57), 57);
    auto c = run_sh("if [ -e /proc/self/fd/57 ]; then echo leaked; else echo clean; fi");
    ::close(57);
    ::close(fd);
    ASSERT_TRUE(c.status.has_value());
    EXPECT_EQ(c.out, "clean\n");
}

TEST(ProcessTest, OutputSettlesWhenItPausesAndAtTheEnd) {
    // Both streams go into one string, and each settle call stores a copy of it, which shows how
    // much had arrived by then.
    std::string out;
    std::vector<std::string> settledAt;  // what had been given at each call
    LaunchRequest launch{"sh",
                         {"-c", "echo a; sleep 0.3; echo b; echo c >&2"},
                         [&](std::string_view s) { out.append(s); },
                         [&](std::string_view s) { out.append(s); },
                         "test",
                         {},
                         [&] { settledAt.push_back(out); }};
    auto status = RunProcess(launch);
    ASSERT_TRUE(status.has_value());
    ASSERT_FALSE(settledAt.empty());
    EXPECT_EQ(settledAt.front(), "a\n");  // the pause
    EXPECT_EQ(settledAt.back(), out);     // nothing given after the last call
    // "a\nb\nc\n" is six bytes. Only the size is checked, since b and c come over different
    // streams and may arrive in either order.
    EXPECT_EQ(out.size(), 6u);
}

TEST(ProcessTest, UncapturedStreamStaysWithThisProcess) {
    Captured c;
    // An empty sink leaves standard output uncaptured: the child writes to this process's own,
    // while standard error still goes through its sink.
    LaunchRequest launch{"sh",   {"-c", "echo to-console; echo captured >&2"},
                         {},     [&](std::string_view s) { c.err.append(s); },
                         "test", {},
                         {}};
    auto status = RunProcess(launch);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(c.err, "captured\n");
}

TEST(ProcessTest, ConcurrentRunsDoNotHoldEachOthersPipes) {
    // A long-running child must not keep a short one's pipe open: each short run
    // ends long before the sleeper does.
    std::thread sleeper([] { (void)run_sh("sleep 3"); });
    std::vector<std::thread> threads;
    std::mutex mu;
    std::vector<std::string> outputs;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            auto c = run_sh("echo run" + std::to_string(i));
            std::lock_guard lock(mu);
            outputs.push_back(c.out);
        });
    }
    for (auto& t : threads) t.join();
    // The time is taken before joining the sleeper, whose 3 seconds would otherwise count as well.
    auto elapsed = std::chrono::steady_clock::now() - start;
    sleeper.join();
    EXPECT_LT(elapsed, std::chrono::milliseconds(2500));
    // The threads finish in any order, so the outputs are sorted before comparing.
    std::sort(outputs.begin(), outputs.end());
    EXPECT_EQ(outputs, (std::vector<std::string>{"run0\n", "run1\n", "run2\n", "run3\n"}));
}

TEST(ProcessTest, StartProcessDoesNotWait) {
    auto dir = std::filesystem::temp_directory_path() / ("ostrel-process-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto marker = dir / "marker";
    auto gate = dir / "gate";
    // The child waits for a file the test creates only after StartProcess returned.
    auto pid = StartProcess("sh", {"-c", "while [ ! -e \"$1\" ]; do sleep 0.05; done; echo ok > \"$2\"", "sh",
                                   gate.string(), marker.string()});
    ASSERT_TRUE(pid.has_value()) << pid.error().text();
    std::ofstream(gate) << "go";
    int raw = 0;
    // The caller has to reap the child itself. Doing so before reading the marker also ensures
    // that the echo has finished writing.
    ASSERT_EQ(::waitpid(*pid, &raw, 0), *pid);
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);
    std::ifstream in(marker);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "ok");
    std::filesystem::remove_all(dir);

    auto missing = StartProcess("ostrel-no-such-program", {});
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(is(missing.error(), ErrNotExist()));
}

// On failure file_size returns the largest value, which is above 0, so the error code must be
// checked too.
bool nonEmpty(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::file_size(p, ec) > 0 && !ec;
}

// A zombie counts as ended, though its /proc entry lasts until it is reaped. The program name
// stands in parentheses and may itself contain ")", so the last one is searched for; the state
// letter is two characters on, as the S in "123 (sleep) S 1".
bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto close = line.rfind(')');
    return close != std::string::npos && line.size() > close + 2 && line[close + 2] != 'Z';
}

// Polling is needed because these processes are grandchildren or orphans, for which waitpid does
// not work.
bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (running(pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return !running(pid);
}

TEST(ProcessTest, OutputHeldByWhatTheChildStartedIsGivenUpAfterTheLinger) {
    const auto start = std::chrono::steady_clock::now();
    // The background subshell inherits standard output and keeps the pipe open for 20 seconds
    // after sh has ended. RunProcess must return once the linger is over, with what had been
    // written so far.
    auto c = run_sh("echo start; (sleep 20; echo late) & echo $! ; echo done");
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(c.status.has_value());
    EXPECT_TRUE(c.status->Success());
    EXPECT_TRUE(c.status->outputHeld);
    EXPECT_GE(elapsed, kOutputLinger);
    EXPECT_LT(elapsed, kOutputLinger + std::chrono::seconds(3));
    // The output is "start\n", the subshell's pid, then "done\n". The pid therefore begins at
    // offset 6, and stoi stops at the line break after it.
    ASSERT_EQ(c.out.substr(0, 6), "start\n");
    EXPECT_EQ(c.out.substr(c.out.size() - 5), "done\n");
    const pid_t holder = std::stoi(c.out.substr(6));
    EXPECT_TRUE(running(holder));

    // What it left in its group is stopped at the end and its owner named once.
    EXPECT_EQ(ChildRegistry::Global().StopLeftoverGroups(std::chrono::seconds(2)), std::vector<std::string>{"test"});
    EXPECT_TRUE(ends_within(holder, std::chrono::seconds(2)));
    EXPECT_EQ(ChildRegistry::Global().StopLeftoverGroups(std::chrono::seconds(2)), std::vector<std::string>{});

    // A child whose output closes with it leaves nothing behind.
    auto plain = run_sh("echo only");
    ASSERT_TRUE(plain.status.has_value());
    EXPECT_FALSE(plain.status->outputHeld);
    EXPECT_EQ(ChildRegistry::Global().StopLeftoverGroups(std::chrono::seconds(2)), std::vector<std::string>{});
}

TEST(ProcessTest, ChildDiesWithTheProcessThatStartedIt) {
    ::testing::FLAGS_gtest_death_test_style = "fast";  // the paths below are this process's
    const auto pid_file = std::filesystem::temp_directory_path() / ("ostrel-orphan-" + std::to_string(::getpid()));
    // A file left from an earlier run with the same pid would end the wait below at once and name
    // a wrong process.
    std::filesystem::remove(pid_file);
    // The death-test child starts the program from a thread and ends abruptly,
    // as a killed run would: the program must not live on.
    EXPECT_EXIT(
        {
            std::thread([&] { (void)run_sh("echo $$ > '" + pid_file.string() + "'; exec sleep 30"); }).detach();
            while (!nonEmpty(pid_file)) {
                // The shell creates the file before echo writes to it, so the loop waits for
                // content, not just for the file.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    // $$ is the shell's pid, and exec keeps it for sleep, so the file names the very process that
    // must end. It would sleep for 30 seconds if left alone, far beyond the 3 allowed.
    std::ifstream in(pid_file);
    pid_t orphan = 0;
    ASSERT_TRUE(in >> orphan);
    EXPECT_TRUE(ends_within(orphan, std::chrono::seconds(3))) << "the program outlived the process that started it";
    std::filesystem::remove(pid_file);
}

// The request is made in the death-test child, so it does not cancel the tests that follow in this
// process. Exit code 0 there stands for a refused start with the right error kind and text.
TEST(ProcessDeathTest, NothingStartsOnceCancellationIsRequested) {
    ::testing::FLAGS_gtest_death_test_style = "fast";  // the paths below are this process's
    const auto marker = std::filesystem::temp_directory_path() / ("ostrel-cancel-" + std::to_string(::getpid()));
    EXPECT_EXIT(
        {
            RequestCancellation();
            auto c = run_sh("touch '" + marker.string() + "'");
            const bool refused = !c.status && is(c.status.error(), ErrInterrupted()) &&
                                 c.status.error().text() == "cannot start \"sh\": interrupted";
            _exit(refused ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // The file would exist had the script run, whatever error was reported.
    EXPECT_FALSE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace ostrel
