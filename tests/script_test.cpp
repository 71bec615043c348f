// The whole program through the real binary: the dialogue's transcripts in
// pipe mode, and the captures of a run on the console.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "png_file.hpp"
#include "run_binary.hpp"
#include "script/title.hpp"
#include "title_tune.hpp"

namespace jibester {
namespace {

namespace fs = std::filesystem;
using testing::run_binary;

// Holds pairs of files with the same stem: the answers in .in and the expected output in .out.
const fs::path kTranscripts = fs::path(JIBESTER_TEST_DATA) / "transcripts";

// A file that cannot be opened gives an empty string, so a missing capture shows up as a failed
// comparison in the caller.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The access code is a build setting; the transcripts hold a placeholder.
std::string with_code(std::string text) {
    const std::string placeholder = "@CODE@";
    // Each search starts again from the front and the loop ends when no placeholder is left, so
    // the access code must not contain the placeholder itself.
    for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder)) {
        text.replace(at, placeholder.size(), JIBESTER_CODE_ROOM_ACCESS_CODE);
    }
    return text;
}

TEST(Transcripts, EveryAnswerScriptGetsItsTranscriptByteForByte) {
    int checked = 0;
    for (const auto& entry : fs::directory_iterator(kTranscripts)) {
        if (entry.path().extension() != ".in") continue;
        const fs::path expected = fs::path(entry.path()).replace_extension(".out");
        // The code is put into the answers as well as the expected output, so both sides follow
        // the build setting.
        const auto done = run_binary({"--fast"}, with_code(read_file(entry.path())));
        EXPECT_EQ(done.status, 0) << entry.path().stem() << ": " << done.err;
        EXPECT_EQ(done.out, with_code(read_file(expected))) << entry.path().stem();
        ++checked;
    }
    // A missing .in file would otherwise go unnoticed, as the loop passes when it finds nothing to
    // check.
    EXPECT_GE(checked, 20);
}

TEST(Title, PauseRunsNinetyThousandTimes) {
    const PauseCount pause = count_pause();
    EXPECT_EQ(pause.iterations, 90000);
    // A float holds whole numbers of this size exactly, so an exact comparison is right here.
    EXPECT_EQ(pause.counter, 90001.0f);
}

// Runs the program once for the whole suite and lets every test look at the same result. The tests
// only read the folder and the finished run, so their order does not matter.
class ConsoleRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = fs::temp_directory_path() / ("jibester-console-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        // Each answer ends in a carriage return. Standard output is a pseudo-terminal, so the
        // program behaves as on a console and not as in a pipe.
        done_ = run_binary({"--headless", "--fast", "--capture", dir_.string()},
                           "25\r8\r3\r3\rhe\rBob\rgood\rrock\r", /*stdout_on_terminal=*/true);
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }
    // Static because the suite's setup runs before any test object exists and each test gets an
    // object of its own.
    static fs::path dir_;
    static testing::Finished done_;
};
fs::path ConsoleRun::dir_;
testing::Finished ConsoleRun::done_;

constexpr std::uint32_t kWhite = 0xFFFFFFFF;

TEST_F(ConsoleRun, EndsCleanlyWithThreeScreens) {
    EXPECT_EQ(done_.status, 0) << done_.err;
    EXPECT_TRUE(fs::exists(dir_ / "screen-003.png"));
    EXPECT_FALSE(fs::exists(dir_ / "screen-004.png"));
}

TEST_F(ConsoleRun, TheFirstScreenHoldsThePointsAndTheMakersLine) {
    const auto png = testing::read_png(dir_ / "screen-001.png");
    ASSERT_TRUE(png);
    ASSERT_EQ(png->width, 640);
    ASSERT_EQ(png->height, 480);
    int points = 0, line = 0;
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            const std::uint32_t c = png->at(x, y);
            // The makers' line fills 184 by 16 pixels: 23 characters of 8 by 16, from column 29 in
            // text row 11. White pixels outside this box count as points.
            const bool in_line = x >= 232 && x <= 415 && y >= 176 && y <= 191;
            if (c == kWhite) {
                ++(in_line ? line : points);
            } else {
                ASSERT_EQ(c, 0xFF000000u) << x << "," << y;
            }
        }
    }
    EXPECT_EQ(points, 21);
    // Asks for more than ten lit pixels a character on average, enough to show that text is there
    // without fixing its glyphs.
    EXPECT_GT(line, 23 * 10);
    EXPECT_EQ(png->at(50, 470), kWhite);
    EXPECT_EQ(png->at(575, 400), kWhite);
}

