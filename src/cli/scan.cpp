#include "cli/scan.hpp"

#include "cli/ostrel.hpp"
#include "cli/package_options.hpp"
#include "cli/processor_table.hpp"
#include "log/logger.hpp"

namespace ostrel::cli {

namespace {

// "--input=wf.json" for "--input wf.json".
void hintOptionWithValue(const Ostrel& run, const std::string& word) {
    const auto eq = word.find('=');
    if (!word.starts_with("--") || eq == std::string::npos) return;
    const std::string name = word.substr(0, eq);
    const CLIOption* option = run.options.find(name);
    // Only names that take a value get the hint. "--input=a=b" is cut at the first equals sign and
    // suggests "--input a=b".
    if (!(option && option->Size() == 1) && !FindProcessor(name)) return;
    log::Info("Hint: an option takes its value as the next word: write \"%s %s\"", name, word.substr(eq + 1));
}

}  // namespace

ScanResult ScanArguments(Ostrel& run, const Words& words) {
    ScanResult result;
    bool labelInitialised = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (const Processor* processor = FindProcessor(word)) {
            if (!PrintsOnly(word) && run.armInterrupts) run.armInterrupts();
            result.stop = (*processor)(run, Words(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end()));
            return result;
        }
        if (!labelInitialised) {
            InitializeDefaultLabel();
            labelInitialised = true;
        }
        if (CLIOption* option = run.options.find(word)) {
            const auto size = static_cast<std::size_t>(option->Size());
            if (words.size() - i - 1 < size) {
                log::Error("The %s option takes %d arguments. Please run the --help option for usage information", word,
                           option->Size());
                result.stop = Exit::BadInput;
                return result;
            }
            const auto first = words.begin() + static_cast<std::ptrdiff_t>(i) + 1;
            run.Enqueue(option->Priority(), Words(first, first + static_cast<std::ptrdiff_t>(size)),
                        [option](Ostrel& r, const Words& args) { return option->Handle(r, args); });
            result.options.push_back(word);
            i += size;
            continue;
        }
        if (word.empty() || word.front() == '-' || word.find('=') == std::string::npos) {
            log::Error("unknown option: %s", word);
            hintOptionWithValue(run, word);
            result.stop = Exit::BadInput;
            return result;
        }
        result.assignments.push_back(word);
    }
    return result;
}

}  // namespace ostrel::cli
