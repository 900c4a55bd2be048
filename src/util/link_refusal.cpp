/*
 * Looks at the path with lstat, which does not follow a final link; when lstat fails, the path
 * passes as no link.
 */
#include "util/link_refusal.hpp"

#include <sys/stat.h>

#include "util/message.hpp"

namespace ostrel {

Error LinkRefused(const std::string& path) {
    return Error(Sprintf("%s is a symbolic link: refusing to write through it", path));
}

Status RefuseSymbolicLink(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return fail(LinkRefused(path));
    return {};
}

}  // namespace ostrel