TEST_F(ConsoleRun, TheTunnelHoldsFortyRectanglesAndTheName) {
    const auto png = testing::read_png(dir_ / "screen-002.png");
    ASSERT_TRUE(png);
    int edges = 0, name = 0;
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            if (png->at(x, y) != kWhite) continue;
            // The box is 16 characters wide in text row 14 and lies inside the smallest rectangle,
            // so no edge is counted as part of the name.
            const bool in_name = x >= 248 && x <= 375 && y >= 224 && y <= 239;
            ++(in_name ? name : edges);
        }
    }
    int expected = 0;
    // Rectangle k is 640 - 10k by 480 - 10k. Its outline is two widths and two heights less the
    // four corners counted twice: 2236 pixels for k = 0 and 676 for k = 39, 58240 in all. The sum
    // matches only if no two outlines share a pixel.
    for (int k = 0; k < 40; ++k) expected += 2 * (640 - 10 * k) + 2 * (480 - 10 * k) - 4;
    EXPECT_EQ(edges, expected);
    EXPECT_GT(name, 7 * 10);  // the seven letters of the name
    // Rectangle 39 is inset by 195 on each side, so it runs from (195, 195) to (444, 284). The
    // point (200, 200) lies just inside it and must stay unlit.
    EXPECT_EQ(png->at(195, 195), kWhite);
    EXPECT_EQ(png->at(444, 284), kWhite);
    EXPECT_NE(png->at(200, 200), kWhite);
}

TEST_F(ConsoleRun, TheLastScreenReadsAsItShould) {
    const std::string text = read_file(dir_ / "screen-003.txt");
    std::vector<std::string> rows;
    std::istringstream lines(text);
    for (std::string row; std::getline(lines, row);) rows.push_back(row);
    // Blank rows still have their line end, so a text screen always gives 25 lines, the empty last
    // one included.
    ASSERT_EQ(rows.size(), 25u);
    // Two rows scrolled away; the banner and the makers' line went with them.
    EXPECT_EQ(rows[22], "HA! Rock stinks! it's like a bunch of farting!");
    EXPECT_EQ(rows[21], std::string(79, '-'));
    EXPECT_EQ(rows[20], "? rock");
    EXPECT_EQ(rows[24], "");

    const auto png = testing::read_png(dir_ / "screen-003.png");
    ASSERT_TRUE(png);
    ASSERT_EQ(png->width, 720);
    ASSERT_EQ(png->height, 400);
    // The reply is bright white on black: its cells hold only those two colours.
    bool white = false;
    for (int y = 22 * 16; y < 23 * 16; ++y) {
        for (int x = 0; x < 46 * 9; ++x) {
            const std::uint32_t c = png->at(x, y);
            ASSERT_TRUE(c == kWhite || c == 0xFF000000u) << std::hex << c;
            white |= c == kWhite;
        }
    }
    // Without this an entirely black row would pass the colour check.
    EXPECT_TRUE(white);
}

