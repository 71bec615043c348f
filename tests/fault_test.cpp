// The real binary under faults: streams that close, signals from outside,
// and input that is far too long or not text at all.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pty_program.hpp"
#include "run_binary.hpp"
#include "scratch_files.hpp"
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

// ---- Streams, descriptors and signals, from a shell as users start the program.

namespace fs = std::filesystem;

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

std::uint32_t le32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Why a captured WAV file is not whole, or nothing: its header must count
// the data that follows it, and no other output may have got into it.
std::optional<std::string> wav_fault(const fs::path& file) {
    const std::string bytes = testing::read_text_file(file);
    if (bytes.size() < 44) return "only " + std::to_string(bytes.size()) + " bytes";
    if (bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 8, "WAVEfmt ") != 0 ||
        bytes.compare(36, 4, "data") != 0) {
        return std::string("no WAV header");
    }
    if (le32(bytes, 4) != bytes.size() - 8) return std::string("RIFF size does not match");
    if (le32(bytes, 40) != bytes.size() - 44) return std::string("data size does not match");
    for (const char* text : {"Input past end of file", "HA! Rock", "jibester:"}) {
        if (bytes.find(text) != std::string::npos) return std::string("holds \"") + text + "\"";
    }
    return std::nullopt;
}

struct ShellRun {
    int status = -1;  // the script's exit status; -1 when it had to be killed
    std::string err;  // what the script (and the program, unless told) wrote to standard error
    fs::path dir;
};

// Runs `script` under sh in a folder of its own, holding the file `answers`
// (a whole dialogue), with $JIBESTER naming the program. A script that is
// still running after `limit` is killed with everything it started, and
// counts as failed.
ShellRun run_shell(const std::string& script, std::chrono::seconds limit) {
    static int runs = 0;
    ShellRun run;
    run.dir = fs::temp_directory_path() /
              ("jibester-faults-" + std::to_string(::getpid()) + "-" + std::to_string(++runs));
    fs::remove_all(run.dir);
    fs::create_directories(run.dir);
    std::ofstream(run.dir / "answers", std::ios::binary) << kAnswers;
    const fs::path err_file = run.dir / "script-err";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);  // the script's processes are one group, for the kill below
        if (::chdir(run.dir.c_str()) != 0) ::_exit(126);
        ::setenv("JIBESTER", JIBESTER_BINARY, 1);
        const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(err, 2);
        ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::setpgid(pid, pid);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    bool ended = false;
    while (!(ended = ::waitpid(pid, &status, WNOHANG) == pid) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!ended) {
        ::kill(-pid, SIGKILL);  // the script's own group: it and all it started
        ::waitpid(pid, &status, 0);
    }
    run.status = ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = testing::read_text_file(err_file);
    return run;
}

// The end of every whole dialogue, in its transcript.
#define LAST_REPLY "HA! Rock stinks!"

struct StreamFault {
    const char* name;
    const char* script;
    int status;
    // What standard error holds, exactly once; nullptr when it must be empty.
    const char* told;
    // What the transcript, the file "out", must hold, or nullptr.
    const char* transcript;
    // Whether the folder "cap" holds a whole WAV file and the first screen.
    bool wav;
};

// Waits until the program has written its first prompt to "out", so that a
// signal sent next reaches it while it runs.
#define UNTIL_PROMPT "until [ -s out ]; do sleep 0.02; done; "
// A window with no display of its own.
#define OFFSCREEN "SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy SDL_RENDER_DRIVER=software "

