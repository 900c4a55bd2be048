#include "cli/processor_table.hpp"

#include <cstdio>
#include <map>
#include <string>

#include "cli/help_text.hpp"
#include "cli/package_processors.hpp"

namespace ostrel::cli {

namespace {

void print(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// Built on first use and kept until the program ends, so the pointers and string views handed out
// stay valid. The transparent comparison allows lookup by string_view without making a string.
const std::map<std::string, Processor, std::less<>>& processors() {
    // clang-format off
    static const std::map<std::string, Processor, std::less<>> table = {
        {"-h", HelpProcessor},          {"--help", HelpProcessor},       {"help", HelpProcessor},
        {"-v", VersionProcessor},       {"--version", VersionProcessor}, {"version", VersionProcessor},
        {"--uninstall", UninstallProcessor}, {"--list", ListProcessor}, {"--register", RegistryProcessor},
    };
    // clang-format on
    return table;
}

}  // namespace

const Processor* FindProcessor(std::string_view word) {
    const auto& table = processors();
    auto it = table.find(word);
    return it == table.end() ? nullptr : &it->second;
}

bool PrintsOnly(std::string_view word) {
    const Processor* processor = FindProcessor(word);
    if (processor == nullptr) return false;
    const auto* target = processor->target<Exit (*)(Ostrel&, const Words&)>();
    return target != nullptr && (*target == HelpProcessor || *target == VersionProcessor);
}

std::vector<std::string_view> ProcessorWords() {
    std::vector<std::string_view> words;
    // The map's key order gives the byte order that callers are promised.
    for (const auto& entry : processors()) words.push_back(entry.first);
    return words;
}

Exit HelpProcessor(Ostrel&, const Words&) {
    print(HelpText());
    return Exit::Success;
}

Exit VersionProcessor(Ostrel&, const Words&) {
    print(VersionText(OSTREL_VERSION));
    return Exit::Success;
}

}  // namespace ostrel::cli
