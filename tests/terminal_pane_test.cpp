// The terminal front end in a real terminal: tmux panes of known size, keys
// sent by tmux's names, the screen read back with its colours, and the
// terminal's modes compared before and after every way the program ends.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/cp437.hpp"
#include "host/terminal/terminal_screen.hpp"
#include "pty_program.hpp"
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
        {"Left", "4BE0"},   {"Right", "4DE0"},  {"Up", "48E0"},      {"Down", "50E0"},
        {"Home", "47E0"},   {"End", "4FE0"},    {"IC", "52E0"},      {"DC", "53E0"},
        {"PPage", "49E0"},  {"NPage", "51E0"},  {"C-Left", "73E0"},  {"C-Right", "74E0"},
        {"C-Home", "77E0"}, {"C-End", "75E0"},  {"C-PPage", "84E0"}, {"C-NPage", "76E0"},
        {"C-Up", "8DE0"},   {"M-Left", "9B00"}, {"S-Left", "4BE0"},  {"F1", "3B00"},
        {"F4", "3E00"},     {"F5", "3F00"},     {"F10", "4400"},     {"F11", "8500"},
        {"F12", "8600"},    {"S-F1", "5400"},   {"C-F2", "5F00"},    {"M-F3", "6A00"},
        {"S-F12", "8800"},  {"Escape", "011B"}, {"M-a", "1E00"},     {"C-a", "1E01"},
        {"C-c", "2E03"},    {"C-z", "2C1A"},    {"C-Space", "0000"}, {"BSpace", "0E08"},
        {"Enter", "1C0D"},  {"Tab", "0F09"},    {"BTab", "0F00"},    {"q", "1071"},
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
    ASSERT_TRUE(pane.wait_for_text("at least 80x25"));
    EXPECT_NE(pane.screen().find("This one is 60x20"), std::string::npos);
    EXPECT_EQ(pane.screen().find("hello"), std::string::npos);
    pane.resize(79, 30);
    ASSERT_TRUE(pane.wait_for_text("This one is 79x30"));
    pane.resize(100, 30);
    ASSERT_TRUE(pane.wait_for_text("> hello"));
    EXPECT_EQ(pane.screen().find("80x25"), std::string::npos);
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

}  // namespace
}  // namespace jibester
