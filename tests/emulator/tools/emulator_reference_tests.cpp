// The emulator's reference (emulator/README.md) against the code: a heading for each command
// the parser knows, as its usage, in the parser's order; and the launcher's options as its
// help text gives them.
#include "launcher_options.h"
#include "scenario/commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> lines_of(const char* path) {
    std::ifstream in(path);
    EXPECT_TRUE(in) << path;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The "### " headings of the section headed `section`.
std::vector<std::string> headings_in(const std::vector<std::string>& lines,
                                     const std::string& section) {
    std::vector<std::string> found;
    bool inside = false;
    for (const std::string& line : lines) {
        if (line.rfind("## ", 0) == 0) {
            inside = line == "## " + section;
        } else if (inside && line.rfind("### ", 0) == 0) {
            found.push_back(line.substr(4));
        }
    }
    return found;
}

TEST(EmulatorReference, HeadsEachCommandOfTheParserWithItsUsage) {
    const std::vector<std::string> reference = lines_of(PADEMU_REFERENCE);
    EXPECT_EQ(headings_in(reference, "Commands"), pademu::command_usages());
}

TEST(EmulatorReference, GivesTheLaunchersOptionsAsItsHelpDoes) {
    const std::vector<std::string> reference = lines_of(PADEMU_REFERENCE);
    std::vector<std::string> options;
    const std::string help = pademu::launcher_help();
    for (size_t start = 0, end; (end = help.find('\n', start)) != std::string::npos;
         start = end + 1) {
        const size_t first = help.find_first_not_of(' ', start);
        if (first > start && first < end && help[first] == '-') {
            // As indented in the reference.
            options.push_back("    " + help.substr(start, end - start));
        }
    }
    ASSERT_FALSE(options.empty());
    for (const std::string& option : options) {
        EXPECT_NE(std::find(reference.begin(), reference.end(), option), reference.end())
            << "not in the reference: " << option;
    }
}

} // namespace
