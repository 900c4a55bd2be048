// Build-time tool: prints every word the command line accepts, so that the shell
// completions are made from the tables the program itself uses.
#include <cstdio>
#include <string>

#include "cli/option_table.hpp"
#include "cli/processor_table.hpp"

int main() {
    // One line per word: its kind, the word and, for an option, how many words follow it.
    for (const auto& [word, size] : ostrel::cli::OptionTable().Words()) {
        std::printf("option\t%s\t%d\n", word.c_str(), size);
    }
    for (std::string_view word : ostrel::cli::ProcessorWords()) {
        std::printf("processor\t%.*s\n", static_cast<int>(word.size()), word.data());
    }
    return 0;
}
