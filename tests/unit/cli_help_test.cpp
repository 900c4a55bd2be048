/*
 * Compares the command line's help and version texts with exact strings, down to spaces and
 * newlines; the full help comes from a fixture file.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cli/help_text.hpp"

namespace ostrel::cli {
namespace {

std::string readFixture(const std::string& name) {
    std::ifstream in(std::string(OSTREL_FIXTURES_DIR) + "/cli/" + name, std::ios::binary);
    std::stringstream buf;
    buf << in.rdbuf();
    return buf.str();
}

TEST(HelpText, MatchesTheReferenceByteForByte) {
    const std::string want = readFixture("help.txt");
    // A fixture that cannot be opened reads as empty, so this stops the test before a pointless
    // comparison.
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(HelpText(), want);
}

TEST(HelpText, RowsPadTheSyntaxToTheDescriptionColumn) {
    // One space, 3 characters and 30 of padding put the colon after 34; with ": " the description
    // starts at 36, the indent of further lines.
    EXPECT_EQ(HelpRow("--x", "d"), " --x" + std::string(30, ' ') + ": d\n");
    EXPECT_EQ(HelpRow("--x", "d", "more"), " --x" + std::string(30, ' ') + ": d\n" + std::string(36, ' ') + "more\n");
    // A syntax as wide as the column gets no padding at all.
    const std::string wide(33, 'w');
    EXPECT_EQ(HelpRow(wide, "d"), " " + wide + ": d\n");
}

TEST(VersionText, DeveloperBuildsSayWhatTheyAre) {
    EXPECT_EQ(VersionText("3.0.18"), "3.0.18\n");
    EXPECT_EQ(VersionText("0.0.0"), "0.0.0\n*** This is a developer version of Ostrel CLI ***\n");
}

}  // namespace
}  // namespace ostrel::cli
