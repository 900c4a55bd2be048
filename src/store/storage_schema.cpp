/*
 * Supplies two fixed tables of built-in declarations and works out the values for the names in the
 * second one. The table and the values are tied only by spelling: SpecialValue compares against
 * the same literals that SpecialValueSchemas uses as keys, so a name added to one needs its
 * counterpart in the other. Values are not kept here; a call asks the given state again.
 */
#include "store/storage_schema.hpp"

#include <filesystem>

#include "store/adapters.hpp"

namespace ostrel {

namespace {

// Joins as one more path element and cleans the result lexically.
std::string joinPath(const std::string& dir, const std::string& name) {
    // With an empty `dir` a slash in front would turn the relative name into an absolute path.
    const std::string raw = dir.empty() ? name : dir + "/" + name;
    // Works on the text alone, so links on disk are not followed: "/a/./b/" and "c" give "/a/b/c".
    // A trailing slash survives normalising, hence the loop below, which stops at one character to
    // keep the root "/".
    std::string joined = std::filesystem::path(raw).lexically_normal().string();
    while (joined.size() > 1 && joined.back() == '/') joined.pop_back();
    return joined;
}

}  // namespace

const SchemaMap& InternalSchemas() {
    static const SchemaMap schemas = {
        {"ostrel.config.*.errors", Schema{.Description = "Tool Configuration Errors", .Type = "[]string"}},
        {"ostrel.break",
         Schema{.Description = "Resource that will be used to break the build(non-zero exit code from Ostrel CLI)",
                .Type = "bool"}},
        {"ostrel.log.debug", Schema{.Description = "Set the logging level to DEBUG.", .Type = "bool"}},
        {"ostrel.log.newLog", Schema{.Description = "Set the logs to use new logger", .Type = "bool"}},
        {"ostrel.log.jsonLog", Schema{.Description = "Set the logs to json structure log.", .Type = "bool"}},
        {"ostrel.diagnostics", Schema{.Description = "Set diagnostics mode", .Type = "bool"}},
    };
    return schemas;
}

const SchemaMap& SpecialValueSchemas() {
    static const SchemaMap schemas = {
        {"ostrel.os.type",
         Schema{.Description = "The operating system type of the machine running Ostrel.", .Type = "string"}},
        {"ostrel.os.arch",
         Schema{.Description = "The operating system architecture of the machine running Ostrel.", .Type = "string"}},
        {"ostrel.home",
         Schema{.Description = "The directory Ostrel stores logs and adapter output.", .Type = "string"}},
        {"adapter.home",
         Schema{.Description = "A read-only resource. Provides the directory for each adapter to place its output.",
                .Type = "string"}},
        {"cache.dir",
         Schema{.Description = "The directory Ostrel uses to store/use registries, workflows, adapters, and tools",
                .Type = "string"}},
    };
    return schemas;
}

// Matches `ns` exactly, without cleaning it first. Only "adapter.home" depends on the adapter:
// home "/h" and adapter "x" give "/h/x".
std::string SpecialValue(const SpecialValueSource& state, const Adapter& adapter, std::string_view ns) {
    if (ns == "cache.dir") return state.CacheDir();
    if (ns == "ostrel.home") return state.Home();
    if (ns == "adapter.home") return joinPath(state.Home(), adapter.GetName());
    if (ns == "ostrel.os.arch") return state.OSArch();
    if (ns == "ostrel.os.type") return state.OSType();
    return {};
}

}  // namespace ostrel
