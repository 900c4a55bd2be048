/*
 * Runs the file helpers against a real temporary directory: atomic replacement, reading whole or
 * only regular files, creating directories and making paths absolute. Failures are provoked with
 * real conditions, such as a file size limit, a directory in the place of the target, or a pipe,
 * and the error texts are compared as well. After each atomic write the directory is listed for
 * leftovers, because a failed or dropped write must remove its temporary file.
 */
#include "util/file_system.hpp"

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// The names in `dir` other than those given: what a failed replacement left.
std::vector<std::string> strays(const fs::path& dir, const std::vector<std::string>& expected) {
    std::vector<std::string> left;
    // The listing does not descend, so files inside a subdirectory are not reported.
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (std::find(expected.begin(), expected.end(), name) == expected.end()) left.push_back(name);
    }
    return left;
}

// Files of this process may grow to `bytes` only; writes beyond fail with EFBIG.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        // By default SIGXFSZ ends the process. It has to be ignored before the limit drops, or the
        // write that exceeds it would kill the test instead of returning an error.
        previous_signal_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limited = previous_;
        // Only the soft limit is lowered. The hard limit stays, so an unprivileged process can
        // raise the soft one again in the destructor.
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    // Undone in reverse: the limit goes back up first, while the signal is still ignored.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previous_signal_);
    }
    // A copy would restore the process-wide settings a second time, possibly while another limit
    // is in force.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous_{};
    void (*previous_signal_)(int) = nullptr;
};

TEST(AtomicFile, ReplacesWholeAndLeavesNoTemporary) {
    testing::TempDir dir;
    const std::string target = (dir.path() / "state.json").string();
    testing::WriteFile(target, "old");
    ASSERT_TRUE(WriteFileAtomically(target, "new content"));
    EXPECT_EQ(*ReadWholeFile(target), "new content");
    EXPECT_EQ(strays(dir.path(), {"state.json"}), std::vector<std::string>{});
}

TEST(AtomicFile, FailureKeepsTheOldFileByteForByte) {
    testing::TempDir dir;
    const std::string target = (dir.path() / "state.json").string();
    const std::string old(3000, 'o');
    testing::WriteFile(target, old);
    {
        // A write that cannot complete, as on a full disk.
        FileSizeLimit limit(1024);
        auto written = WriteFileAtomically(target, std::string(8192, 'n'));
        ASSERT_FALSE(written.has_value());
        // The error has to name the target the caller asked for.
        EXPECT_NE(written.error().text().find("write " + target + ": "), std::string::npos) << written.error().text();
    }
    EXPECT_EQ(*ReadWholeFile(target), old);
    EXPECT_EQ(strays(dir.path(), {"state.json"}), std::vector<std::string>{});

    // A rename that fails: the target is a directory.
    const std::string blocked = (dir.path() / "blocked").string();
    fs::create_directory(blocked);
    testing::WriteFile(blocked + "/inside", "kept");
    auto renamed = WriteFileAtomically(blocked, "new");
    ASSERT_FALSE(renamed.has_value());
    // rfind with position 0 matches only at the start, so this demands the text as a prefix and
    // leaves the system's reason open.
    EXPECT_EQ(renamed.error().text().rfind("rename " + blocked + ": ", 0), 0u) << renamed.error().text();
    EXPECT_EQ(*ReadWholeFile(blocked + "/inside"), "kept");
    EXPECT_EQ(strays(dir.path(), {"state.json", "blocked"}), std::vector<std::string>{});
}

TEST(AtomicFile, DroppedWithoutCommitLeavesNothing) {
    testing::TempDir dir;
    const std::string target = (dir.path() / "out.json").string();
    {
        // The inner block makes the destructor run before the directory is listed. Without a
        // commit neither the temporary nor the target may remain.
        auto file = AtomicFile::Create(target);
        ASSERT_TRUE(file.has_value());
        ASSERT_TRUE(file->Write("partial"));
        EXPECT_TRUE(fs::exists(file->TempPath()));
    }
    EXPECT_EQ(strays(dir.path(), {}), std::vector<std::string>{});
}

