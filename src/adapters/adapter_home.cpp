#include "adapters/adapter_home.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/file_system.hpp"
#include "util/json_writer.hpp"
#include "util/link_refusal.hpp"
#include "util/message.hpp"

namespace ostrel::adapters {
namespace {

constexpr mode_t kHomeMode = 0750;
constexpr mode_t kDataFileMode = 0600;

// A new file, owner-only, with the state file whose "data" is `storage`, streamed
// as it is written. Whatever an earlier program left at the path (a link, a pipe)
// is removed first rather than followed or waited on, and a file that could not
// be written whole is removed again: no empty data file stays.
Result<ContentDigest::Sum> writeOwnerOnly(const std::string& path, Storage& storage) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT && errno != EISDIR) return fail(OsError("open", path, errno));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kDataFileMode);
    if (fd < 0) return fail(OsError("open", path, errno));
    ContentDigest digest;
    const auto write = [&](std::string_view piece) {
        digest.Add(piece);
        return WriteAll(fd, piece, path);
    };
    JsonWriter w(JsonWriter::Options{}, write);
    w.BeginObject().Key("data");
    Status status = storage.WriteJson(w, false);
    w.EndObject();
    if (status) status = w.Flush();
    if (status) status = write("\n");
    if (::close(fd) != 0 && status) status = fail(OsError("close", path, errno));
    if (!status) {
        ::unlink(path.c_str());
        return status.error();
    }
    return digest.Finish();
}

}  // namespace

Result<std::string> GetAdapterHome(Storage& store) {
    auto value = store.Get("adapter.home");
    if (!value) return fail(NewError("error occurred when getting %s: %w", "adapter.home", value.error()));
    const std::string* home = value->get_if<std::string>();
    if (home == nullptr) return fail(NewError("%s is not a string", "adapter.home"));
    if (auto linked = RefuseSymbolicLink(*home); !linked) return linked.error();
    if (auto made = MakeDirs(*home, kHomeMode); !made) {
        return fail(
            NewError("error occurred when creating adapter home directory %q: %w", "adapter.home", made.error()));
    }
    return *home;
}

Result<WrittenDataFile> SerializeState(Storage& storage, const std::string& directory) {
    std::string path = JoinPath(directory, "data.json");
    auto written = writeOwnerOnly(path, storage);
    if (!written) return fail(wrap(written.error(), "error occurred when encoding state to file"));
    return WrittenDataFile{std::move(path), *written};
}

}  // namespace ostrel::adapters
