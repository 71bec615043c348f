// The real binary under faults: streams that close, signals from outside,
// and input that is far too long or not text at all.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "run_binary.hpp"
#include "tmux_pane.hpp"

namespace jibester {
namespace {

using testing::run_binary;

const std::string kAnswers = "25\r8\r3\r3\rhe\rBob\rgood\rrock\r";

using testing::Child;
using testing::wait_for;

Child start(const std::vector<std::string>& arguments, bool close_stdin = false) {
    return testing::spawn(arguments, false, close_stdin);
}

TEST(Faults, AReaderThatGoesAwayMidwayDoesNotKillTheProgram) {
    Child child = start({"--fast"});
    char first[16];
    ASSERT_GT(::read(child.out, first, sizeof first), 0);
    ::close(child.out);  // the reader leaves; later writes get EPIPE
    ASSERT_EQ(::write(child.in, kAnswers.data(), kAnswers.size()),
              static_cast<ssize_t>(kAnswers.size()));
    ::close(child.in);
    EXPECT_EQ(wait_for(child), 0);
    ::close(child.err);
}

TEST(Faults, StandardInputClosedAtStartIsTheEndOfInput) {
    Child child = start({"--fast"}, /*close_stdin=*/true);
    ::close(child.in);
    const std::string out = testing::read_all(child.out);
    EXPECT_EQ(wait_for(child), 0);
    EXPECT_NE(out.find("Input past end of file in module JIBSTER7 at address 0002:000C"),
              std::string::npos);
    ::close(child.err);
}

TEST(Faults, StopSignalsEndTheProgramWithTheirStatus) {
    for (int number : {SIGTERM, SIGHUP, SIGINT}) {
        // Real time and no input yet: the title is playing its sound.
        Child child = start({"--headless", "--mute"});
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::kill(child.pid, number);
        const std::string err = testing::read_all(child.err);
        EXPECT_EQ(wait_for(child), 128 + number) << err;
        EXPECT_NE(err.find("stopped by signal " + std::to_string(number)), std::string::npos)
            << err;
        ::close(child.in);
        ::close(child.out);
    }
}

TEST(Faults, AMegabyteLineKeeps255BytesAndTheAnswersGoOn) {
    std::string input(1 << 20, '1');
    input += "\r" + kAnswers;
    const auto done = run_binary({"--fast"}, input);
    EXPECT_EQ(done.status, 0);
    // Each refused byte rang the bell (a BEL on redirected output); the line
    // kept 255 ones, which overflow a Single, and the next line is the age.
    EXPECT_GE(std::count(done.out.begin(), done.out.end(), '\a'), (1 << 20) - 255);
    EXPECT_NE(
        done.out.find(std::string(255, '1') + "\r\n\r\nOverflow\r\nRedo from start\r\n? 25\r\n"),
        std::string::npos);
    EXPECT_NE(done.out.find("HA! Rock stinks!"), std::string::npos);
}

TEST(Faults, BinaryBytesAreKeysOrCharactersAndLoseNoAnswer) {
    const std::string junk("\x00\xff\x01\x7f\x80\xfe", 6);
    const auto done = run_binary({"--fast"}, "25\r8\r3\r3\r" + junk + "\rBob\rgood\rrock\r");
    EXPECT_EQ(done.status, 0);
    // NUL is a refused key (a bell); the other bytes are the answer, shown back.
    const std::string kept("\xff\x01\x7f\x80\xfe", 5);
    EXPECT_NE(done.out.find(kept + " feels good"), std::string::npos);
    EXPECT_NE(done.out.find("HA! Rock stinks!"), std::string::npos);
}

// --- keys the decoders once lost or took for a break, and the code room ---

// stty -a without its first line, which holds the size.
std::string terminal_modes(const std::string& stty) {
    const std::size_t end = stty.find('\n');
    return end == std::string::npos ? std::string() : stty.substr(end + 1);
}

std::string hex_bytes(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02x ", c);
        out += pair;
    }
    return out;
}

// The whole dialogue typed into a terminal, each piece as one read of the
// program's: the name and the music answers as raw bytes.
TEST(Faults, TerminalKeysAfterEscBracketBracketAndTheCodeRoom) {
    if (!testing::tmux_available()) GTEST_SKIP() << "tmux is not installed";
    struct Case {
        const char* what;
        std::vector<std::string> name;  // each piece ends a read
        std::string music;
        std::string shown;  // on the last screen
    };
    const std::string code = JIBESTER_CODE_ROOM_ACCESS_CODE;
    const Case cases[] = {
        {"the key after ESC [ [ stays a key", {"Bo\x1b[[b\r"}, "rock", "What kind of name is Bo[b"},
        {"a last Esc after ESC [ [ erases the line",
         {"xx\x1b[[\x1b", "Bob\r"},
         "rock",
         "What kind of name is Bob"},
        {"the Linux console's F1 is still a key",
         {"Bo\x1b[[Ab\r"},
         "rock",
         "What kind of name is Bob"},
        {"ill-formed UTF-8 is no break and holds back no key",
         {"Bo\xc0\x80\xe0\x80\x83"
          "b\r"},
         "rock",
         "What kind of name is Bob"},
        {"the access code typed opens the code room",
         {"Bob\r"},
         code,
         "you have accessed the secret code room!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TmuxPane pane;
        ASSERT_TRUE(pane.start(std::string(JIBESTER_BINARY) + " --terminal --fast"));
        ASSERT_TRUE(pane.wait_for_text("how old are you?"));
        std::vector<std::string> pieces = {"25\r", "8\r", "3\r", "3\r", "he\r"};
        pieces.insert(pieces.end(), c.name.begin(), c.name.end());
        pieces.push_back("good\r");
        pieces.push_back(c.music + "\r");
        for (const std::string& piece : pieces) {
            pane.keys("-H " + hex_bytes(piece));
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        EXPECT_EQ(pane.wait_for_exit(), 0);
        EXPECT_NE(pane.screen().find(c.shown), std::string::npos) << pane.screen();
        EXPECT_EQ(pane.screen().find("*Break*"), std::string::npos) << pane.screen();
        const std::string before = terminal_modes(pane.file("stty-before"));
        EXPECT_FALSE(before.empty());
        EXPECT_EQ(terminal_modes(pane.file("stty-after")), before);
    }
}

}  // namespace
}  // namespace jibester
