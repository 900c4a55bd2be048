/*
 * Turns an errno value into an error text, such as "open a.log: permission denied" for EACCES.
 */
#include "log/os_error.hpp"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "util/message.hpp"

namespace ostrel::log {

ostrel::Error OsError(std::string_view op, std::string_view path, int err) {
    std::string reason = std::strerror(err);
    // The cast to unsigned char keeps tolower defined for bytes above 127.
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    std::string text = Sprintf("%s %s: %s", op, path, reason);
    if (err == ENOENT) return ostrel::Error(std::move(text), ErrNotExist());
    return ostrel::Error(std::move(text));
}

}  // namespace ostrel::log
