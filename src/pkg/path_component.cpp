/*
 * Checks that a name can serve as one directory or file name in the cache.
 */
#include "pkg/path_component.hpp"

#include "util/message.hpp"

namespace ostrel::pkg {

Status CheckPathComponent(std::string_view what, std::string_view name) {
    bool bad = name.empty() || name == "." || name == ".." ||
               name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos;
    if (bad) return fail(Sprintf("invalid %s %q: must be a single path component", what, name));
    return {};
}

Status CheckVisiblePathComponent(std::string_view what, std::string_view name) {
    if (name.starts_with('.'))
        return fail(
            Sprintf("invalid %s %q: must be a single path component that does not begin with \".\"", what, name));
    return CheckPathComponent(what, name);
}

}  // namespace ostrel::pkg
