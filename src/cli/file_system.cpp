/*
 * Makes a path absolute without throwing, as failures come back through the error code.
 */
#include "cli/file_system.hpp"

#include <filesystem>
#include <system_error>

#include "log/os_error.hpp"

namespace ostrel::cli {

Result<std::string> absolutePath(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path abs = std::filesystem::absolute(std::filesystem::path(path), ec);
    if (ec) return fail(log::OsError("abs", path, ec.value()));
    // "/w/a/../b/" normalises to "/w/b/", then loses its slash; "/" stays.
    std::string text = abs.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace ostrel::cli