TEST(Program, TheBannerIsBlueAndTheMakersLineBlinksRed) {
    const fs::path dir =
        fs::temp_directory_path() / ("jibester-banner-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    // The end of input at the first question leaves the opening screen in view.
    const auto done = run_binary({"--headless", "--fast", "--capture", dir.string()}, "", true);
    EXPECT_EQ(done.status, 0);
    // Two graphics screens come first, so the opening text screen is the third capture.
    const std::string text = read_file(dir / "screen-003.txt");
    EXPECT_EQ(text.substr(0, 78),
              "============================JIBESTER V7.0=====================================");
    const auto png = testing::read_png(dir / "screen-003.png");
    ASSERT_TRUE(png);
    auto colours_of_row = [&](int row) {
        std::set<std::uint32_t> colours;
        for (int y = row * 16; y < row * 16 + 16; ++y)
            for (int x = 0; x < 78 * 9; ++x) colours.insert(png->at(x, y));
        return colours;
    };
    EXPECT_EQ(colours_of_row(0), (std::set<std::uint32_t>{0xFF000000u, 0xFF0000AAu}));
    // The red can be seen only if the capture shows the blink's on phase; in the off phase the row
    // would be black alone.
    EXPECT_EQ(colours_of_row(1), (std::set<std::uint32_t>{0xFF000000u, 0xFFAA0000u}));
    fs::remove_all(dir);
}

// --- the speaker's capture ---

struct Wav {
    std::vector<std::int16_t> samples;
};

// Takes the samples to start at byte 44, right after the plain header, and checks only the two
// format marks. A file shorter than the header gives no value. The bytes are copied as they are,
// so the host must be little-endian like the file.
std::optional<Wav> read_wav(const fs::path& path) {
    const std::string bytes = read_file(path);
    if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
        return std::nullopt;
    }
    Wav wav;
    wav.samples.resize((bytes.size() - 44) / 2);
    std::memcpy(wav.samples.data(), bytes.data() + 44, wav.samples.size() * 2);
    return wav;
}

// Walks through the expected records in time order and measures each stretch of the recording:
// pitch from sign changes, loudness from the root mean square.
TEST_F(ConsoleRun, TheSpeakerPlayedTheTonesAndTheTuneAtTheirPitchesAndLengths) {
    const auto wav = read_wav(dir_ / "speaker.wav");
    ASSERT_TRUE(wav);
    const auto& s = wav->samples;
    // Records start at the first tick after the tones are queued: clock 65,536.
    struct Record {
        std::uint32_t divisor, ticks;
    };
    // The three opening tones are about 400, 450 and 500 Hz, from 1193182 divided by the divisor.
    std::vector<Record> records = {{2982, 72}, {2651, 72}, {2386, 72}};
    for (const auto& note : testing::kTitleTune) {
        records.push_back({note.divisor, note.sounding});
        // Divisor 18 gives some 66 kHz, far above what 48 kHz sampling can hold, so a gap is
        // expected to be nearly silent.
        records.push_back({18, note.gap});
    }
    // A tick is 2048 clock periods, about 82.39 samples; 72 ticks make some 5932 samples.
    const double samples_per_tick = 2048.0 * 48000 / 1193182;
    double at = 65536.0 * 48000 / 1193182;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const double end = at + records[i].ticks * samples_per_tick;
        // Away from the edges: count sign changes of the wave.
        const auto from = static_cast<std::size_t>(at + 40),
                   to = static_cast<std::size_t>(end - 40);
        // Checked before the loop reads the samples, so a recording that is too short fails here
        // and is not read past its end.
        ASSERT_LT(to, s.size());
        int changes = 0;
        double energy = 0;
        for (std::size_t n = from + 1; n < to; ++n) {
            changes += (s[n - 1] < 0) != (s[n] < 0);
            energy += static_cast<double>(s[n]) * s[n];
        }
        const double seconds = static_cast<double>(to - from) / 48000;
        const double rms = std::sqrt(energy / static_cast<double>(to - from));
        if (records[i].divisor == 18) {
            EXPECT_LT(rms, 1000) << "gap " << i;
        } else {
            // A wave changes sign twice a cycle. The 400 Hz tone gives about 98 changes in its
            // measured 0.122 seconds, so a miscount of one is about 1% and stays within the 3%
            // allowed.
            const double hz = changes / 2.0 / seconds;
            EXPECT_NEAR(hz, 1193182.0 / records[i].divisor, 1193182.0 / records[i].divisor * 0.03)
                << "record " << i;
            EXPECT_GT(rms, 4000) << "record " << i;
        }
        // The position stays a fraction, so rounding to whole samples does not add up over the
        // records.
        at = end;
    }
    // 216 is the three tones of 72 ticks, and 4057 is what the tune's notes and gaps must add up
    // to.
    EXPECT_NEAR(at - 65536.0 * 48000 / 1193182, (216 + 4057) * samples_per_tick, 1.0);
}

}  // namespace
}  // namespace jibester
