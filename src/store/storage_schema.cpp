#include "store/storage_schema.hpp"

#include <filesystem>

#include "store/adapters.hpp"

namespace ostrel {

namespace {

Schema described(std::string type, std::string description) {
    Schema s;
    s.Type = std::move(type);
    s.Description = std::move(description);
    return s;
}

// Joins as one more path element and cleans the result lexically.
std::string join_path(const std::string& dir, const std::string& name) {
    const std::string raw = dir.empty() ? name : dir + "/" + name;
    std::string joined = std::filesystem::path(raw).lexically_normal().string();
    while (joined.size() > 1 && joined.back() == '/') joined.pop_back();
    return joined;
}

}  // namespace

const SchemaMap& InternalSchemas() {
    static const SchemaMap schemas = {
        {"ostrel.config.*.errors", described("[]string", "Tool Configuration Errors")},
        {"ostrel.break",
         described("bool", "Resource that will be used to break the build(non-zero exit code from Ostrel CLI)")},
        {"ostrel.log.debug", described("bool", "Set the logging level to DEBUG.")},
        {"ostrel.log.newLog", described("bool", "Set the logs to use new logger")},
        {"ostrel.log.jsonLog", described("bool", "Set the logs to json structure log.")},
        {"ostrel.diagnostics", described("bool", "Set diagnostics mode")},
    };
    return schemas;
}

const SchemaMap& SpecialValueSchemas() {
    static const SchemaMap schemas = {
        {"ostrel.os.type", described("string", "The operating system type of the machine running Ostrel.")},
        {"ostrel.os.arch", described("string", "The operating system architecture of the machine running Ostrel.")},
        {"ostrel.home", described("string", "The directory Ostrel stores logs and adapter output.")},
        {"adapter.home",
         described("string", "A read-only resource. Provides the directory for each adapter to place its output.")},
        {"cache.dir",
         described("string", "The directory Ostrel uses to store/use registries, workflows, adapters, and tools")},
    };
    return schemas;
}

std::string SpecialValue(const SpecialValueSource& state, const Adapter& adapter, std::string_view ns) {
    if (ns == "cache.dir") return state.CacheDir();
    if (ns == "ostrel.home") return state.Home();
    if (ns == "adapter.home") return join_path(state.Home(), adapter.GetName());
    if (ns == "ostrel.os.arch") return state.OSArch();
    if (ns == "ostrel.os.type") return state.OSType();
    return {};
}

}  // namespace ostrel
