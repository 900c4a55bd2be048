/*
 * Builds the text printed for help and version requests. The help is put together from fixed
 * strings, with HelpRow aligning the OPTIONS table so that descriptions and their continuation
 * lines start in the same column. The rows are written by hand and not derived from the option
 * table, so a new or changed option needs its row edited here too.
 */
#include "cli/help_text.hpp"

namespace ostrel::cli {

namespace {

// Counts the leading blank of a row. The ": " that follows takes two more columns, so descriptions
// start after 36 characters, the length of kContinuationIndent; the two constants have to change
// together.
constexpr std::size_t kSyntaxWidth = 34;
constexpr std::string_view kContinuationIndent = "                                    ";  // 36 blanks

// Adjacent string literals are joined by the compiler, so the heading is one string; the rows then
// appear in the order of the calls.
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
    text += HelpRow("-h | --help | help", "Print this help message and exit.");
    text += HelpRow("-v | --version | version", "Print version information and exit.");
    text += HelpRow("--install <workflow[@version]>", "install data and adapters for running a given workflow.");
    // The widest syntax in the table: 32 characters and the leading blank make 33, which leaves
    // one blank of padding. An option more than one character longer would push its description
    // out of the column.
    text += HelpRow("--uninstall <workflow[@version]>",
                    "uninstall all versions or user provided version of workflow from local registry, version can be",
                    "any version or label latest/staging.");
    text += HelpRow("--purge",
                    "Remove all older versions of workflows and tools(ostrel-cli, tessary) except latest version.");
    text += HelpRow("--register [<url>]", "Refresh registries. If a url is provided, download that registry.");
    text += HelpRow("--list [<name>]",
                    "shows a list of tools and workflows, or the versions for a given tool or workflow.");
    text += HelpRow("--update", "update registries and installed workflows to latest versions.");
    text += HelpRow("--use <tool>[@<version>]", "Upgrade/downgrade ostrel-cli or tessary to a specific version. To",
                    "upgrade both tools to latest, do \"--use all@latest\".");
    text += HelpRow("--schema", "Print the resources schema and exit.");
    text += HelpRow("--plan", "Print the stages, adapters, their order and where each input comes from, and exit",
                    "without running anything (one JSON object with --json-log).");
    text += HelpRow("--home <home_dir>", "Sets the directory where Ostrel CLI writes logs",
                    "and adapter output (default is .ostrel)");
    text += HelpRow("--input <file>", "Load resources, schemas, types and adapters from a json file.");
    text += HelpRow("--stage <workflow[@version]>", "Execute the adapters of specified stage.");
    text += HelpRow("--out <outFile>", "File to save the final state resources to.");
    text += HelpRow("--include-sensitive-information", "Include sensitive information in state file created by --out.");
    text += HelpRow("--json-log", "To print structured json logs on the console.");
    text += HelpRow("--json-log-file", "To make log file to be structured json.");
    text += HelpRow("--verbose", "Print verbose logs.",
                    "The logs are this verbose with or without it; --debug adds debug lines.");
    text += HelpRow("--diagnostics", "Enables diagnostics mode.");
    text += HelpRow("--cache-mode <mode>", "How adapters that declare \"cache\" use the result cache: read-write",
                    "(default), read (for untrusted builds: nothing is written) or off.");
    // The default size here is plain text and does not follow the cache settings, so a changed
    // default has to be changed here as well.
    text += HelpRow("--cache-max-size <size>", "Size cap of the local result cache, trimmed after each run and on",
                    "--purge (default 2G).");
    // The variable named in this row is one that EnvironmentAssignments leaves out, so it is not
    // set as a resource.
    text += HelpRow("--remote-cache <url>", "HTTP or HTTPS cache server the result cache shares with other machines",
                    "(also OSTREL_REMOTE_CACHE).");
    text += HelpRow("--timeout <duration>", "Time limit of every adapter program without a timeout of its own,",
                    "as in 90s, 15m or 1h30m (default OSTREL_TIMEOUT, else none).");
    text += HelpRow("--jobs <n>", "Run at most n adapter programs at once (default OSTREL_JOBS, else no cap).");
    text += HelpRow("--strict", "Treat every warning about the workflow files as an error (exit 9).");
    // Describes the two routes of assignments.cpp. The variable in the example is read there as
    // "EXAMPLE.RESOURCE" and matched to its declaration, which is why "_" can stand for "." in the
    // name.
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

// Takes at most one continuation line and does no wrapping, so the caller splits a long
// description itself. For "--jobs <n>" the row starts with 11 characters, gets 23 blanks up to 34,
// then ": " and the description.
std::string HelpRow(std::string_view syntax, std::string_view description, std::string_view continuation) {
    std::string row = " ";
    row += syntax;
    // The sizes are unsigned, so without this test a syntax that is too long would wrap the
    // subtraction round to a huge count. Such a row goes without padding instead.
    if (row.size() < kSyntaxWidth) row.append(kSyntaxWidth - row.size(), ' ');
    row += ": ";
    row += description;
    row += '\n';
    // Without this test, a row with a single line of description would be followed by a line of
    // blanks.
    if (!continuation.empty()) {
        row += kContinuationIndent;
        row += continuation;
        row += '\n';
    }
    return row;
}

const std::string& HelpText() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid and later calls cost nothing. Initialisation of a local static is thread-safe.
    static const std::string text = buildHelpText();
    return text;
}

std::string VersionText(std::string_view version) {
    std::string out(version);
    out += '\n';
    // An exact comparison: "0.0.0" gets the notice, "0.0.0-rc1" does not.
    if (version == "0.0.0") out += "*** This is a developer version of Ostrel CLI ***\n";
    return out;
}

}  // namespace ostrel::cli
