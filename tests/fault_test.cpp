// The real binary under faults: streams that close, signals from outside,
// and input that is far too long or not text at all.

#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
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
    // Standard descriptors closed at start: the capture keeps its own files,
    // and the transcript that had nowhere to go is told once.
    {"ClosedStdoutKeepsTheTranscriptOutOfTheCapture", "$JIBESTER --fast --capture cap <answers >&-",
     1, "jibester: standard output: Bad file descriptor\n", nullptr, true},
    {"HelpToAClosedStdout", "$JIBESTER --help >&-", 1,
     "jibester: standard output: Bad file descriptor\n", nullptr, false},
    {"AllStandardDescriptorsClosed", "$JIBESTER --fast --capture cap <&- >&- 2>&-", 1, nullptr,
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
    // SIGXFSZ as the shell leaves it: the program is not killed, the file
    // that grows past the limit is told, and its header counts its data.
    {"CaptureBeyondTheFileSizeLimit", "ulimit -f 100; $JIBESTER --fast --capture cap <answers >out",
     1, "jibester: cap/speaker.wav: File too large\n", LAST_REPLY, true},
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
    const char* limits;    // shell commands run before the program, or nullptr
    const char* command;   // after the program's path; '@' is the pane's folder
    const char* redirect;  // for the program, in the pane's shell; '@' as above
    int signal_sent;       // sent once the dialogue runs; 0 for none
    int status;
    const char* told;  // what the file "err" holds, exactly once, or nullptr
    bool wav;          // whether the folder "cap" holds a whole WAV file and the first screen
};

const TerminalFault kTerminalFaults[] = {
    {"SigtermWhileReadingDevZero", nullptr, " --terminal --fast --mute", "</dev/zero", SIGTERM, 143,
     nullptr, false},
    {"StdoutOnAFullDevice", nullptr, " --terminal --fast --mute", "<@answers >/dev/full 2>@err", 0,
     1, "jibester: standard output: No space left on device\n", false},
    {"CaptureBeyondTheFileSizeLimit", "ulimit -f 100", " --terminal --fast --mute --capture @cap",
     "<@answers 2>@err", 0, 1, "/cap/speaker.wav: File too large\n", true},
};

void PrintTo(const TerminalFault& row, std::ostream* out) {
    *out << row.name;
}

class TerminalFaults : public ::testing::TestWithParam<TerminalFault> {};

std::string with_folder(std::string text, const fs::path& folder) {
    for (std::size_t at; (at = text.find('@')) != std::string::npos;) {
        text.replace(at, 1, folder.string() + "/");
    }
    return text;
}

