// Registry files from servers: variables and interpolation, then the root
// registry and sub-registry records.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "pkg/registry_reader.hpp"
#include "pkg/registry_types.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built once and shared by all runs. One value itself holds a ${os} reference and one is
    // empty, so substitution meets both cases.
    static const std::map<std::string, std::string> vars{
        {"os", "linux"}, {"base", "https://127.0.0.1:1/r"}, {"_v1", "${os}"}, {"empty", ""}};
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    (void)ostrel::pkg::InterpolateVariables(bytes, vars);
    // Each record type gets its own fresh object, so nothing read from one input reaches the next.
    ostrel::pkg::OstrelRegistry root;
    (void)ostrel::pkg::ReadRegistry(bytes, root);
    ostrel::pkg::SubRegistry sub;
    (void)ostrel::pkg::ReadRegistry(bytes, sub);
    (void)ostrel::pkg::ParseOstrelRegistry(bytes);
    // Results are discarded: malformed input is expected, and only a crash or a sanitizer report
    // counts as a finding.
    return 0;
}
