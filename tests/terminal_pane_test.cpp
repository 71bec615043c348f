// The terminal front end in a real terminal: tmux panes of known size, keys
// sent by tmux's names, the screen read back with its colours, and the
// terminal's modes compared before and after every way the program ends.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/cp437.hpp"
#include "host/terminal/terminal_screen.hpp"
#include "png_file.hpp"
#include "pty_program.hpp"
#include "pulse_server.hpp"
#include "tmux_pane.hpp"

namespace jibester {
namespace {

using testing::PaneCell;
using testing::TmuxPane;

const std::string kProbe = JIBESTER_TERMINAL_PROBE;
const std::string kProgram = JIBESTER_BINARY;

#define SKIP_WITHOUT_TMUX() \
    if (!testing::tmux_available()) GTEST_SKIP() << "tmux is not installed"

std::string utf8_of(std::uint8_t code) {
    std::string out;
    append_utf8(out, cp437_to_unicode(code));
    return out;
}

// stty -a without its first line, which holds the size.
std::string modes(const std::string& stty) {
    const std::size_t end = stty.find('\n');
    return end == std::string::npos ? std::string() : stty.substr(end + 1);
}

// The pane's modes after the program match those before, and it has left
// the alternate screen with the cursor shown.
void expect_terminal_restored(const TmuxPane& pane) {
    const std::string before = modes(pane.file("stty-before"));
    EXPECT_FALSE(before.empty());
    EXPECT_EQ(modes(pane.file("stty-after")), before);
    EXPECT_EQ(pane.format("#{alternate_on},#{cursor_flag}"), "0,1");
}

class TerminalColours : public ::testing::TestWithParam<std::string> {};

TEST_P(TerminalColours, AttributesGlyphsAndCursorShowAsTheCardShowsThem) {
    SKIP_WITHOUT_TMUX();
    const std::string term = GetParam();
    const bool bright = term != "screen" && term != "linux";  // 8 colours: bright is bold
    TmuxPane pane;
    ASSERT_TRUE(pane.start(kProbe + " colours", {80, 25, term}));
    ASSERT_TRUE(pane.wait_for_text("End"));
    const auto rows = pane.cells();
    ASSERT_GE(rows.size(), 20u);

    for (int bg = 0; bg < 8; ++bg) {
        for (int fg = 0; fg < 16; ++fg) {
            SCOPED_TRACE("fg " + std::to_string(fg) + " bg " + std::to_string(bg));
            const PaneCell& cell = rows[std::size_t(bg)].at(std::size_t(fg * 3));
            const int shown_fg = terminal_colour(std::uint8_t(fg));
            EXPECT_EQ(cell.bg, terminal_colour(std::uint8_t(bg)));
            if (fg == bg) {  // the same colour: nothing to see
                EXPECT_EQ(cell.ch, " ");
                continue;
            }
            EXPECT_EQ(cell.ch, "A");
            EXPECT_EQ(cell.fg, bright ? shown_fg : shown_fg & 7);
            EXPECT_EQ(cell.bold, !bright && fg >= 8);
            EXPECT_FALSE(cell.blink);
        }
    }
    for (int fg = 0; fg < 16; ++fg) {
        const PaneCell& cell = rows[8].at(std::size_t(fg * 3));
        if (fg == 1) continue;  // blue on blue
        EXPECT_EQ(cell.ch, "B") << fg;
        EXPECT_TRUE(cell.blink) << fg;
    }
    for (int code = 0; code < 256; ++code) {
        const PaneCell& cell = rows[std::size_t(10 + code / 64)].at(std::size_t(code % 64));
        EXPECT_EQ(cell.ch, code == 0 ? " " : utf8_of(std::uint8_t(code))) << code;
    }
    EXPECT_EQ(pane.cursor(), "13,19,1");

    pane.keys("x");
    EXPECT_EQ(pane.wait_for_exit(), 0);
    expect_terminal_restored(pane);
    // The final screen stays, colours and all, with the prompt below it.
    const auto after = pane.cells();
    EXPECT_EQ(after[0].at(3).ch, "A");
    EXPECT_EQ(after[0].at(3).fg, 4);
    EXPECT_EQ(after[10].at(1).ch, utf8_of(1));
    EXPECT_EQ(pane.lines().at(19), "         End");
    // Grey on black is painted as such, not left to the terminal's own colours.
    EXPECT_EQ(after[19].at(0).bg, 0);
    EXPECT_EQ(after[19].at(9).bg, 0);
    EXPECT_EQ(pane.cursor(), "0,20,1");
}

INSTANTIATE_TEST_SUITE_P(Terms, TerminalColours,
                         ::testing::Values("screen", "tmux-256color", "xterm-256color", "linux"));

class TerminalKeysInPane : public ::testing::TestWithParam<std::string> {};

TEST_P(TerminalKeysInPane, EditingKeysArriveAsTheirKeyWords) {
    SKIP_WITHOUT_TMUX();
    struct Key {
        const char* name;
        const char* word;
    };
    const Key keys[] = {
        {"Left", "4BE0"},   {"Right", "4DE0"},   {"Up", "48E0"},      {"Down", "50E0"},
        {"Home", "47E0"},   {"End", "4FE0"},     {"IC", "52E0"},      {"DC", "53E0"},
        {"PPage", "49E0"},  {"NPage", "51E0"},   {"C-Left", "73E0"},  {"C-Right", "74E0"},
        {"C-Home", "77E0"}, {"C-End", "75E0"},   {"C-PPage", "84E0"}, {"C-NPage", "76E0"},
        {"C-Up", "8DE0"},   {"M-Left", "9B00"},  {"S-Left", "4BE0"},  {"F1", "3B00"},
        {"F4", "3E00"},     {"F5", "3F00"},      {"F10", "4400"},     {"F11", "8500"},
        {"F12", "8600"},    {"S-F1", "5400"},    {"C-F2", "5F00"},    {"M-F3", "6A00"},
        {"S-F12", "8800"},  {"Escape", "011B"},  {"M-a", "1E00"},     {"C-a", "1E01"},
        {"C-c", "2E03"},    {"C-Space", "0000"}, {"BSpace", "0E08"},  {"Enter", "1C0D"},
        {"Tab", "0F09"},    {"BTab", "0F00"},    {"q", "1071"},
    };
    TmuxPane pane;
    const std::string log = (pane.dir() / "keys").string();
    ASSERT_TRUE(pane.start(kProbe + " keys " + log, {80, 25, GetParam()}));
    ASSERT_TRUE(pane.wait_for_text("Keys"));
    std::string expected;
    for (const Key& key : keys) {
        pane.keys(key.name);
        expected += std::string(key.word) + "\n";
        // One at a time: a lone Esc is only a key once nothing follows it.
        ASSERT_TRUE(pane.wait_for([&] { return pane.file("keys").size() >= expected.size(); }))
            << key.name;
        EXPECT_EQ(pane.file("keys").substr(expected.size() - 5), std::string(key.word) + "\n")
            << key.name;
    }
    // Text in UTF-8: what code page 437 cannot show is refused.
    pane.text("é€ü");
    expected += "0082\n0081\n";
    ASSERT_TRUE(pane.wait_for([&] { return pane.file("keys").size() >= expected.size(); }));
    EXPECT_EQ(pane.file("keys"), expected);
    pane.keys("M-x");
    EXPECT_EQ(pane.wait_for_exit(), 0);
    expect_terminal_restored(pane);
}

INSTANTIATE_TEST_SUITE_P(Terms, TerminalKeysInPane,
                         ::testing::Values("screen", "xterm-256color", "tmux-256color", "linux"));

// Ctrl-Z suspends; where nothing can (stops ignored, or no shell with job
// control to take the program on) it is refused or passes, and never typed.
TEST(TerminalPane, CtrlZIsNeverAKeyOfTheProgram) {
    SKIP_WITHOUT_TMUX();
    for (const bool ignored : {false, true}) {
        SCOPED_TRACE(ignored);
        TmuxPane pane;
        const std::string log = (pane.dir() / "keys").string();
        const std::string probe = kProbe + " keys " + log;
        ASSERT_TRUE(pane.start(
            ignored ? "sh -c " + testing::shell_quoted("trap '' TSTP; exec " + probe) : probe,
            {80, 25, "screen", "", true}));
        pane.record_bytes();
        pane.go();
        ASSERT_TRUE(pane.wait_for_text("Keys"));
        pane.keys("C-z");
        pane.keys("q");
        ASSERT_TRUE(pane.wait_for([&] { return !pane.file("keys").empty(); }));
        EXPECT_EQ(pane.file("keys"), "1071\n");
        if (ignored) {
            EXPECT_TRUE(
                pane.wait_for([&] { return pane.file("bytes").find('\a') != std::string::npos; }));
        }
        pane.keys("M-x");
        EXPECT_EQ(pane.wait_for_exit(), 0);
        expect_terminal_restored(pane);
    }
}

TEST(TerminalPane, EveryWayOutRestoresTheTerminal) {
    SKIP_WITHOUT_TMUX();
    constexpr int kAnyFailure = -1;
    struct Way {
        const char* name;
        std::string command;
        const char* shown;  // once this is on the screen, the program waits
        int signal;         // sent from outside, or 0 for a key
        int status;
        const char* left;  // on the screen afterwards
    };
    const Way ways[] = {
        {"normal end", kProbe + " cursor", "Cursor shapes", 0, 0, "Cursor shapes"},
        {"error with key pause", kProbe + " error", "Hit any key", 0, 0, "Illegal function call"},
        {"break", kProbe + " break", "Hit any key", 0, 0, "*Break*"},
        {"SIGTERM", kProbe + " echo", ">", SIGTERM, 128 + SIGTERM, ">"},
        {"SIGHUP", kProbe + " echo", ">", SIGHUP, 128 + SIGHUP, ">"},
        {"SIGINT", kProbe + " echo", ">", SIGINT, 128 + SIGINT, ">"},
        // a sanitizer's report ends with a status of its own
        {"a crash", kProbe + " crash", "About to crash", 0, kAnyFailure, "About to crash"},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        TmuxPane pane;
        ASSERT_TRUE(pane.start(way.command));
        ASSERT_TRUE(pane.wait_for_text(way.shown));
        if (way.signal) {
            pane.signal(way.signal);
        } else {
            // The cursor scene takes one key for each of its shapes.
            for (int i = 0; i < 5 && !pane.wait_for_exit(0.3); ++i) pane.keys("x");
        }
        const std::optional<int> status = pane.wait_for_exit();
        if (way.status == kAnyFailure) {
            EXPECT_TRUE(status == 128 + SIGSEGV || status == 1) << status.value_or(-1);
        } else {
            EXPECT_EQ(status, way.status);
        }
        expect_terminal_restored(pane);
        if (status != 1) {  // a sanitizer's report would fill the screen
            EXPECT_NE(pane.screen().find(way.left), std::string::npos) << pane.screen();
        }
    }
}

TEST(TerminalPane, TooSmallATerminalGetsANoticeAndAFullRedrawOnceLargeEnough) {
    SKIP_WITHOUT_TMUX();
    TmuxPane pane;
    ASSERT_TRUE(pane.start(kProbe + " echo"));
    ASSERT_TRUE(pane.wait_for_text(">"));
    pane.text("hello");
    ASSERT_TRUE(pane.wait_for_text("> hello"));
    pane.resize(60, 20);
    ASSERT_TRUE(pane.wait_for_text("at least 80x24"));
    EXPECT_NE(pane.screen().find("This one is 60x20"), std::string::npos);
    EXPECT_EQ(pane.screen().find("hello"), std::string::npos);
    pane.resize(79, 30);
    ASSERT_TRUE(pane.wait_for_text("This one is 79x30"));
    pane.resize(100, 30);
    ASSERT_TRUE(pane.wait_for_text("> hello"));
    EXPECT_EQ(pane.screen().find("80x24"), std::string::npos);
    EXPECT_EQ(pane.cursor(), "7,0,1");
    pane.keys("M-x");
    EXPECT_EQ(pane.wait_for_exit(), 0);
    expect_terminal_restored(pane);
}

TEST(TerminalPane, RedirectedOutputLeavesTheScreenOnTheTerminal) {
    SKIP_WITHOUT_TMUX();
    TmuxPane pane;
    const std::string out = (pane.dir() / "out").string();
    ASSERT_TRUE(pane.start(kProbe + " colours", {80, 25, "screen", ">" + out}));
    // The cells painted directly show; the printed text goes to the file.
    ASSERT_TRUE(pane.wait_for_text("@ABCDEFGHIJ"));
    EXPECT_EQ(pane.screen().find("Ab"), std::string::npos);
    pane.keys("x");
    EXPECT_EQ(pane.wait_for_exit(), 0);
    expect_terminal_restored(pane);
    EXPECT_EQ(pane.file("out").substr(0, 6), "AbAbAb");
}

TEST(TerminalPane, TitlePictureInSymbolsThenTextAgain) {
    SKIP_WITHOUT_TMUX();
    TmuxPane pane;
    ASSERT_TRUE(pane.start(kProbe + " title", {80, 30, "tmux-256color"}));
    ASSERT_TRUE(pane.wait_for_text("Morvane goes beyond...."));
    auto lines = pane.lines();
    ASSERT_EQ(lines.size(), 30u);
    EXPECT_EQ(lines[11].find("Morvane goes beyond...."), 29u);
    int dots = 0;
    for (const std::string& line : lines) {
        for (std::size_t i = 0; i + 2 < line.size(); ++i) {
            // braille U+2801-U+28FF: E2 A0-A3 xx
            if (std::uint8_t(line[i]) == 0xE2 && (std::uint8_t(line[i + 1]) & 0xFC) == 0xA0) ++dots;
        }
    }
    EXPECT_GE(dots, 21);
    EXPECT_EQ(pane.cursor().back(), '0');  // no cursor over a picture

    pane.keys("x");
    ASSERT_TRUE(pane.wait_for([&] {
        return pane.lines().size() == 30 && pane.lines()[14].find("Morvane") != std::string::npos;
    }));
    lines = pane.lines();
    for (int row : {0, 29}) EXPECT_GT(lines[std::size_t(row)].size(), 80u) << row;  // the frame

    pane.resize(80, 25);  // the picture squeezed into fewer rows, the name kept
    ASSERT_TRUE(pane.wait_for([&] {
        const auto now = pane.lines();
        return now.size() == 25 && now[12].find("Morvane") != std::string::npos;
    }));

    pane.keys("x");
    ASSERT_TRUE(pane.wait_for_text("Text again"));
    EXPECT_EQ(pane.screen().find("Morvane"), std::string::npos);
    pane.keys("x");
    EXPECT_EQ(pane.wait_for_exit(), 0);
    expect_terminal_restored(pane);
}

TEST(TerminalPane, BellAndCursorShapesGoToTheTerminal) {
    SKIP_WITHOUT_TMUX();
    TmuxPane pane;
    ASSERT_TRUE(pane.start(kProbe + " bell", {80, 25, "screen", "", true}));
    pane.record_bytes();
    pane.go();
    ASSERT_TRUE(pane.wait_for_text("Ringing"));
    ASSERT_TRUE(pane.wait_for([&] { return pane.file("bytes").find('\a') != std::string::npos; }));
    pane.text("€");  // refused, with the bell
    ASSERT_TRUE(pane.wait_for([&] {
        const std::string bytes = pane.file("bytes");
        return bytes.find('\a') != bytes.rfind('\a');
    }));
    pane.keys("x");
    EXPECT_EQ(pane.wait_for_exit(), 0);

    // With the sound off, neither the program's bell nor a refused key's rings.
    for (const char* silence : {"--mute", "--volume=0"}) {
        SCOPED_TRACE(silence);
        TmuxPane quiet;
        ASSERT_TRUE(
            quiet.start(kProbe + " bell /dev/null " + silence, {80, 25, "screen", "", true}));
        quiet.record_bytes();
        quiet.go();
        ASSERT_TRUE(quiet.wait_for_text("Ringing"));
        quiet.text("€");
        quiet.keys("x");
        EXPECT_EQ(quiet.wait_for_exit(), 0);
        EXPECT_EQ(quiet.file("bytes").find('\a'), std::string::npos);
    }

    // screen's cursors: civis hides, cnorm is normal, cvvis very visible.
    TmuxPane shapes;
    ASSERT_TRUE(shapes.start(kProbe + " cursor", {80, 25, "screen", "", true}));
    shapes.record_bytes();
    shapes.go();
    ASSERT_TRUE(shapes.wait_for_text("Cursor shapes"));
    const struct {
        const char* sequence;
        const char* flag;
    } expected[] = {{"\x1b[?25l", "0"},
                    {"\x1b[34h\x1b[?25h", "1"},
                    {"\x1b[34l", "1"},
                    {"\x1b[34h\x1b[?25h", "1"},
                    {"\x1b[34l", "1"}};
    std::size_t seen = 0;
    for (const auto& shape : expected) {
        ASSERT_TRUE(shapes.wait_for([&] {
            return shapes.file("bytes").find(shape.sequence, seen) != std::string::npos;
        })) << shape.flag;
        seen = shapes.file("bytes").find(shape.sequence, seen) + 1;
        EXPECT_EQ(shapes.cursor().back(), shape.flag[0]);
        shapes.keys("x");
    }
    EXPECT_EQ(shapes.wait_for_exit(), 0);
}

// The program itself: a whole dialogue typed into the terminal.
std::vector<std::string> transcript(const std::string& name, const char* ending) {
    std::vector<std::string> parts;
    std::string text =
        testing::read_text_file(std::string(JIBESTER_TEST_DATA) + "/transcripts/" + name + ending);
    std::string part;
    for (char c : text) {
        if (c == '\r' || c == '\n') {
            if (c == '\n' || std::string(ending) == ".in") parts.push_back(part), part.clear();
        } else if (c != '\a') {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(part);
    for (std::string& line : parts) line.erase(line.find_last_not_of(' ') + 1);
    return parts;
}

std::vector<std::string> trimmed_lines(const TmuxPane& pane) {
    std::vector<std::string> lines = pane.lines();
    for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

TEST(TerminalProgram, PlaysTheDialogueAndLeavesItsLastScreenWithTheBells) {
    SKIP_WITHOUT_TMUX();
    const std::vector<std::string> answers = transcript("rock", ".in");
    const std::vector<std::string> expected = transcript("rock", ".out");
    ASSERT_FALSE(answers.empty());
    TmuxPane pane;
    ASSERT_TRUE(pane.start(kProgram + " --terminal --fast", {80, 25, "screen", "", true}));
    pane.record_bytes();
    pane.go();
    ASSERT_TRUE(pane.wait_for_text("how old are you?"));
    for (const std::string& answer : answers) {
        pane.text(answer);  // typed ahead: the keys wait for the program
        pane.keys("Enter");
    }
    EXPECT_EQ(pane.wait_for_exit(), 0);
    expect_terminal_restored(pane);
    const std::vector<std::string> shown = trimmed_lines(pane);
    ASSERT_GE(expected.size(), shown.size());
    ASSERT_GE(shown.size(), 20u);
    EXPECT_EQ(shown, std::vector<std::string>(expected.end() - std::ptrdiff_t(shown.size()),
                                              expected.end()));
    const std::string out =
        testing::read_text_file(std::string(JIBESTER_TEST_DATA) + "/transcripts/rock.out");
    const auto bells = std::count(out.begin(), out.end(), '\a');
    const std::string bytes = pane.file("bytes");
    EXPECT_GE(std::count(bytes.begin(), bytes.end(), '\a'), bells);
}

TEST(TerminalProgram, EndsOnSignalsAndOnTheBreakKeysWithTheTerminalGivenBack) {
    SKIP_WITHOUT_TMUX();
    struct Way {
        const char* name;
        int signal;        // or 0 for the keys
        const char* keys;  // tmux key names
        int status;
        const char* left;  // on the screen afterwards
    };
    const Way ways[] = {
        {"SIGTERM", SIGTERM, nullptr, 128 + SIGTERM, "how old are you?"},
        {"SIGHUP", SIGHUP, nullptr, 128 + SIGHUP, "how old are you?"},
        {"SIGINT", SIGINT, nullptr, 128 + SIGINT, "how old are you?"},
        {"Ctrl-C", 0, "C-c", 0, "*Break*"},
        {"Ctrl-Break", 0, "C-Space", 0, "*Break*"},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        TmuxPane pane;
        ASSERT_TRUE(pane.start(kProgram + " --terminal --fast"));
        ASSERT_TRUE(pane.wait_for_text("how old are you?"));
        if (way.signal) {
            pane.signal(way.signal);
        } else {
            pane.text("12");
            pane.keys(way.keys);
            ASSERT_TRUE(pane.wait_for_text("Hit any key"));
            pane.keys("x");
        }
        EXPECT_EQ(pane.wait_for_exit(), way.status);
        expect_terminal_restored(pane);
        EXPECT_NE(pane.screen().find(way.left), std::string::npos) << pane.screen();
    }
}

TEST(TerminalProgram, WithOutputRedirectedTheDialogueGoesToTheFile) {
    SKIP_WITHOUT_TMUX();
    TmuxPane pane;
    const std::string out = (pane.dir() / "out").string();
    ASSERT_TRUE(pane.start(kProgram + " --terminal --fast", {80, 25, "screen", ">" + out}));
    ASSERT_TRUE(pane.wait_for(
        [&] { return pane.file("out").find("how old are you?") != std::string::npos; }));
    for (const std::string& answer : transcript("rock", ".in")) {
        pane.text(answer);
        pane.keys("Enter");
    }
    EXPECT_EQ(pane.wait_for_exit(), 0);
    expect_terminal_restored(pane);
    EXPECT_NE(pane.file("out").find("HA! Rock stinks!"), std::string::npos);
}

// Where the cursor is: column, row, shown.
struct PaneCursor {
    int column = -1, row = -1;
    bool shown = false;
};

PaneCursor pane_cursor(const TmuxPane& pane) {
    PaneCursor cursor;
    int shown = 0;
    std::sscanf(pane.cursor().c_str(), "%d,%d,%d", &cursor.column, &cursor.row, &shown);
    cursor.shown = shown != 0;
    return cursor;
}

// The program waits at a question: its cursor is shown just after a "? ".
bool at_question(const TmuxPane& pane) {
    const PaneCursor cursor = pane_cursor(pane);
    const std::vector<std::string> lines = trimmed_lines(pane);
    if (!cursor.shown || cursor.row >= int(lines.size())) return false;
    const std::string& line = lines[std::size_t(cursor.row)];
    return !line.empty() && line.back() == '?' && cursor.column == int(line.size()) + 1;
}

// The dialogue's lines from its first screen on, as redirected output has them.
std::vector<std::string> dialogue_lines(const std::string& name) {
    std::vector<std::string> lines = transcript(name, ".out");
    const auto first = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("JIBESTER V7.0") != std::string::npos;
    });
    std::vector<std::string> out;
    for (auto line = first; line != lines.end(); ++line) {
        if (!line->empty()) out.push_back(*line);
    }
    return out;
}

TEST(TerminalProgram, ATerminalOneRowShortShowsTheWholeDialogueAndTheKeyLine) {
    SKIP_WITHOUT_TMUX();
    const std::vector<std::string> answers = transcript("rock", ".in");
    const std::vector<std::string> expected = dialogue_lines("rock");
    ASSERT_GT(expected.size(), 30u);
    for (int rows : {24, 25}) {
        SCOPED_TRACE(rows);
        TmuxPane pane;
        ASSERT_TRUE(pane.start(kProgram + " --terminal --fast", {80, rows}));
        ASSERT_TRUE(pane.wait_for([&] { return at_question(pane); }));

        // The key line on the PC's last row comes into view, with the cursor's row.
        const PaneCursor before = pane_cursor(pane);
        pane.keys("C-t");
        ASSERT_TRUE(pane.wait_for([&] {
            const auto lines = pane.lines();
            return lines.size() == std::size_t(rows) && lines.back().find("10") == 72u;
        })) << pane.screen();
        EXPECT_EQ(pane.lines().back().substr(0, 1), "1");
        const PaneCursor with_key_line = pane_cursor(pane);
        EXPECT_TRUE(with_key_line.shown);
        EXPECT_EQ(with_key_line.row, before.row - (rows == 24 ? 1 : 0));
        EXPECT_EQ(pane.lines()[std::size_t(with_key_line.row)].substr(0, 1), "?");
        pane.keys("C-t");
        ASSERT_TRUE(pane.wait_for([&] { return pane_cursor(pane).row == before.row; }));

        // Every line of the dialogue shows when it is written.
        std::vector<std::string> seen;
        for (const std::string& answer : answers) {
            ASSERT_TRUE(pane.wait_for([&] { return at_question(pane); })) << answer;
            const auto lines = trimmed_lines(pane);
            seen.insert(seen.end(), lines.begin(), lines.end());
            pane.text(answer);
            pane.keys("Enter");
        }
        EXPECT_EQ(pane.wait_for_exit(), 0);
        const auto last = trimmed_lines(pane);
        seen.insert(seen.end(), last.begin(), last.end());
        for (const std::string& line : expected) {
            EXPECT_NE(std::find(seen.begin(), seen.end(), line), seen.end()) << line;
        }
    }
}

TEST(TerminalProgram, ATerminalTooSmallHoldsTheStartUntilItGrows) {
    SKIP_WITHOUT_TMUX();
    TmuxPane pane;
    const std::filesystem::path capture = pane.dir() / "capture";
    ASSERT_TRUE(
        pane.start(kProgram + " --terminal --fast --capture " + capture.string(), {79, 24}));
    ASSERT_TRUE(pane.wait_for_text("at least 80x24"));
    EXPECT_NE(pane.screen().find("This one is 79x24"), std::string::npos);
    // Even at the fast clock nothing of the program has run meanwhile: the
    // title would have been over at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(std::filesystem::exists(capture / "screen-001.png"));
    pane.resize(80, 24);
    ASSERT_TRUE(pane.wait_for_text("how old are you?"));
    pane.signal(SIGTERM);
    EXPECT_EQ(pane.wait_for_exit(), 128 + SIGTERM);
    expect_terminal_restored(pane);
}

// In real time: the title's first screen and its tones wait for the terminal.
TEST(TerminalProgram, TheTitleWaitsForTheTerminalToGrowInRealTime) {
    SKIP_WITHOUT_TMUX();
    using Clock = std::chrono::steady_clock;
    TmuxPane pane;
    const std::filesystem::path capture = pane.dir() / "capture";
    ASSERT_TRUE(pane.start(
        "env SDL_AUDIODRIVER=dummy " + kProgram + " --terminal --capture " + capture.string(),
        {60, 20}));
    ASSERT_TRUE(pane.wait_for_text("at least 80x24"));
    std::this_thread::sleep_for(std::chrono::seconds(5));
    // Held: speaker.wav has its header and no sample, and no screen was saved.
    std::error_code ignored;
    EXPECT_LE(std::filesystem::file_size(capture / "speaker.wav", ignored), 44u);
    EXPECT_FALSE(std::filesystem::exists(capture / "screen-001.png"));
    pane.resize(80, 25);
    const auto enlarged = Clock::now();
    ASSERT_TRUE(pane.wait_for_text("Morvane goes beyond....", 10));
    ASSERT_TRUE(pane.wait_for_text("how old are you?", 60));
    pane.signal(SIGTERM);
    EXPECT_EQ(pane.wait_for_exit(), 128 + SIGTERM);
    const double seconds_since = std::chrono::duration<double>(Clock::now() - enlarged).count();

    // The title's first screen, in mode 12h, was saved when it was erased.
    const auto first = testing::read_png(capture / "screen-001.png");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->width, 640);
    EXPECT_FALSE(std::filesystem::exists(capture / "screen-001.txt"));
    // Every sample was played after the enlargement, the first tone among them.
    const std::string wav = testing::read_text_file(capture / "speaker.wav");
    ASSERT_GT(wav.size(), 44u);
    const double wav_seconds = double(wav.size() - 44) / 2 / 48000;
    EXPECT_LT(wav_seconds, seconds_since + 1.0);
    std::size_t first_sound = 44;
    while (first_sound + 1 < wav.size() && wav[first_sound] == 0 && wav[first_sound + 1] == 0) {
        first_sound += 2;
    }
    EXPECT_LT(first_sound + 1, wav.size());
    EXPECT_LT(double(first_sound - 44) / 2 / 48000, 2.0);  // points and text come first, at once
}

TEST(TerminalProgram, MissingSoundIsToldAboveTheFirstScreen) {
    SKIP_WITHOUT_TMUX();
    TmuxPane pane;
    ASSERT_TRUE(pane.start("env SDL_AUDIODRIVER=nonesuch " + kProgram + " --terminal", {80, 40}));
    ASSERT_TRUE(pane.wait_for_text("Morvane goes beyond...."));
    pane.signal(SIGTERM);
    EXPECT_EQ(pane.wait_for_exit(), 128 + SIGTERM);
    // On the terminal's own screen before the program's, so the last screen leaves it in view.
    const std::string screen = pane.screen();
    const std::size_t notice = screen.find("jibester: no sound (");
    ASSERT_NE(notice, std::string::npos) << screen;
    EXPECT_LT(notice, screen.find("Morvane goes beyond...."));
    EXPECT_EQ(screen.find("no sound", notice + 20), std::string::npos);  // told once
}

TEST(TerminalProgram, CtrlZSuspendsToTheShellAndFgTakesTheAnswer) {
    SKIP_WITHOUT_TMUX();
    TmuxPane pane;
    const std::string d = pane.dir().string();
    ASSERT_TRUE(pane.start_shell(80, 25));
    ASSERT_TRUE(pane.wait_for_text("$"));
    pane.text("stty -a >" + d + "/before");
    pane.keys("Enter");
    ASSERT_TRUE(pane.wait_for([&] { return !pane.file("before").empty(); }));
    pane.text(kProgram + " --terminal --fast");
    pane.keys("Enter");
    ASSERT_TRUE(pane.wait_for([&] { return at_question(pane); }));
    pane.text("2");
    pane.keys("C-z");
    ASSERT_TRUE(pane.wait_for_text("Stopped"));
    EXPECT_EQ(pane.format("#{alternate_on}"), "0");
    pane.text("stty -a >" + d + "/after");
    pane.keys("Enter");
    ASSERT_TRUE(pane.wait_for([&] { return !pane.file("after").empty(); }));
    EXPECT_EQ(modes(pane.file("after")), modes(pane.file("before")));

    pane.text("fg");
    pane.keys("Enter");
    ASSERT_TRUE(pane.wait_for([&] {
        return pane.format("#{alternate_on}") == "1" &&
               pane.screen().find("how old are you?") != std::string::npos;
    }));
    // The answer begun before the stop goes on.
    ASSERT_TRUE(pane.wait_for_text("? 2"));
    pane.text("5");
    pane.keys("Enter");
    ASSERT_TRUE(pane.wait_for_text("so you're 25"));
    pane.keys("C-c");
    ASSERT_TRUE(pane.wait_for_text("Hit any key"));
    pane.keys("x");
    ASSERT_TRUE(pane.wait_for([&] { return pane.format("#{alternate_on}") == "0"; }));
    pane.text("echo status $?");
    pane.keys("Enter");
    ASSERT_TRUE(pane.wait_for_text("status 0"));
}

// Through a sound server: nothing is heard while stopped, and after fg the
// sound goes on where it was, every sample of it heard once.
TEST(TerminalProgram, CtrlZInRealTimeHoldsTheSoundAndFgGoesOnWhereItWas) {
    SKIP_WITHOUT_TMUX();
    if (!testing::pulseaudio_available()) GTEST_SKIP() << "PulseAudio is not installed";
    TmuxPane pane;
    testing::PulseServer pulse(pane.dir() / "pulse");
    ASSERT_TRUE(pulse.ready());
    const std::filesystem::path capture = pane.dir() / "capture";
    ASSERT_TRUE(pane.start_shell(80, 25));
    ASSERT_TRUE(pane.wait_for_text("$"));
    pulse.start_recording(pane.dir() / "heard.raw");
    pane.text("PULSE_SERVER=" + pulse.address() + " SDL_AUDIODRIVER=pulseaudio " + kProgram +
              " --terminal --capture " + capture.string());
    pane.keys("Enter");
    // Into the tune that plays under the tunnel.
    ASSERT_TRUE(pane.wait_for(
        [&] {
            const std::string screen = pane.screen();
            return screen.find("Morvane") != std::string::npos &&
                   screen.find("beyond") == std::string::npos;
        },
        60));
    // At once: the title's tones lie before the stop and the tune's rest after
    // it, even when a loaded machine shows the name late.
    pane.keys("C-z");
    ASSERT_TRUE(pane.wait_for_text("Stopped"));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    pane.text("fg");
    pane.keys("Enter");
    ASSERT_TRUE(pane.wait_for_text("how old are you?", 60));
    pane.keys("C-c");
    ASSERT_TRUE(pane.wait_for_text("Hit any key"));
    pane.keys("x");
    ASSERT_TRUE(pane.wait_for([&] { return pane.format("#{alternate_on}") == "0"; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    pulse.stop_recording();

    const std::string wav = testing::read_text_file(capture / "speaker.wav");
    ASSERT_GT(wav.size(), 44u);
    const auto played = testing::peaks_per_10ms(wav.substr(44));
    const auto heard = testing::peaks_per_10ms(testing::read_text_file(pane.dir() / "heard.raw"));
    constexpr int kLoud = 2000;
    auto loud = [](const std::vector<int>& peaks) {
        return std::count_if(peaks.begin(), peaks.end(), [](int peak) { return peak > kLoud; });
    };
    const auto played_loud = loud(played);
    ASSERT_GT(played_loud, 300);  // the tones and the tune
    EXPECT_NEAR(double(loud(heard)), double(played_loud), double(played_loud) / 20 + 5);
    // The stop is a silence of about its length between sounds.
    const auto first = std::find_if(heard.begin(), heard.end(), [](int p) { return p > kLoud; });
    const auto last = std::find_if(heard.rbegin(), heard.rend(), [](int p) { return p > kLoud; });
    ASSERT_NE(first, heard.end());
    int longest = 0, quiet = 0;
    for (auto peak = first; peak != last.base(); ++peak) {
        quiet = *peak > kLoud ? 0 : quiet + 1;
        longest = std::max(longest, quiet);
    }
    EXPECT_GE(longest, 250) << "10 ms blocks";
}

// The tunnel's top and bottom edges: every rectangle's shows in the middle
// column, in a colour that is seen, at every colour depth and without UTF-8.
TEST(TerminalPane, TunnelEdgesShowAtEveryColourDepth) {
    SKIP_WITHOUT_TMUX();
    const struct {
        const char* term;
        const char* locale;
        std::vector<std::string> edges;
    } cases[] = {
        {"xterm", "C.UTF-8", {"▔", "─", "▁"}},
        {"xterm-256color", "C.UTF-8", {"▔", "─", "▁"}},
        {"xterm-256color", "C", {"-", "_"}},
    };
    for (const auto& how : cases) {
        SCOPED_TRACE(std::string(how.term) + " " + how.locale);
        for (int rows : {24, 30}) {
            SCOPED_TRACE(rows);
            TmuxPane pane;
            ASSERT_TRUE(pane.start(std::string("env LC_ALL=") + how.locale + " LANG=" + how.locale +
                                       " " + kProbe + " title",
                                   {80, rows, how.term}));
            ASSERT_TRUE(pane.wait_for_text("beyond"));
            pane.keys("x");
            ASSERT_TRUE(pane.wait_for([&] {
                const std::string screen = pane.screen();
                return screen.find("Morvane") != std::string::npos &&
                       screen.find("beyond") == std::string::npos;
            }));
            const auto cells = pane.cells();
            for (int k = 0; k < 40; ++k) {
                for (int y : {5 * k, 479 - 5 * k}) {
                    const int row = y * rows / 480;
                    ASSERT_LT(std::size_t(row), cells.size());
                    ASSERT_GT(cells[std::size_t(row)].size(), 40u);
                    const PaneCell& cell = cells[std::size_t(row)][40];
                    EXPECT_NE(std::find(how.edges.begin(), how.edges.end(), cell.ch),
                              how.edges.end())
                        << "rectangle " << k << " y " << y << ": " << cell.ch;
                    EXPECT_NE(cell.fg, cell.bg) << k;
                    EXPECT_TRUE(cell.fg != 0 || cell.bold) << k;
                }
            }
            pane.keys("x");
            ASSERT_TRUE(pane.wait_for_text("Text again"));
            pane.keys("x");
            EXPECT_EQ(pane.wait_for_exit(), 0);
        }
    }
}

// A terminal that shows sixels (as chafa knows it from the environment; tmux
// would not pass them on, so a pseudo-terminal of 80x30 cells of 10x20 pixels).
TEST(TerminalImages, SixelsWhereTheTerminalShowsThemThenTextCellsAgain) {
    using namespace std::chrono_literals;
    testing::PtyProgram title({kProbe, "title"}, "xterm-256color", {"TERM_PROGRAM=WezTerm"}, 30, 80,
                              10, 20);
    ASSERT_TRUE(title.read_until("\x1bP", 10s));
    ASSERT_TRUE(title.read_until("\x1b\\", 10s));
    const std::string& bytes = title.received();
    const std::size_t raster = bytes.find("q\"1;1;");
    ASSERT_NE(raster, std::string::npos);
    int width = 0, height = 0;
    ASSERT_EQ(std::sscanf(bytes.c_str() + raster, "q\"1;1;%d;%d", &width, &height), 2);
    // As large as fits at 4:3, one row short of the bottom so nothing scrolls.
    EXPECT_LE(height, 29 * 20);
    EXPECT_GE(height, 28 * 20);
    EXPECT_NEAR(width * 3, height * 4, 40);
    // The picture is the image alone: its text is not also sent as cells.
    EXPECT_EQ(bytes.find("beyond"), std::string::npos);

    title.send("x");
    ASSERT_TRUE(title.read_until("\x1bP", 10s));  // the tunnel replaces it
    ASSERT_TRUE(title.read_until("\x1b\\", 10s));
    title.send("x");
    const std::size_t before = title.bytes();
    ASSERT_TRUE(title.read_until("Text again", 10s));
    // Back in text mode the screen is cleared, and the image with it.
    EXPECT_NE(title.received().find("\x1b[2J", before), std::string::npos);
    title.send("x");
    const int status = title.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A terminal the environment does not name is asked; its answer decides,
// and a key typed before the answer still counts.
TEST(TerminalImages, SixelsWhereTheTerminalAnswersThatItHasThem) {
    using namespace std::chrono_literals;
    const struct {
        const char* answer;
        bool sixels;
    } cases[] = {{"\x1b[?63;1;2;4;6;9;15;22c", true}, {"\x1b[?62;1;2;6;22c", false}};
    for (const auto& terminal : cases) {
        SCOPED_TRACE(terminal.sixels);
        testing::PtyProgram title({kProbe, "title"}, "xterm", {"TERM_PROGRAM=", "VTE_VERSION="}, 30,
                                  80, 10, 20);
        ASSERT_TRUE(title.read_until("\x1b[c", 10s));
        title.send(std::string("x") + terminal.answer);
        if (terminal.sixels) {
            ASSERT_TRUE(title.read_until("\x1bP", 10s));
            ASSERT_TRUE(title.read_until("\x1b\\", 10s));
        } else {
            ASSERT_TRUE(title.read_until("Morvane", 10s));
            EXPECT_EQ(title.received().find("\x1bP"), std::string::npos);
        }
        title.send("x");
        ASSERT_TRUE(title.read_until("Text again", 10s));
        title.send("x");
        const int status = title.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}

}  // namespace
}  // namespace jibester
