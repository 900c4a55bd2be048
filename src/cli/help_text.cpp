#include "cli/help_text.hpp"

namespace ostrel::cli {

namespace {

constexpr std::size_t kSyntaxWidth = 34;
constexpr std::string_view kContinuationIndent = "                                    ";  // 36 blanks

std::string buildHelpText() {
    std::string text =
        "\n"
        "Ostrel CLI\n"
        "\n"
        "Usage:\n"
        "\n"
        "\tostrel-cli [OPTIONS] [RESOURCES]\n"
        "\n"
        "OPTIONS:\n";
    text += helpRow("-h | --help | help", "Print this help message and exit.");
    text += helpRow("-v | --version | version", "Print version information and exit.");
    text += helpRow("--install <workflow[@version]>", "install data and adapters for running a given workflow.");
    text += helpRow("--uninstall <workflow[@version]>",
                    "uninstall all versions or user provided version of workflow from local registry, version can be",
                    "any version or label latest/staging.");
    text += helpRow("--purge",
                    "Remove all older versions of workflows and tools(ostrel-cli, tessary) except latest version.");
    text += helpRow("--register [<url>]", "Refresh registries. If a url is provided, download that registry.");
    text += helpRow("--list [<name>]",
                    "shows a list of tools and workflows, or the versions for a given tool or workflow.");
    text += helpRow("--update", "update registries and installed workflows to latest versions.");
    text += helpRow("--use <tool>[@<version>]",
                    "Upgrade/downgrade ostrel-cli or tessary to a specific version. To",
                    "upgrade both tools to latest, do \"--use all@latest\".");
    text += helpRow("--schema", "Print the resources schema and exit.");
    text += helpRow("--plan", "Print the stages, adapters, their order and where each input comes from, and exit",
                    "without running anything (one JSON object with --json-log).");
    text += helpRow("--home <home_dir>", "Sets the directory where Ostrel CLI writes logs",
                    "and adapter output (default is .ostrel)");
    text += helpRow("--input <file>", "Load resources, schemas, types and adapters from a json file.");
    text += helpRow("--stage <workflow[@version]>", "Execute the adapters of specified stage.");
    text += helpRow("--out <outFile>", "File to save the final state resources to.");
    text += helpRow("--include-sensitive-information", "Include sensitive information in state file created by --out.");
    text += helpRow("--json-log", "To print structured json logs on the console.");
    text += helpRow("--json-log-file", "To make log file to be structured json.");
    text += helpRow("--verbose", "Print verbose logs.",
                    "The logs are this verbose with or without it; --debug adds debug lines.");
    text += helpRow("--diagnostics", "Enables diagnostics mode.");
    text +=
        "\n"
        "RESOURCES:\n"
        " Individual resources may be initialized as command line options using\n"
        " the format KEY=VALUE, where KEY is the resource name and VALUE is the\n"
        " desired value to set.\n"
        "\n"
        "Example:\n"
        "\n"
        "\tostrel-cli example.resource=\"value\"\n"
        "\n"
        "This will set the example.resource resource to the value \"value\". A\n"
        "full list of resource names and descriptions can be produced using the\n"
        "--schema option.\n"
        "\n"
        "You can also set resources using environment variables by prefixing\n"
        "them with the string \"OSTREL_\". The Resource name may be separated with \"_\"\n"
        "characters, as some operating systems don't allow the \".\" character in\n"
        "their environment variable names. Resource Names are case-insensitive.\n"
        "For example, you can set the example.resource resource using the\n"
        "OSTREL_EXAMPLE_RESOURCE environment variable.\n"
        "\t\n";
    return text;
}

}  // namespace

std::string helpRow(std::string_view syntax, std::string_view description, std::string_view continuation) {
    std::string row = " ";
    row += syntax;
    if (row.size() < kSyntaxWidth) row.append(kSyntaxWidth - row.size(), ' ');
    row += ": ";
    row += description;
    row += '\n';
    if (!continuation.empty()) {
        row += kContinuationIndent;
        row += continuation;
        row += '\n';
    }
    return row;
}

const std::string& helpText() {
    static const std::string text = buildHelpText();
    return text;
}

std::string versionText(std::string_view version) {
    std::string out(version);
    out += '\n';
    if (version == "0.0.0") out += "*** This is a developer version of Ostrel CLI ***\n";
    return out;
}

}  // namespace ostrel::cli
