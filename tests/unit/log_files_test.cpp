/*
 * Checks the files a run leaves on disk: the run log and the pair of capture files for an
 * adapter's output. InitRunLog installs the program-wide logger, which writes each entry to the
 * console and to the file, each in its own format. The logger is shared state, so a test installs
 * its own before it logs. CreateStdLogFiles makes a pair of files with a common time stamp and
 * writes the same header to both before any output. Failures are compared by their exact text, and
 * a failed InitRunLog must leave the earlier logger in place.
 */
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/log/capture.hpp"
#include "log/capture_files.hpp"
#include "log/logger.hpp"
#include "log/run_log.hpp"
#include "log/time_format.hpp"

namespace ostrel::log {
namespace {

using testing::read_file;
using testing::scratch_dir;
using testing::without_time;

// Splits the file at line feeds. The last line feed adds no empty entry, so the size is the number
// of log lines.
std::vector<std::string> file_lines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(read_file(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Logs one debug and one info entry under each set of options. The number of prefixes is also the
// number of lines expected, so a debug line that slips past the threshold fails the size check.
TEST(RunLog, ThresholdAndFormatOfTheFile) {
    struct Case {
        const char* name;
        RunLogOptions options;
        std::vector<std::string> want_prefixes;
    };
    const std::vector<Case> cases = {
        {"info, console format", {"", false, false, false}, {"[Ostrel CLI] INFO: shown"}},
        {"debug, console format",
         {"", true, false, false},
         {"[Ostrel CLI] DEBUG: details", "[Ostrel CLI] INFO: shown"}},
        {"info, JSON lines", {"", false, false, true}, {R"({"level":"info","logger":"Ostrel CLI","msg":"shown",)"}},
    };
    // Iterates over copies because each case gets its own path in a scratch directory.
    for (auto c : cases) {
        c.options.path = scratch_dir() + "/ostrel.log";
        ::testing::internal::CaptureStdout();
        // Standard output is already captured at this point, so the console is not writing to a
        // terminal when the logger is set up. The check for colour codes below depends on that
        // order.
        Status s = InitRunLog(c.options);
        ASSERT_TRUE(s.has_value()) << s.error().text();
        Debug("details");
        Info("shown");
        std::string console = ::testing::internal::GetCapturedStdout();
        auto lines = file_lines(c.options.path);
        ASSERT_EQ(lines.size(), c.want_prefixes.size()) << c.name;
        for (size_t i = 0; i < lines.size(); ++i) {
            // Console lines begin with the time, which has to be removed before comparing. In a
            // JSON line the time key sorts after level, logger and msg, so the prefix ends before
            // it.
            std::string line = c.options.json_file ? lines[i] : without_time(lines[i]);
            EXPECT_TRUE(line.starts_with(c.want_prefixes[i])) << c.name << ": " << line;
        }
        EXPECT_EQ(console.find('\x1b'), std::string::npos) << "no colours when standard output is not a terminal";
        EXPECT_NE(console.find("[Ostrel CLI] INFO: shown\n"), std::string::npos) << c.name;
        // The debug option governs the console as well as the file: DEBUG must appear there
        // exactly when the option is set.
        EXPECT_EQ(console.find("DEBUG") != std::string::npos, c.options.debug) << c.name;
    }
}

// The third option switches the console to JSON and the fourth does so for the file. Here just the
// third is set, so the same entry is JSON on the console and plain text in the file.
TEST(RunLog, JSONOnTheConsoleOnly) {
    std::string path = scratch_dir() + "/ostrel.log";
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(InitRunLog({path, false, true, false}).has_value());
    Info("Update completed");
    std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(console.starts_with(R"({"level":"info","logger":"Ostrel CLI","msg":"Update completed","time":")"))
        << console;
    EXPECT_EQ(without_time(read_file(path)), "[Ostrel CLI] INFO: Update completed\n");
}

TEST(RunLog, ReplacesThePreviousFile) {
    std::string path = scratch_dir() + "/ostrel.log";
    {
        // The inner scope closes the stream, so the old text is on disk before InitRunLog opens
        // the same path.
        std::ofstream old(path);
        old << "previous run\n";
    }
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(InitRunLog({path, false, false, false}).has_value());
    Info("new");
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(without_time(read_file(path)), "[Ostrel CLI] INFO: new\n");
}

TEST(RunLog, FileThatCannotBeCreated) {
    auto hook = std::make_shared<testing::RecordingHook>();
    // Installs a logger that can be recognised later by its hook. If the failed InitRunLog
    // replaced it, the entry logged at the end would not be recorded.
    Init("before", {hook});
    // The missing parent directory makes opening fail: the run log does not create directories,
    // unlike the capture files.
    std::string path = scratch_dir() + "/missing/ostrel.log";
    Status s = InitRunLog({path, false, false, false});
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().text(), "open " + path + ": no such file or directory");
    EXPECT_TRUE(is(s.error(), ErrNotExist()));
    Info("still the old logger");
    EXPECT_EQ(hook->entries().size(), 1u);
}

TEST(CaptureFiles, NamedByTheStampAndStartingWithTheHeader) {
    std::string dir = scratch_dir() + "/home/adapter";
    // The stamp is built from RFC 1123 text, which has whole seconds. The clock may move on during
    // the call, so a stamp is taken on each side and the file name may match either.
    std::string before = *FormatTimeStamp(FormatRFC1123(std::chrono::system_clock::now()));
    auto files = CreateStdLogFiles("prog --flag data.json\n", dir);
    std::string after = *FormatTimeStamp(FormatRFC1123(std::chrono::system_clock::now()));
    ASSERT_TRUE(files.has_value()) << files.error().text();

    std::string out_name = std::filesystem::path(files->out.Path()).filename();
    std::string err_name = std::filesystem::path(files->err.Path()).filename();
    EXPECT_TRUE(out_name == before + "-stdout" || out_name == after + "-stdout") << out_name;
    // Replaces the last six characters, "stderr", with "stdout". Equality then proves that both
    // files share one stamp even if the second changed between creating them.
    EXPECT_EQ(err_name.substr(0, err_name.size() - 6) + "stdout", out_name);
    EXPECT_TRUE(err_name.ends_with("-stderr"));
    EXPECT_EQ(std::filesystem::path(files->out.Path()).parent_path(), dir);

    // The control byte shows that captured output is stored unchanged, with no escaping and no
    // added line feed.
    ASSERT_TRUE(files->out.Write("raw\x01 bytes").has_value());
    ASSERT_TRUE(files->out.Close().has_value());
    ASSERT_TRUE(files->err.Close().has_value());
    EXPECT_EQ(read_file(files->out.Path()), "prog --flag data.json\nraw\x01 bytes");
    EXPECT_EQ(read_file(files->err.Path()), "prog --flag data.json\n");
    // A write after Close has to report an error rather than lose the text silently.
    EXPECT_FALSE(files->out.Write("after close").has_value());

    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    // Keeps just the permission bits outside 0750. The process mask can remove bits but not add
    // them, so 0750 and 0700 both pass, while 0755 leaves 0005 and fails.
    EXPECT_EQ(st.st_mode & 0777 & ~0750, 0u) << "directories are made 0750 before the mask";
}

TEST(CaptureFiles, DirectoryThatIsAFile) {
    std::string blocker = scratch_dir() + "/plain";
    std::ofstream(blocker) << "x";
    // The parent is a regular file, so the directory can't be made. The error names that file and
    // not the adapter directory below it.
    auto files = CreateStdLogFiles("h\n", blocker + "/adapter");
    ASSERT_FALSE(files.has_value());
    EXPECT_EQ(files.error().text(), "mkdir " + blocker + ": not a directory");
}

}  // namespace
}  // namespace ostrel::log