const StreamFault kStreamFaults[] = {
    // Stop signals while redirected input never runs out.
    {"SigtermWhileReadingDevZero",
     "$JIBESTER --fast </dev/zero >out & p=$!; " UNTIL_PROMPT "kill -TERM $p; wait $p", 143,
     "jibester: stopped by signal 15", nullptr, false},
    {"SigtermInAnEndlessLine",
     "yes 1 | tr -d '\\n' | $JIBESTER --fast >out & p=$!; " UNTIL_PROMPT "kill -TERM $p; wait $p",
     143, "jibester: stopped by signal 15", nullptr, false},
    {"SigtermWhileTheReaderTakesNothing",
     "mkfifo o; exec 3<>o; $JIBESTER --fast </dev/zero >o & p=$!; sleep 0.5; kill -TERM $p; "
     "wait $p",
     143, "jibester: stopped by signal 15", nullptr, false},
    {"SigtermInTheWindowReadingAnEndlessPipe",
     "cat /dev/zero | " OFFSCREEN "$JIBESTER --window --fast --mute & p=$!; sleep 1; "
     "kill -TERM $p; wait $p",
     143, "jibester: stopped by signal 15", nullptr, false},
    // Signals ignored by whoever started the program stay ignored; SIGTERM still ends it.
    {"IgnoredHupAndIntStayIgnored",
     "mkfifo in; trap '' HUP INT; $JIBESTER --fast <in >out & p=$!; exec 3>in; " UNTIL_PROMPT
     "kill -HUP $p; kill -INT $p; sleep 0.2; cat answers >&3; exec 3>&-; wait $p",
     0, nullptr, LAST_REPLY, false},
    {"IgnoredHupStaysIgnoredInTheWindow",
     "mkfifo in; trap '' HUP; " OFFSCREEN "$JIBESTER --window --fast --mute <in & p=$!; "
     "exec 3>in; sleep 1; kill -HUP $p; sleep 0.2; cat answers >&3; exec 3>&-; sleep 0.5; "
     "kill -TERM $p; wait $p",
     143, "jibester: stopped by signal 15", nullptr, false},
    // Standard descriptors closed at start: the capture keeps its own files.
    {"ClosedStdoutKeepsTheTranscriptOutOfTheCapture", "$JIBESTER --fast --capture cap <answers >&-",
     0, nullptr, nullptr, true},
    {"AllStandardDescriptorsClosed", "$JIBESTER --fast --capture cap <&- >&- 2>&-", 0, nullptr,
     nullptr, true},
    {"ClosedStdinIsTheEndOfInput", "$JIBESTER --fast --capture cap <&- >out", 0, nullptr,
     "Input past end of file in module JIBSTER7", true},
    // Output that cannot be written is told once, and the run ends with status 1.
    {"StdoutOnAFullDevice", "$JIBESTER --fast <answers >/dev/full", 1,
     "jibester: standard output: No space left on device\n", nullptr, false},
    {"HelpOnAFullDevice", "$JIBESTER --help >/dev/full", 1,
     "jibester: standard output: No space left on device\n", nullptr, false},
    {"StdoutOnAFullDeviceWithStderrClosed", "$JIBESTER --fast <answers >/dev/full 2>&-", 1, nullptr,
     nullptr, false},
    {"CaptureBeyondTheFileSizeLimit",
     "ulimit -f 200; trap '' XFSZ; $JIBESTER --fast --capture cap <answers >out", 1,
     "jibester: cap/speaker.wav: File too large\n", LAST_REPLY, false},
    // A reader that leaves early is a normal end, with nothing said.
    {"AReaderThatLeavesEarly",
     "mkfifo in; ( $JIBESTER --fast <in; echo $? >status ) | "
     "( head -c 1 >/dev/null; exec <&-; touch gone ) & exec 3>in; "
     "until [ -e gone ]; do sleep 0.02; done; cat answers >&3; exec 3>&-; wait; "
     "exit $(cat status)",
     0, nullptr, nullptr, false},
};

void PrintTo(const StreamFault& row, std::ostream* out) {
    *out << row.name;
}

class StreamFaults : public ::testing::TestWithParam<StreamFault> {};

TEST_P(StreamFaults, EndWithTheirStatusAndKeepWhatMustSurvive) {
    const StreamFault& row = GetParam();
    const ShellRun run = run_shell(row.script, std::chrono::seconds(60));
    EXPECT_EQ(run.status, row.status) << run.err;
    if (row.told) {
        EXPECT_EQ(count_of(run.err, row.told), 1u) << run.err;
    } else {
        EXPECT_EQ(run.err, "");
    }
    const std::string out = testing::read_text_file(run.dir / "out");
    if (row.transcript) {
        EXPECT_NE(out.find(row.transcript), std::string::npos) << out;
    }
    if (row.wav) {
        EXPECT_EQ(wav_fault(run.dir / "cap" / "speaker.wav"), std::nullopt);
        EXPECT_TRUE(fs::exists(run.dir / "cap" / "screen-001.png"));
    }
    fs::remove_all(run.dir);
}

INSTANTIATE_TEST_SUITE_P(Faults, StreamFaults, ::testing::ValuesIn(kStreamFaults),
                         [](const auto& test) { return std::string(test.param.name); });

// ---- The terminal front end: the same faults, and the terminal given back.

struct TerminalFault {
    const char* name;
    const char* command;   // after the program's path
    const char* redirect;  // for the program, in the pane's shell; '@' is the pane's folder
    int signal_sent;       // sent once the dialogue runs; 0 for none
    int status;
    const char* told;  // what the file "err" holds, exactly once, or nullptr
};

