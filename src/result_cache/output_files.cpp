/*
 * Reads the files that globs match into memory with their permission bits, and later writes such a
 * list back below a root. Paths stay relative to the root in between, so the list can be restored
 * under a different one. Restoring checks the whole list first, then replaces the files one by
 * one.
 */
#include "result_cache/output_files.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "result_cache/file_globs.hpp"
#include "util/file_system.hpp"
#include "util/message.hpp"

namespace ostrel::result_cache {
namespace {

// Looks at whole path components, so "a..b" passes while "out/.." fails: its second component
// starts at 4, ends at 6 and equals "..". Even "a/../b", which would end up below the root, is
// refused.
bool staysBelowRoot(const std::string& path) {
    if (path.empty() || path.front() == '/') return false;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        if (path.compare(start, slash - start, "..") == 0 && slash - start == 2) return false;
        start = slash + 1;
    }
    return true;
}

}  // namespace

Result<std::vector<OutputFile>> CollectOutputs(const std::vector<std::string>& globs, const std::string& root) {
    auto paths = MatchFiles(globs, root);
    if (!paths) return paths.error();
    std::vector<OutputFile> files;
    for (const auto& rel : *paths) {
        const std::string full = JoinPath(root, rel);
        struct stat st {};
        if (::stat(full.c_str(), &st) != 0) return fail(OsError("stat", full, errno));
        auto bytes = ReadWholeFile(full);
        if (!bytes) return bytes.error();
        // The mask drops the file type bits from st_mode: 0100755 is kept as 0755.
        files.push_back({rel, static_cast<unsigned>(st.st_mode) & 0777U, std::move(*bytes)});
    }
    return files;
}

Status RestoreOutputs(const std::vector<OutputFile>& outputs, const std::string& root) {
    for (const auto& file : outputs) {
        if (!staysBelowRoot(file.path)) {
            return fail(Sprintf("cached output path %q is not below the working directory", file.path));
        }
    }
    for (const auto& file : outputs) {
        const std::string target = JoinPath(root, file.path);
        const auto slash = target.rfind('/');
        if (auto made = MakeDirs(target.substr(0, slash), 0750); !made) return made;
        auto atomic = AtomicFile::Create(target, 0600);
        if (!atomic) return atomic.error();
        if (auto written = atomic->Write(file.bytes); !written) return written;
        // The temporary file starts as 0600 and gets its final mode before the rename, so the
        // target name never shows the new bytes with the wrong permissions. chmod also ignores the
        // umask, which creation would not.
        if (::chmod(atomic->TempPath().c_str(), file.mode & 0777U) != 0) {
            return fail(OsError("chmod", atomic->TempPath(), errno));
        }
        if (auto committed = atomic->Commit(); !committed) return committed;
    }
    return {};
}

}  // namespace ostrel::result_cache
