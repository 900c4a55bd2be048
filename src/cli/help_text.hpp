// The help text and version output of the command line.
#pragma once

#include <string>
#include <string_view>

namespace ostrel::cli {

// One row of the OPTIONS table: syntax padded to the description column,
// continuation lines indented under it.
std::string HelpRow(std::string_view syntax, std::string_view description, std::string_view continuation = {});

// The full help text, starting with a line feed and ending with a tab line.
const std::string& HelpText();

// The version output: the version and, for a developer build, a notice line.
std::string VersionText(std::string_view version);

}  // namespace ostrel::cli
