/*
 * Expands glob patterns into relative file paths by walking the tree one pattern segment at a
 * time. MatchFiles checks and splits a pattern, then Walker recurses with an index into the
 * segments and the path reached so far. Matches from all patterns land in one shared set, which
 * removes duplicates and sorts the result.
 */
#include "result_cache/file_globs.hpp"

#include <fnmatch.h>
#include <sys/stat.h>

#include <set>

#include "util/file_system.hpp"
#include "util/message.hpp"

namespace ostrel::result_cache {
namespace {

// Empty segments vanish, so "a//b/" gives "a" and "b". Callers must therefore test for a leading
// slash on the pattern itself, as MatchFiles does.
std::vector<std::string> segmentsOf(const std::string& pattern) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= pattern.size()) {
        size_t slash = pattern.find('/', start);
        if (slash == std::string::npos) slash = pattern.size();
        if (slash > start) parts.push_back(pattern.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

bool hasWildcard(const std::string& segment) { return segment.find_first_of("*?[") != std::string::npos; }

class Walker {
public:
    // Holds `found` by reference, so the set must outlive the walker.
    Walker(std::string root, std::set<std::string>& found) : root_(std::move(root)), found_(found) {}

    // `rel` is the directory reached so far ("" for the root).
    void Walk(const std::vector<std::string>& parts, size_t at, const std::string& rel) {
        if (at == parts.size()) {
            // A path can get here without having been checked, since literal segments are joined
            // without a look at the disk. A pattern of just "." arrives with an empty path and
            // matches nothing.
            if (isRegular(rel)) found_.insert(rel);
            return;
        }
        const std::string& part = parts[at];
        if (part == "**") {
            Walk(parts, at + 1, rel);
            // A last "**" names every file below, not only those in subdirectories.
            if (at + 1 == parts.size())
                for (const auto& name : entries(rel, false)) Walk(parts, at + 1, join(rel, name));
            // Keeps `at` on the "**" while going one directory down, which is how the same pattern
            // also finds src/a/x.c and src/a/b/x.c.
            for (const auto& dir : entries(rel, true)) Walk(parts, at, join(rel, dir));
            return;
        }
        if (!hasWildcard(part)) {
            Walk(parts, at + 1, join(rel, part));
            return;
        }
        // Before the last segment just directories can lead further; at the last one names of any
        // kind pass, and isRegular sorts them out.
        const bool last = at + 1 == parts.size();
        for (const auto& name : entries(rel, !last)) {
            // FNM_PERIOD makes a leading dot need a literal one: "*" skips ".env" while ".e*"
            // finds it.
            if (::fnmatch(part.c_str(), name.c_str(), FNM_PERIOD) == 0) Walk(parts, at + 1, join(rel, name));
        }
    }

private:
    static std::string join(const std::string& rel, const std::string& name) {
        return rel.empty() ? name : rel + "/" + name;
    }
    std::string full(const std::string& rel) const { return rel.empty() ? root_ : JoinPath(root_, rel); }
    bool isRegular(const std::string& rel) const {
        struct stat st {};
        return !rel.empty() && ::stat(full(rel).c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }
    // Names in `rel`; only directories when `dirsOnly` (links to directories are
    // not descended, so a loop of links cannot recurse).
    std::vector<std::string> entries(const std::string& rel, bool dirsOnly) const {
        std::vector<std::string> names;
        auto listed = ListDir(full(rel));
        // A literal segment may have led to a path that does not exist, so a failed listing counts
        // as no names rather than an error.
        if (!listed) return names;
        for (const auto& e : *listed) {
            if (dirsOnly && !e.isDir) continue;
            if (dirsOnly) {
                struct stat st {};
                if (::lstat(JoinPath(full(rel), e.name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
            }
            names.push_back(e.name);
        }
        return names;
    }

    std::string root_;
    std::set<std::string>& found_;
};

}  // namespace

Result<std::vector<std::string>> MatchFiles(const std::vector<std::string>& patterns, const std::string& root) {
    std::set<std::string> found;
    Walker walker(root, found);
    for (const auto& pattern : patterns) {
        auto parts = segmentsOf(pattern);
        bool climbs = false;
        // Whole segments are compared, so a name such as "a..b" remains allowed.
        for (const auto& p : parts) climbs = climbs || p == "..";
        if (pattern.empty() || pattern.front() == '/' || climbs) {
            return fail(Sprintf("cache glob %q must be a relative path below the working directory", pattern));
        }
        // Without this, "./a.c" and "a.c" would yield two different paths for one file.
        std::erase(parts, std::string("."));
        walker.Walk(parts, 0, "");
    }
    return std::vector<std::string>(found.begin(), found.end());
}

}  // namespace ostrel::result_cache
