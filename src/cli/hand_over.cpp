#include "cli/hand_over.hpp"

#include <cstdio>

#include "log/logger.hpp"
#include "util/process.hpp"

namespace ostrel::cli {

Words HandOverArguments(const Words& processArguments) {
    Words kept;
    for (std::size_t i = 0; i < processArguments.size(); ++i) {
        if (processArguments[i] == "--use") {
            ++i;  // and the word that names the tool
            continue;
        }
        kept.push_back(processArguments[i]);
    }
    return kept;
}

ExitCode InvokeNewOstrel(const Words& processArguments, const std::string& path) {
    const Words kept = HandOverArguments(processArguments);
    if (kept.size() < 2) return std::nullopt;
    // What this process has written so far must come before the new program's output.
    log::Flush();
    std::fflush(stdout);
    LaunchRequest child;
    child.program = path;
    child.args.assign(kept.begin() + 1, kept.end());
    auto status = RunProcess(child);
    if (!status) log::Fatal("error invoking new version of ostrel-cli: %v", status.error());
    return status->code;
}

}  // namespace ostrel::cli