TEST(FileSystem, MissingPathsWrapErrNotExist) {
    testing::TempDir dir;
    const std::string missing = (dir.path() / "absent").string();
    auto read = ReadWholeFile(missing);
    ASSERT_FALSE(read.has_value());
    EXPECT_TRUE(IsNotExist(read.error()));
    EXPECT_EQ(read.error().text(), "open " + missing + ": no such file or directory");
    EXPECT_TRUE(IsNotExist(CheckPath(missing).error()));
    EXPECT_TRUE(IsNotExist(ListDir(missing).error()));
    EXPECT_TRUE(IsNotExist(ReadRegularFile(missing, 10).error()));
    // Create does not make the missing parent directory; it reports it as not existing.
    EXPECT_TRUE(IsNotExist(AtomicFile::Create((dir.path() / "no-dir" / "f").string()).error()));
    // Other failures do not.
    testing::WriteFile(dir.path() / "file", "x");
    // Here a regular file stands where a directory is needed, which is a different failure from a
    // missing path.
    EXPECT_FALSE(IsNotExist(MakeDirs((dir.path() / "file" / "below").string(), 0750).error()));
}

TEST(FileSystem, MakeDirsCreatesParentsAndNamesWhatIsInTheWay) {
    testing::TempDir dir;
    const std::string deep = (dir.path() / "a" / "b" / "c").string();
    ASSERT_TRUE(MakeDirs(deep, 0750));
    EXPECT_TRUE(fs::is_directory(deep));
    // The parent a was made on the way and must carry the requested 0750 too, not just the last
    // directory.
    EXPECT_EQ(fs::status(dir.path() / "a").permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    EXPECT_TRUE(MakeDirs(deep, 0750)) << "an existing directory is no error";

    const std::string file = (dir.path() / "a" / "file").string();
    testing::WriteFile(file, "x");
    // Both paths must give the same message: it names the component that is in the way, not the
    // deeper path that was asked for.
    for (const auto& path : {file, file + "/below/deeper"}) {
        auto made = MakeDirs(path, 0750);
        ASSERT_FALSE(made.has_value()) << path;
        EXPECT_EQ(made.error().text(), "mkdir " + file + ": not a directory");
    }
}

TEST(FileSystem, AbsolutePathIsNormalised) {
    const std::string cwd = fs::current_path().string();
    struct Case {
        std::string in;
        std::string want;
    } cases[] = {
        {"/a/b/../c/./d/", "/a/c/d"},
        {"/", "/"},
        {"rel/x/..", cwd + "/rel"},
        {".", cwd},
    };
    // A name followed by .. cancels out, single dots and the trailing slash go, and only the root
    // keeps its slash. Relative input is placed below the current directory.
    for (const auto& c : cases) {
        auto abs = AbsolutePath(c.in);
        ASSERT_TRUE(abs.has_value()) << c.in;
        EXPECT_EQ(*abs, c.want) << c.in;
    }
}

TEST(ReadRegularFile, ReadsOnlyRegularFilesWithinTheLimit) {
    testing::TempDir dir;
    const std::string regular = (dir.path() / "data.json").string();
    testing::WriteFile(regular, "0123456789");
    // The limit is inclusive: 10 bytes pass with a limit of 10, while the first case below fails
    // with 9.
    EXPECT_EQ(*ReadRegularFile(regular, 10), "0123456789");

    const std::string link = (dir.path() / "link").string();
    // The link leads to a readable regular file well within the limit of 100, so its refusal can
    // only come from being a link.
    fs::create_symlink(regular, link);
    const std::string fifo = (dir.path() / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string socket_path = (dir.path() / "sock").string();
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // std::string::copy writes no terminator. Leaving the last byte of the zeroed array untouched
    // keeps the path terminated.
    socket_path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    // Binding is what creates the socket's entry in the directory.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const std::string subdir = (dir.path() / "dir").string();
    fs::create_directory(subdir);

    struct Case {
        std::string path;
        size_t limit;
        std::string error;
    } cases[] = {
        {regular, 9, "read " + regular + ": larger than the limit of 9 bytes"},
        {link, 100, "read " + link + ": a symbolic link, not a regular file"},
        // A pipe without a writer would block an ordinary open for ever.
        {fifo, 100, "read " + fifo + ": a named pipe, not a regular file"},
        {socket_path, 100, "read " + socket_path + ": a socket, not a regular file"},
        {subdir, 100, "read " + subdir + ": a directory, not a regular file"},
        {"/dev/zero", 100, "read /dev/zero: a character device, not a regular file"},
    };
    for (const auto& c : cases) {
        auto read = ReadRegularFile(c.path, c.limit);
        ASSERT_FALSE(read.has_value()) << c.path;
        EXPECT_EQ(read.error().text(), c.error);
    }
    ::close(sock);
}

}  // namespace
}  // namespace ostrel
