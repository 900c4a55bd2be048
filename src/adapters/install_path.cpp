/*
 * Works out where an adapter package is installed and puts that directory into the command. The
 * directory is checked before the first element is touched, so a failed call leaves the command as
 * it was.
 */
#include "adapters/install_path.hpp"

#include <filesystem>
#include <system_error>

#include "util/file_system.hpp"
#include "util/message.hpp"

namespace ostrel::adapters {

Status SubstituteAdapterPath(const AdapterConfig& record, std::vector<std::string>& command) {
    if (record.Id.empty()) return {};
    namespace fs = std::filesystem;
    const std::string dir = (fs::path(record.CacheDir) / "adapters" / record.Id / "versions" / record.Version).string();
    std::error_code ec;
    (void)fs::status(dir, ec);
    // Only a missing directory stops the build; other failures show up when the program runs.
    if (ec == std::errc::no_such_file_or_directory) {
        return fail(NewError("no adapter matching %q: %v", record.Id, OsError("stat", dir, ec.value())));
    }
    static constexpr std::string_view kPlaceholder = "${ADAPTER_PATH}";
    for (auto& element : command) {
        // With dir "/c/adapters/x/versions/1", "${ADAPTER_PATH}/run" becomes
        // "/c/adapters/x/versions/1/run"; an element without the placeholder stays unchanged.
        if (auto at = element.find(kPlaceholder); at != std::string::npos) {
            element.replace(at, kPlaceholder.size(), dir);
        }
    }
    return {};
}

}  // namespace ostrel::adapters