const TerminalFault kTerminalFaults[] = {
    {"SigtermWhileReadingDevZero", " --terminal --fast --mute", "</dev/zero", SIGTERM, 143,
     nullptr},
    {"StdoutOnAFullDevice", " --terminal --fast --mute", "<@answers >/dev/full 2>@err", 0, 1,
     "jibester: standard output: No space left on device\n"},
};

void PrintTo(const TerminalFault& row, std::ostream* out) {
    *out << row.name;
}

class TerminalFaults : public ::testing::TestWithParam<TerminalFault> {};

TEST_P(TerminalFaults, EndWithTheirStatusAndGiveTheTerminalBack) {
    if (!testing::tmux_available()) GTEST_SKIP() << "tmux is not installed";
    const TerminalFault& row = GetParam();
    testing::TmuxPane pane;
    std::ofstream(pane.dir() / "answers", std::ios::binary) << kAnswers;
    std::string redirect = row.redirect;
    for (std::size_t at; (at = redirect.find('@')) != std::string::npos;) {
        redirect.replace(at, 1, pane.dir().string() + "/");
    }
    ASSERT_TRUE(
        pane.start(JIBESTER_BINARY + std::string(row.command), {80, 25, "screen", redirect}));
    if (row.signal_sent != 0) {
        ASSERT_TRUE(pane.wait_for_text("how old are you")) << pane.screen();
        pane.signal(row.signal_sent);
    }
    const auto status = pane.wait_for_exit();
    if (!status) pane.signal(SIGKILL);  // not left running once its pane has gone
    ASSERT_TRUE(status.has_value()) << pane.screen();
    EXPECT_EQ(*status, row.status) << pane.screen();
    EXPECT_EQ(pane.file("stty-after"), pane.file("stty-before"));
    if (row.told) {
        EXPECT_EQ(count_of(pane.file("err"), row.told), 1u) << pane.file("err");
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, TerminalFaults, ::testing::ValuesIn(kTerminalFaults),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(Faults, TerminalIgnoringHupEndsOnASigtermAndGivesTheTerminalBack) {
    if (!testing::tmux_available()) GTEST_SKIP() << "tmux is not installed";
    testing::TmuxPane pane;
    ASSERT_TRUE(pane.start(
        "sh -c " + testing::shell_quoted("trap '' HUP; exec \"$0\" --terminal --fast --mute") +
        " " + JIBESTER_BINARY));
    ASSERT_TRUE(pane.wait_for_text("how old are you")) << pane.screen();
    pane.signal(SIGHUP);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(pane.file("status"), "") << "a HUP ignored at start ended the program";
    pane.signal(SIGTERM);
    const auto status = pane.wait_for_exit();
    if (!status) pane.signal(SIGKILL);  // not left running once its pane has gone
    ASSERT_TRUE(status.has_value()) << pane.screen();
    EXPECT_EQ(*status, 128 + SIGTERM);
    EXPECT_EQ(pane.file("stty-after"), pane.file("stty-before"));
}

TEST(Faults, ATerminalThatHangsUpWithoutASighupEndsTheProgramAsTheSignalWould) {
    // Whoever started it ignores HUP, so only the terminal itself tells.
    const std::filesystem::path dir = testing::fresh_dir("hang-up");
    std::filesystem::create_directories(dir);
    const std::filesystem::path fifo = dir / "answers";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string empty_pipe = "0<>" + testing::shell_quoted(fifo.string());
    for (const std::string& input : {std::string(), std::string("</dev/zero"), empty_pipe}) {
        // At a question, while redirected input is read without end, and
        // while it waits for a pipe that stays empty (held open by itself).
        testing::PtyProgram program({"/bin/sh", "-c",
                                     std::string("trap '' HUP; exec ") + JIBESTER_BINARY +
                                         " --terminal --fast --mute " + input});
        ASSERT_TRUE(program.running());
        ASSERT_TRUE(program.read_until("old", std::chrono::seconds(20))) << input;
        program.hang_up();
        const auto status = program.wait_for_end(std::chrono::seconds(10));
        if (!status) ::kill(program.pid(), SIGKILL);
        ASSERT_TRUE(status.has_value()) << "still running after the hang-up, " << input;
        ASSERT_TRUE(WIFEXITED(*status)) << input;
        EXPECT_EQ(WEXITSTATUS(*status), 128 + SIGHUP) << input;
    }
    std::filesystem::remove_all(dir);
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
