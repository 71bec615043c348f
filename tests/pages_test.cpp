// The pages a user reads first: --help, the README and the manual page say
// the same, and the manual page is well formed.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host/options.hpp"
#include "scratch_files.hpp"

namespace jibester {
namespace {

namespace fs = std::filesystem;

// Dropping the last two components of the data folder's path gives the root of the sources:
// /a/tests/data becomes /a. README.md and data/jibester.6 are looked up below it.
const fs::path kSource = fs::path(JIBESTER_TEST_DATA).parent_path().parent_path();

// A newline at the very end adds no empty last line, and empty text gives no lines. Blank lines in
// between are kept, which the parsers below need to see where a block stops.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The inner pass leaves at most one space at either end, so the outer pattern need match just one.
// Texts that differ merely in wrapping or indentation come out equal: "  a\n   b " becomes "a b".
std::string squeezed(const std::string& text) {
    return std::regex_replace(std::regex_replace(text, std::regex("\\s+"), " "),
                              std::regex("^ | $"), "");
}

// Each status with what it means, in the order given.
using Statuses = std::vector<std::pair<std::string, std::string>>;

// The --help's "Exit status:" block: a status, then its text, which goes on
// in deeper-indented lines.
Statuses statuses_in_help(const std::string& help) {
    Statuses statuses;
    bool in_block = false;
    for (const std::string& line : lines_of(help)) {
        if (line == "Exit status:") {
            in_block = true;
        } else if (in_block && line.starts_with("  ") && line[2] != ' ') {
            // For "  128+N  text" the search from column 2 stops at 7, so the status is the 5
            // characters "128+N". The text keeps its leading blanks until the final squeeze.
            const std::size_t end = line.find(' ', 2);
            statuses.emplace_back(line.substr(2, end - 2), line.substr(end));
        } else if (in_block && line.starts_with("   ") && !statuses.empty()) {
            statuses.back().second += " " + line;
        } else {
            // A blank or unindented line closes the block, so indented lists further down are not
            // taken for statuses.
            in_block = false;
        }
    }
    for (auto& [status, text] : statuses) text = squeezed(text);
    return statuses;
}

// The README's "## Exit status" list: "- `STATUS` text", text going on in
// indented lines.
Statuses statuses_in_readme(const std::string& readme) {
    Statuses statuses;
    bool in_section = false;
    const std::regex item("^- `([^`]+)` (.*)$");
    for (const std::string& line : lines_of(readme)) {
        std::smatch match;
        if (line.starts_with("## ")) {
            // Another heading of the same level ends the section; the comparison is exact, so a
            // longer title does not open it.
            in_section = line == "## Exit status";
        } else if (in_section && std::regex_match(line, match, item)) {
            statuses.emplace_back(match[1], match[2]);
        } else if (in_section && line.starts_with("  ") && !statuses.empty()) {
            statuses.back().second += " " + line;
        } else if (in_section && !statuses.empty()) {
            // Prose and blank lines before the first item are passed over. After an item, the
            // first line that is neither an item nor indented ends the list, which keeps later
            // paragraphs out of the last text.
            in_section = false;
        }
    }
    for (auto& [status, text] : statuses) text = squeezed(text);
    return statuses;
}

// The manual's EXIT STATUS section: ".TP", ".B STATUS", then its text.
Statuses statuses_in_manual(const std::string& manual) {
    Statuses statuses;
    bool in_section = false, tag_next = false;
    for (const std::string& line : lines_of(manual)) {
        if (line.starts_with(".SH")) {
            in_section = line == ".SH EXIT STATUS";
        } else if (!in_section) {
            continue;
        } else if (line == ".TP") {
            // The flag ties a status to the .TP before it, so bold text elsewhere in the section
            // does not start a new entry.
            tag_next = true;
        } else if (tag_next && line.starts_with(".B ")) {
            statuses.emplace_back(line.substr(3), "");
            tag_next = false;
        } else if (!statuses.empty() && !line.starts_with(".")) {
            // Lines with a leading dot are formatting requests and stay out of the text. Escapes
            // within a line are not undone, so the manual's wording has to match the help's
            // without them.
            statuses.back().second += " " + line;
        }
    }
    for (auto& [status, text] : statuses) text = squeezed(text);
    return statuses;
}

TEST(Pages, TheExitStatusesAreOneListInTheHelpTheReadmeAndTheManual) {
    const Statuses help = statuses_in_help(usage_text());
    const std::vector<std::string> numbers = {"0", "1", "2", "128+N", "255"};
    // This has to stop the test on a mismatch, because the checks below index into the list.
    ASSERT_EQ(help.size(), numbers.size()) << usage_text();
    for (std::size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(help[i].first, numbers[i]);
    // Lost output and a terminal that hangs up are among them.
    EXPECT_NE(help[1].second.find("output was lost"), std::string::npos);
    EXPECT_NE(help[3].second.find("hangs up"), std::string::npos);
    // The help, checked above, is the reference: order, statuses and squeezed wording must all
    // agree with it.
    EXPECT_EQ(statuses_in_readme(testing::read_all(kSource / "README.md")), help);
    EXPECT_EQ(statuses_in_manual(testing::read_all(kSource / "data/jibester.6")), help);
}

TEST(Pages, NoHelpLineIsWiderThan79Columns) {
    // The size is in bytes, so a character encoded in several bytes counts as more than one
    // column.
    for (const std::string& line : lines_of(usage_text())) {
        EXPECT_LE(line.size(), 79u) << line;
    }
}

TEST(Pages, TheManualPassesMandocsLintAndHasEverySection) {
    const fs::path manual = kSource / "data/jibester.6";
    FILE* lint = ::popen(("mandoc -T lint -W all '" + manual.string() + "' 2>&1").c_str(), "r");
    ASSERT_TRUE(lint);
    std::string found;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, lint)) found += buffer;
    const int status = ::pclose(lint);
    // The shell exits with 127 when it cannot find the command. This comes before the checks on
    // the output, which would then hold the shell's own message; the skip leaves out the section
    // checks too.
    if (WEXITSTATUS(status) == 127) GTEST_SKIP() << "no mandoc";
    EXPECT_EQ(found, "");
    EXPECT_EQ(WEXITSTATUS(status), 0);

    const std::string text = testing::read_all(manual);
    for (const char* section :
         {".SH NAME", ".SH SYNOPSIS", ".SH DESCRIPTION", ".SH OPTIONS", ".SH KEYS",
          ".SH EXIT STATUS", ".SH ENVIRONMENT", ".SH FILES", ".SH EXAMPLES", ".SH SEE ALSO"}) {
        // The newlines on both sides demand the heading as a whole line, so a longer heading that
        // begins alike does not pass.
        EXPECT_NE(text.find(std::string("\n") + section + "\n"), std::string::npos) << section;
    }
    for (const char* named : {"DISPLAY", "WAYLAND_DISPLAY", "TERM", "LANG", "SDL_AUDIODRIVER",
                              "SDL_VIDEODRIVER", "XDG_PICTURES_DIR", "screenshot\\-", "Ctrl-Space",
                              "Ctrl-Z", "Alt with digits", "Alt+Enter", "Ctrl+F5", "Ctrl+F8"}) {
        EXPECT_NE(text.find(named), std::string::npos) << named;
    }
}

}  // namespace
}  // namespace jibester
