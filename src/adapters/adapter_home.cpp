#include "adapters/adapter_home.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "util/file_system.hpp"
#include "store/state_file.hpp"
#include "util/message.hpp"

namespace ostrel::adapters {
namespace {

constexpr mode_t kHomeMode = 0750;
constexpr mode_t kDataFileMode = 0600;

Status make_directories(const std::string& path, mode_t mode) {
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return fail(OsError("mkdir", path, ENOTDIR));
    }
    const auto parent = std::filesystem::path(path).parent_path();
    if (!parent.empty() && parent != std::filesystem::path(path)) {
        if (auto made = make_directories(parent.string(), mode); !made) return made;
    }
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return fail(OsError("mkdir", path, errno));
    return {};
}

Status write_owner_only(const std::string& path, std::string_view bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kDataFileMode);
    if (fd < 0) return fail(OsError("open", path, errno));
    // A file left behind by an earlier run keeps its old mode through O_CREAT.
    Status status;
    if (::fchmod(fd, kDataFileMode) != 0) status = fail(OsError("chmod", path, errno));
    while (status && !bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            status = fail(OsError("write", path, errno));
            break;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    if (::close(fd) != 0 && status) status = fail(OsError("close", path, errno));
    return status;
}

}  // namespace

Result<std::string> getAdapterHome(Storage& store) {
    auto value = store.Get("adapter.home");
    if (!value) return fail(NewError("error occurred when getting %s: %w", "adapter.home", value.error()));
    const std::string* home = value->get_if<std::string>();
    if (home == nullptr) return fail(NewError("%s is not a string", "adapter.home"));
    if (auto made = make_directories(*home, kHomeMode); !made) {
        return fail(NewError("error occurred when creating adapter home directory %q: %w", "adapter.home",
                             made.error()));
    }
    return *home;
}

Result<std::string> serializeState(const std::shared_ptr<Storage>& storage, const std::string& directory) {
    const std::string path = (std::filesystem::path(directory) / "data.json").string();
    StateFile file;
    file.Data = storage;
    auto text = file.ToJson();
    if (!text) return fail(wrap(text.error(), "error occurred when encoding state to file"));
    if (auto written = write_owner_only(path, *text); !written) {
        return fail(wrap(written.error(), "error occurred when encoding state to file"));
    }
    return path;
}

}  // namespace ostrel::adapters