TEST_P(TerminalFaults, EndWithTheirStatusAndGiveTheTerminalBack) {
    if (!testing::tmux_available()) GTEST_SKIP() << "tmux is not installed";
    const TerminalFault& row = GetParam();
    testing::TmuxPane pane;
    std::ofstream(pane.dir() / "answers", std::ios::binary) << kAnswers;
    std::string command = JIBESTER_BINARY + with_folder(row.command, pane.dir());
    if (row.limits) {
        command = "sh -c " +
                  testing::shell_quoted(std::string(row.limits) + "; exec \"$0\" \"$@\"") + " " +
                  command;
    }
    ASSERT_TRUE(pane.start(command, {80, 25, "screen", with_folder(row.redirect, pane.dir())}));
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
    if (row.wav) {
        EXPECT_EQ(wav_fault(pane.dir() / "cap" / "speaker.wav"), std::nullopt);
        EXPECT_TRUE(fs::exists(pane.dir() / "cap" / "screen-001.png"));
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

// ---- Out of memory, under an address-space limit just above what loading takes.

TEST(Faults, RunningOutOfMemoryIsToldAndTheCapturesFinished) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit under a limit";
#endif
    // From the least limit that loads the program, a megabyte at a time, until the whole run fits.
    int runs_out_of_memory = 0, with_sound = 0;
    for (int megabytes = 4; megabytes <= 96; ++megabytes) {
        const ShellRun run = run_shell("ulimit -v " + std::to_string(megabytes * 1024) +
                                           "; $JIBESTER --fast --capture cap <answers >out",
                                       std::chrono::seconds(30));
        const fs::path dir = run.dir;
        const fs::path wav = dir / "cap" / "speaker.wav";
        const bool loaded =
            run.err.find("error while loading shared libraries") == std::string::npos;
        const bool sanitized = run.err.find("Sanitizer") != std::string::npos;
        if (loaded && !sanitized && run.status != 0) {
            SCOPED_TRACE(std::to_string(megabytes) + " MB");
            ++runs_out_of_memory;
            EXPECT_EQ(run.status, 1) << run.err;
            EXPECT_EQ(count_of(run.err, "jibester: out of memory\n"), 1u) << run.err;
            // Beside it only a module that could not be mapped may be told.
            EXPECT_EQ(count_of(run.err, "jibester:"),
                      1u + count_of(run.err, "cannot load the module"))
                << run.err;
            // Where the memory ran out before the sound began, there is no speaker.wav.
            if (fs::exists(wav)) {
                ++with_sound;
                EXPECT_EQ(wav_fault(wav), std::nullopt);
            }
        }
        fs::remove_all(dir);
        if (sanitized) GTEST_SKIP() << "a sanitizer's shadow memory does not fit under a limit";
        if (loaded && run.status == 0) break;
    }
    if (runs_out_of_memory == 0)
        GTEST_SKIP() << "no limit both loads the program and is too little";
    EXPECT_GT(with_sound, 0) << "no run ran out of memory with its sound begun";
}

// ---- Keys whose bytes come in two reads, as over SSH or a serial line.

TEST(Faults, TerminalKeysSplitAcrossReadsArriveWhole) {
    if (!testing::tmux_available()) GTEST_SKIP() << "tmux is not installed";
    struct Case {
        const char* what;
        const char* environment;  // before the program, or ""
        std::string first, second;
        const char* shown;  // on the last screen
    };
    const Case cases[] = {
        {"a UTF-8 character split after its lead byte", "", "Jos\xc3", "\xa9\r",
         "What kind of name is Jos\xc3\xa9"},
        {"an ill-formed byte after a lead is one refused character", "", "Bo\xc3", "b\r",
         "What kind of name is Bob"},
        {"an arrow key split after its Esc, within ESCDELAY", "env ESCDELAY=1500 ", "Bobx\x1b",
         "[D\x7f\r", "What kind of name is Box"},
        {"an Esc alone is still the Esc key", "", "xx\x1b", "Bob\r", "What kind of name is Bob"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TmuxPane pane;
        ASSERT_TRUE(
            pane.start(std::string(c.environment) + JIBESTER_BINARY + " --terminal --fast"));
        ASSERT_TRUE(pane.wait_for_text("how old are you?"));
        for (const char* answer : {"25\r", "8\r", "3\r", "3\r", "he\r"}) {
            pane.keys("-H " + hex_bytes(answer));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_TRUE(pane.wait_for_text("your name")) << pane.screen();
        pane.keys("-H " + hex_bytes(c.first));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        pane.keys("-H " + hex_bytes(c.second));
        ASSERT_TRUE(pane.wait_for_text("What kind of name")) << pane.screen();
        EXPECT_NE(pane.screen().find(c.shown), std::string::npos) << pane.screen();
        pane.text("good");
        pane.keys("Enter");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pane.text("rock");
        pane.keys("Enter");
        EXPECT_EQ(pane.wait_for_exit(), 0);
    }
}

// ---- A terminal that cannot place its cursor, as Emacs' shell is (TERM=dumb).

TEST(Faults, ATerminalThatCannotPlaceItsCursorGetsThePlainText) {
    if (!testing::tmux_available()) GTEST_SKIP() << "tmux is not installed";
    struct Case {
        const char* what;
        const char* environment;
        const char* notice;
    };
    const Case cases[] = {
        {"dumb", "env TERM=dumb ", "the terminal type 'dumb' cannot place its cursor"},
        {"unknown", "env TERM=no-such-terminal ",
         "the terminal type 'no-such-terminal' is unknown"},
        {"unset", "env -u TERM ", "TERM is not set"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TmuxPane pane;
        ASSERT_TRUE(pane.start(c.environment + std::string(JIBESTER_BINARY) + " --fast",
                               {80, 40, "screen", "2>" + (pane.dir() / "err").string()}));
        ASSERT_TRUE(pane.wait_for_text("how old are you?")) << pane.screen();
        for (const char* answer : {"25", "8", "3", "3", "he", "Bob", "good", "rock"}) {
            pane.text(answer);
            pane.keys("Enter");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_EQ(pane.wait_for_exit(), 0);
        const std::string screen = pane.screen();
        EXPECT_NE(screen.find("HA! Rock stinks!"), std::string::npos) << screen;
        // The terminal showed the typed line; the program does not show it again.
        EXPECT_NE(screen.find("? Bob\n---"), std::string::npos) << screen;
        EXPECT_EQ(screen.find("\nBob\n"), std::string::npos) << screen;
        const std::string err = pane.file("err");
        // One notice, the only line of the program's own there.
        EXPECT_EQ(count_of(err, "jibester:"), 1u) << err;
        EXPECT_EQ(err.rfind(std::string("jibester: ") + c.notice, 0), 0u) << err;
    }
    // Asked for by name, the terminal front end still refuses such a terminal.
    testing::TmuxPane pane;
    ASSERT_TRUE(pane.start(std::string("env TERM=dumb ") + JIBESTER_BINARY + " --terminal",
                           {80, 25, "screen", "2>" + (pane.dir() / "err").string()}));
    EXPECT_EQ(pane.wait_for_exit(), 1);
    EXPECT_EQ(pane.file("err"), "jibester: the terminal type 'dumb' cannot place its cursor\n");
}

// ---- Stop signals while the terminal takes no output.

// The processor time a process has used, in seconds.
double cpu_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t end = text.rfind(')');  // the name may hold spaces
    if (end == std::string::npos) return 0;
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    long ticks = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14 || index == 15) ticks += std::stol(field);  // utime, stime
    }
    return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A stop must end the program within a second; the bound is wide for a loaded machine.
constexpr auto kStopBound = std::chrono::seconds(4);

// The pane's tmux server stopped (so nothing reads what the program writes)
// and the terminal resized 40 times, which redraws it whole each time.
TEST(Faults, AStopSignalEndsTheProgramWhileTheTerminalTakesNothing) {
    if (!testing::tmux_available()) GTEST_SKIP() << "tmux is not installed";
    // A terminal left non-blocking by an earlier program, too: waited on, not spun on.
    const std::string non_blocking = "python3 -c " +
                                     testing::shell_quoted(
                                         "import fcntl, os, sys\n"
                                         "flags = fcntl.fcntl(1, fcntl.F_GETFL)\n"
                                         "fcntl.fcntl(1, fcntl.F_SETFL, flags | os.O_NONBLOCK)\n"
                                         "os.execv(sys.argv[1], sys.argv[1:])") +
                                     " ";
    for (const std::string& wrapper : {std::string(), non_blocking}) {
        SCOPED_TRACE(wrapper.empty() ? "blocking" : "non-blocking");
        testing::TmuxPane pane;
        const fs::path cap = pane.dir() / "cap";
        ASSERT_TRUE(pane.start(wrapper + JIBESTER_BINARY + " --terminal --mute --capture " +
                                   testing::shell_quoted(cap.string()),
                               {80, 25, "screen", "2>" + (pane.dir() / "err").string()}));
        ASSERT_TRUE(pane.wait_for([&] { return fs::exists(cap / "screen-001.png"); }));
        const pid_t program = std::stoi(pane.file("pid"));
        const pid_t server = std::stoi(pane.format("#{pid}"));
        ::kill(server, SIGSTOP);
        for (int i = 0; i < 40; ++i) {
            ::kill(program, SIGWINCH);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const double before = cpu_seconds(program);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_LT(cpu_seconds(program) - before, 0.5) << "it spins while the terminal is full";
        const auto sent = std::chrono::steady_clock::now();
        pane.signal(SIGTERM);
        const bool ended = pane.wait_for([&] { return !pane.file("status").empty(); }, 20);
        const auto took = std::chrono::steady_clock::now() - sent;
        ::kill(server, SIGCONT);
        ASSERT_TRUE(ended) << "still running after SIGTERM";
        EXPECT_LT(took, kStopBound);
        EXPECT_EQ(pane.wait_for_exit(), 128 + SIGTERM);
        EXPECT_EQ(pane.file("stty-after"), pane.file("stty-before"));
        EXPECT_EQ(wav_fault(cap / "speaker.wav"), std::nullopt);
    }
}

// Whether `pid` has ended, leaving it to be reaped by its owner.
bool has_ended(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

// Sixel pictures to a pseudo-terminal that is never read: the writes block.
TEST(Faults, AStopSignalEndsTheProgramWhileItsPicturesAreNeverRead) {
    for (int number : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(number));
        testing::PtyProgram program({JIBESTER_BINARY, "--terminal", "--mute"}, "xterm-256color",
                                    {"TERM_PROGRAM=WezTerm"}, 30, 80, 10, 20);
        ASSERT_TRUE(program.running());
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the title, unread
        const auto sent = std::chrono::steady_clock::now();
        ::kill(program.pid(), number);
        while (!has_ended(program.pid()) &&
               std::chrono::steady_clock::now() - sent < std::chrono::seconds(20)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_LT(std::chrono::steady_clock::now() - sent, kStopBound);
        const auto status = program.wait_for_end(std::chrono::seconds(1));
        ASSERT_TRUE(status.has_value()) << "still running after the signal";
        ASSERT_TRUE(WIFEXITED(*status));
        EXPECT_EQ(WEXITSTATUS(*status), 128 + number);
    }
}

}  // namespace
}  // namespace jibester
