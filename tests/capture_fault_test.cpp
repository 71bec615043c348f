// The real binary's captures under faults: links planted in the capture
// folder, runs side by side in one folder, abrupt ends, and the X display
// going away under the window. What must survive is each run's files, whole
// and valid (speaker.wav's header counting exactly the samples in it).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "png_file.hpp"
#include "pty_program.hpp"
#include "run_binary.hpp"
#include "scratch_files.hpp"
#include "tmux_pane.hpp"
#include "video_file.hpp"
#include "wait_until.hpp"
#include "x_display.hpp"

// Last, for the macros it defines.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace jibester {
namespace {

namespace fs = std::filesystem;
using testing::fresh_dir;
using testing::read_all;
using namespace std::chrono_literals;

const std::string kAnswers = "25\r8\r3\r3\rhe\rBob\rgood\rrock\r";
const std::string kBanner = "============================JIBESTER V7.0";
const std::string kLock = ".jibester.lock";

std::uint32_t le32(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

// What is wrong with a 48 kHz mono 16-bit WAV file, or "" when nothing is.
std::string wav_fault(const fs::path& file) {
    const std::string wav = read_all(file);
    if (wav.size() < 44) return "only " + std::to_string(wav.size()) + " bytes";
    if (wav.substr(0, 4) != "RIFF" || wav.substr(8, 8) != "WAVEfmt " ||
        wav.substr(36, 4) != "data" || le32(wav, 24) != 48000u) {
        return "not a 48 kHz WAV header";
    }
    if (le32(wav, 4) != wav.size() - 8) return "RIFF size does not match the file";
    if (le32(wav, 40) != wav.size() - 44) {
        return "header counts " + std::to_string(le32(wav, 40)) + " data bytes, file holds " +
               std::to_string(wav.size() - 44);
    }
    return "";
}

std::size_t wav_data_bytes(const fs::path& file) {
    const std::string wav = read_all(file);
    return wav.size() < 44 ? 0 : le32(wav, 40);
}

using testing::wait_until;

// The exit status (or 128 + signal), or nothing if it has not ended in time;
// then it is killed, so that no test hangs.
std::optional<int> wait_at_most(pid_t pid, std::chrono::milliseconds limit) {
    int status = 0;
    if (!wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return std::nullopt;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

const std::set<std::string> kFirstQuestionFiles = {
    kLock, "screen-001.png", "screen-002.png", "screen-003.png", "screen-003.txt", "speaker.wav"};

// --- links planted under the captures' names ---

// Runs the program to its first question with captures into `dir`: headless
// from empty input, or in the terminal ended there with Ctrl-C and a key.
int run_to_the_first_question(const std::string& front_end, const fs::path& dir) {
    if (front_end == "--headless") {
        const auto done = testing::run_binary({"--headless", "--fast", "--capture", dir.string()},
                                              "", /*stdout_on_terminal=*/true);
        return done.status;
    }
    testing::PtyProgram program(
        {JIBESTER_BINARY, front_end, "--fast", "--mute", "--capture", dir.string()});
    // The title's last screen saved (over whatever was planted there): the
    // dialogue has begun.
    if (!wait_until([&] { return testing::read_png(dir / "screen-002.png").has_value(); })) {
        return -1;
    }
    program.send("\x03");
    if (!program.read_until("Hit any key", 10s)) return -1;
    program.send(" ");
    const int status = program.wait();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(CaptureFaults, PlantedFilesAreReplacedAndLinksNeverFollowed) {
    const std::vector<std::string> names = {"screen-001.png", "screen-002.png", "screen-003.png",
                                            "screen-003.txt", "speaker.wav"};
    enum class Plant { link_to_a_file, dangling_link, earlier_file };
    const std::vector<std::pair<Plant, std::string>> plants = {
        {Plant::link_to_a_file, "a link to a file outside"},
        {Plant::dangling_link, "a link to nothing"},
        {Plant::earlier_file, "an earlier run's file"}};
    const fs::path base = fresh_dir("planted");
    for (const std::string front_end : {"--headless", "--terminal"}) {
        for (const auto& [plant, what] : plants) {
            SCOPED_TRACE(front_end + ", " + what);
            const fs::path dir = base / "capture";
            const fs::path outside = base / "outside";
            fs::remove_all(base);
            fs::create_directories(dir);
            fs::create_directories(outside);
            for (const std::string& name : names) {
                if (plant == Plant::earlier_file) {
                    std::ofstream(dir / name) << "earlier";
                    continue;
                }
                if (plant == Plant::link_to_a_file) std::ofstream(outside / name) << "keep";
                fs::create_symlink(outside / name, dir / name);
            }

            // Three screens and the title's sound.
            EXPECT_EQ(run_to_the_first_question(front_end, dir), 0);
            EXPECT_EQ(names_in(dir), kFirstQuestionFiles);  // nothing temporary is left
            for (const std::string& name : names) {
                SCOPED_TRACE(name);
                EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / name)));
                if (plant == Plant::link_to_a_file) {
                    EXPECT_EQ(read_all(outside / name), "keep");
                } else if (plant == Plant::dangling_link) {
                    EXPECT_FALSE(fs::exists(outside / name));
                }
            }
            for (const char* png : {"screen-001.png", "screen-002.png", "screen-003.png"}) {
                EXPECT_TRUE(testing::read_png(dir / png)) << png;
            }
            EXPECT_EQ(read_all(dir / "screen-003.txt").rfind(kBanner, 0), 0u);
            EXPECT_EQ(wav_fault(dir / "speaker.wav"), "");
        }
    }
    fs::remove_all(base);
}

// --- runs side by side in one folder ---

TEST(CaptureFaults, ARunIntoAFolderInUseIsRefusedBeforeItStartsInEveryFrontEnd) {
    const fs::path dir = fresh_dir("in-use");
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    // The first run plays its title in real time and keeps the folder.
    testing::Child first = testing::spawn({"--headless", "--mute", "--capture", dir.string()});
    ASSERT_TRUE(wait_until([&] { return fs::exists(dir / "screen-001.png"); }));
    const std::string refusal = "jibester: cannot capture into \"" + dir.string() +
                                "\": another run of jibester is " + "capturing into it\n";

    for (const char* front_end : {"--headless", "--window"}) {
        SCOPED_TRACE(front_end);
        // No display for the window: the folder is refused before any front end is chosen.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) ::unsetenv(name);
        const auto second = testing::run_binary({front_end, "--fast", "--capture", dir.string()});
        EXPECT_EQ(second.status, 1);
        EXPECT_EQ(second.err, refusal);
        EXPECT_EQ(second.out, "");
    }
    if (testing::tmux_available()) {
        SCOPED_TRACE("--terminal");
        testing::TmuxPane pane;
        ASSERT_TRUE(pane.start(std::string(JIBESTER_BINARY) + " --terminal --capture " +
                               testing::shell_quoted(dir.string())));
        EXPECT_EQ(pane.wait_for_exit(), 1);
        // stty -a without its first line, which holds the size.
        const auto modes = [](const std::string& stty) {
            return stty.substr(std::min(stty.find('\n'), stty.size()));
        };
        EXPECT_FALSE(pane.file("stty-before").empty());
        EXPECT_EQ(modes(pane.file("stty-after")), modes(pane.file("stty-before")));
        EXPECT_NE(pane.screen().find("capturing into it"), std::string::npos) << pane.screen();
    }

    // The first run's files are its own and whole.
    EXPECT_EQ(names_in(dir), (std::set<std::string>{kLock, "screen-001.png", "speaker.wav"}));
    ::kill(first.pid, SIGTERM);
    EXPECT_EQ(testing::wait_for(first), 128 + SIGTERM);
    for (int fd : {first.in, first.out, first.err}) ::close(fd);
    EXPECT_EQ(wav_fault(dir / "speaker.wav"), "");
    EXPECT_TRUE(testing::read_png(dir / "screen-001.png"));
    EXPECT_TRUE(testing::read_png(dir / "screen-002.png"));  // the last screen, at the stop
    fs::remove_all(dir);
}

TEST(CaptureFaults, ManyRunsStartedAtOnceIntoOneFolderLeaveOneRunsFiles) {
    const fs::path base = fresh_dir("many-runs");
    ::signal(SIGPIPE, SIG_IGN);  // a refused run ends before its input is written
    // Two kinds of run, whose sound and last screen differ: the whole dialogue,
    // and the end of input at its first question.
    const std::vector<std::string> inputs = {kAnswers, ""};
    std::vector<testing::Finished> references;
    for (std::size_t kind = 0; kind < inputs.size(); ++kind) {
        const fs::path dir = base / ("alone-" + std::to_string(kind));
        references.push_back(
            testing::run_binary({"--headless", "--fast", "--capture", dir.string()}, inputs[kind]));
        ASSERT_EQ(references.back().status, 0) << references.back().err;
    }

    const fs::path shared = base / "shared";
    constexpr std::size_t kRuns = 12;
    std::vector<testing::Finished> runs(kRuns);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < kRuns; ++i) {
        threads.emplace_back([&, i] {
            runs[i] = testing::run_binary({"--headless", "--fast", "--capture", shared.string()},
                                          inputs[i % inputs.size()]);
        });
    }
    for (std::thread& t : threads) t.join();
    int finished = 0;
    for (std::size_t i = 0; i < kRuns; ++i) {
        SCOPED_TRACE("run " + std::to_string(i));
        if (runs[i].status == 0) {
            ++finished;
            EXPECT_EQ(runs[i].out, references[i % inputs.size()].out);
        } else {
            EXPECT_EQ(runs[i].status, 1);
            EXPECT_NE(runs[i].err.find("another run of jibester is capturing into it"),
                      std::string::npos)
                << runs[i].err;
            EXPECT_EQ(runs[i].out, "");
        }
    }
    EXPECT_GE(finished, 1);
    // Whichever runs went through, one after another, the folder holds the
    // files of one of them, none mixed with another's.
    EXPECT_EQ(wav_fault(shared / "speaker.wav"), "");
    const auto same_as = [&](const fs::path& alone) {
        if (names_in(shared) != names_in(alone)) return false;
        for (const std::string& name : names_in(alone)) {
            if (read_all(shared / name) != read_all(alone / name)) return false;
        }
        return true;
    };
    EXPECT_TRUE(same_as(base / "alone-0") || same_as(base / "alone-1"));
    fs::remove_all(base);
}

// --- abrupt ends ---

TEST(CaptureFaults, AnAbruptEndLeavesAValidSpeakerWavOfWhatWasPlayed) {
    const rlimit no_core{0, 0};  // SIGQUIT would dump one
    ::setrlimit(RLIMIT_CORE, &no_core);
    for (int number : {SIGKILL, SIGQUIT}) {
        SCOPED_TRACE(strsignal(number));
        const fs::path dir = fresh_dir("abrupt");
        testing::Child child = testing::spawn({"--headless", "--mute", "--capture", dir.string()});
        // A second of the title in real time.
        ASSERT_TRUE(wait_until([&] { return wav_data_bytes(dir / "speaker.wav") >= 96000; }));
        ::kill(child.pid, number);
        EXPECT_EQ(testing::wait_for(child), 128 + number);
        for (int fd : {child.in, child.out, child.err}) ::close(fd);
        EXPECT_EQ(wav_fault(dir / "speaker.wav"), "");
        EXPECT_GE(wav_data_bytes(dir / "speaker.wav"), 96000u);
        fs::remove_all(dir);
    }
}

// The screens are written on a thread of the capture's own; a stop signal
// still ends the run only once the screen that was showing is in its file.
TEST(CaptureFaults, AStopSignalEndsTheRunWithEveryScreenWritten) {
    for (int number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(number));
        const fs::path dir = fresh_dir("stopped-capture");
        testing::Child child = testing::spawn({"--headless", "--mute", "--capture", dir.string()});
        ASSERT_TRUE(wait_until([&] { return wav_data_bytes(dir / "speaker.wav") >= 96000; }));
        ::kill(child.pid, number);
        EXPECT_EQ(testing::wait_for(child), 128 + number);
        for (int fd : {child.in, child.out, child.err}) ::close(fd);
        // The title's first picture, whole, the moment the process is gone.
        const auto png = testing::read_png(dir / "screen-001.png");
        ASSERT_TRUE(png);
        EXPECT_EQ(png->width, 640);
        EXPECT_EQ(png->height, 480);
        fs::remove_all(dir);
    }
}

TEST(CaptureFaults, ASizeLimitMidBatchLeavesTheHeaderTrue) {
    const fs::path dir = fresh_dir("size-limit");
    fs::create_directories(dir);
    // 200 blocks of 512 bytes: the limit falls inside a batch of samples.
    const std::string command = "ulimit -f 200; exec " + std::string(JIBESTER_BINARY) +
                                " --headless --fast --capture " +
                                testing::shell_quoted((dir / "cap").string()) + " </dev/null";
    testing::command_output("sh -c " + testing::shell_quoted(command) + " 2>" +
                            testing::shell_quoted((dir / "err").string()));
    EXPECT_NE(read_all(dir / "err").find("speaker.wav: File too large"), std::string::npos)
        << read_all(dir / "err");
    EXPECT_EQ(wav_fault(dir / "cap" / "speaker.wav"), "");
    EXPECT_GT(wav_data_bytes(dir / "cap" / "speaker.wav"), 0u);
    EXPECT_TRUE(testing::read_png(dir / "cap" / "screen-003.png"));
    fs::remove_all(dir);
}

// --- a capture folder used a second time ---

struct CaptureRun {
    int status = -1;
    std::string err;
};

CaptureRun whole_run(const fs::path& dir) {
    const auto done = testing::run_binary({"--fast", "--capture", dir.string()}, kAnswers);
    return {done.status, done.err};
}

// Stopped a tenth of a second in, during the title in real time.
CaptureRun stopped_run(const fs::path& dir) {
    testing::Child child = testing::spawn({"--headless", "--mute", "--capture", dir.string()});
    std::this_thread::sleep_for(100ms);
    ::kill(child.pid, SIGTERM);
    ::close(child.in);
    ::close(child.out);
    CaptureRun run;
    run.err = read_all(child.err);
    run.status = testing::wait_for(child);
    return run;
}

bool is_capture_file(const std::string& name) {
    return name.rfind("screen-", 0) == 0 || name.rfind("speaker", 0) == 0;
}

// The files of other kinds in the folder, which no run removes.
const std::vector<std::pair<std::string, std::string>> kOtherFiles = {
    {"screenshot-001.png", "a screenshot"}, {"video-001.mp4", "a video"}, {"notes.txt", "notes"}};

TEST(CaptureFaults, AFolderUsedTwiceHoldsOnlyTheSecondRunsFiles) {
    const fs::path reference = fresh_dir("twice-reference");
    ASSERT_EQ(whole_run(reference).status, 0);
    struct Case {
        const char* order;
        CaptureRun (*first)(const fs::path&);
        CaptureRun (*second)(const fs::path&);
        int second_status;
    };
    const Case cases[] = {{"stopped, then whole", stopped_run, whole_run, 0},
                          {"whole, then stopped", whole_run, stopped_run, 128 + SIGTERM}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order);
        const fs::path dir = fresh_dir("twice");
        c.first(dir);
        std::size_t earlier = 0;
        for (const auto& name : names_in(dir)) {
            if (!is_capture_file(name)) continue;
            ++earlier;
            // Marked as old, to tell them from this run's.
            fs::last_write_time(dir / name, fs::file_time_type::clock::now() - 24h);
        }
        ASSERT_GE(earlier, 2u);
        for (const auto& [name, text] : kOtherFiles) std::ofstream(dir / name) << text;

        const CaptureRun run = c.second(dir);
        EXPECT_EQ(run.status, c.second_status) << run.err;
        EXPECT_NE(run.err.find(dir.string() + ": replaced " + std::to_string(earlier) +
                               " files of an earlier run\n"),
                  std::string::npos)
            << run.err;
        for (const auto& name : names_in(dir)) {
            if (!is_capture_file(name)) continue;
            EXPECT_GT(fs::last_write_time(dir / name), fs::file_time_type::clock::now() - 1h)
                << name << " is the earlier run's";
        }
        for (const auto& [name, text] : kOtherFiles) EXPECT_EQ(read_all(dir / name), text);
        if (c.second == whole_run) {
            // A --fast run's files are the same every time.
            for (const auto& name : names_in(reference)) {
                EXPECT_EQ(read_all(dir / name), read_all(reference / name)) << name;
            }
            std::set<std::string> captured;
            for (const auto& name : names_in(dir)) {
                if (is_capture_file(name)) captured.insert(name);
            }
            std::set<std::string> expected = names_in(reference);
            expected.erase(kLock);
            EXPECT_EQ(captured, expected);
        } else {
            // Where the stopped run has a screen-003.txt of its own (its screen at
            // the stop), it is not the whole dialogue's last screen.
            if (fs::exists(dir / "screen-003.txt")) {
                EXPECT_NE(read_all(dir / "screen-003.txt"), read_all(reference / "screen-003.txt"));
            }
            EXPECT_EQ(wav_fault(dir / "speaker.wav"), "");
        }
        fs::remove_all(dir);
    }
    fs::remove_all(reference);
}

// --- the display going away under the window ---

bool have_xvfb() {
    return testing::command_output("command -v Xvfb").find("Xvfb") != std::string::npos;
}

TEST(CaptureFaults, ALostDisplayEndsTheWindowedRunWithItsCapturesFinished) {
    if (!have_xvfb()) GTEST_SKIP() << "Xvfb is not installed";
    struct Case {
        const char* when;
        bool fast;
    };
    for (const Case& c : {Case{"at the first question", true}, Case{"during the title", false}}) {
        SCOPED_TRACE(c.when);
        testing::XServer server;
        ASSERT_TRUE(server.running());
        testing::show_windows_on(server);
        const fs::path dir = fresh_dir("lost-display");
        std::vector<std::string> arguments = {"--window", "--mute", "--capture", dir.string()};
        if (c.fast) arguments.push_back("--fast");
        // On a terminal of its own, so that the text goes to the window and the
        // answer is awaited in the window.
        arguments.insert(arguments.begin(), JIBESTER_BINARY);
        testing::PtyProgram program(arguments);
        std::size_t screens_before = 0;
        if (c.fast) {
            // The dialogue's first screen has replaced the title and waits for an answer.
            ASSERT_TRUE(wait_until([&] { return fs::exists(dir / "screen-002.png"); }))
                << program.received();
            std::this_thread::sleep_for(300ms);
            screens_before = 2;
        } else {
            ASSERT_TRUE(wait_until([&] { return wav_data_bytes(dir / "speaker.wav") >= 96000; }));
            for (const auto& name : names_in(dir)) screens_before += name.ends_with(".png");
        }
        server.stop();
        const bool told =
            program.read_until("the connection to the display " + server.name() + " was lost", 20s);
        EXPECT_TRUE(told) << program.received();
        if (!told) ::kill(program.pid(), SIGKILL);  // it would never end
        const int status = program.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;

        // The screen showing when the display went is saved, and the sound is whole.
        char last[32];
        std::snprintf(last, sizeof last, "screen-%03zu", screens_before + 1);
        const auto png = testing::read_png(dir / (std::string(last) + ".png"));
        ASSERT_TRUE(png) << last;
        if (c.fast) {
            EXPECT_EQ(read_all(dir / "screen-003.txt").rfind(kBanner, 0), 0u);
            EXPECT_EQ(names_in(dir), kFirstQuestionFiles);
        } else {
            EXPECT_EQ(png->width, 640);
        }
        EXPECT_EQ(wav_fault(dir / "speaker.wav"), "");
        EXPECT_GE(wav_data_bytes(dir / "speaker.wav"), 96000u);
        fs::remove_all(dir);
    }
}

std::size_t pictures_in(const fs::path& dir) {
    std::size_t count = 0;
    for (const auto& name : names_in(dir)) count += name.ends_with(".png");
    return count;
}

// A stop must end the program within a second; the bound is wide for a loaded machine.
constexpr auto kStopBound = 4s;

// The X server stopped (kill -STOP) under a running window: the program's
// thread waits on it for ever, and a stop signal still ends the run with its
// last screen saved.
TEST(CaptureFaults, AStopSignalEndsTheWindowOnAFrozenDisplayWithTheLastScreenSaved) {
    if (!have_xvfb()) GTEST_SKIP() << "Xvfb is not installed";
    testing::XServer server;
    ASSERT_TRUE(server.running());
    testing::show_windows_on(server);
    const fs::path dir = fresh_dir("frozen-display");
    testing::Child child = testing::spawn({"--window", "--mute", "--capture", dir.string()});
    ASSERT_TRUE(wait_until([&] { return wav_data_bytes(dir / "speaker.wav") >= 48000; }));
    ::kill(server.pid(), SIGSTOP);
    std::this_thread::sleep_for(500ms);  // the program now waits on the server
    const std::size_t screens_before = pictures_in(dir);
    const auto sent = std::chrono::steady_clock::now();
    ::kill(child.pid, SIGTERM);
    const auto status = wait_at_most(child.pid, 20s);
    const auto took = std::chrono::steady_clock::now() - sent;
    ::kill(server.pid(), SIGCONT);
    ::close(child.in);
    ::close(child.out);
    const std::string err = read_all(child.err);
    ASSERT_TRUE(status.has_value()) << "still running after SIGTERM";
    EXPECT_LT(took, kStopBound);
    EXPECT_EQ(*status, 128 + SIGTERM) << err;
    EXPECT_NE(err.find("jibester: stopped by signal 15\n"), std::string::npos) << err;
    // The screen showing at the stop is saved after those before it.
    const std::size_t screens = pictures_in(dir);
    EXPECT_GT(screens, screens_before);
    char last[32];
    std::snprintf(last, sizeof last, "screen-%03zu.png", screens);
    EXPECT_TRUE(testing::read_png(dir / last)) << last;
    EXPECT_EQ(wav_fault(dir / "speaker.wav"), "");
    fs::remove_all(dir);
}

// A frozen display at start counts as none: --window says so, and the
// default takes the terminal instead of hanging with nothing shown.
TEST(CaptureFaults, AFrozenDisplayAtStartCountsAsNone) {
    if (!have_xvfb()) GTEST_SKIP() << "Xvfb is not installed";
    testing::XServer server;
    ASSERT_TRUE(server.running());
    testing::show_windows_on(server);
    ::kill(server.pid(), SIGSTOP);
    const auto window = testing::run_binary({"--window", "--fast", "--mute"}, kAnswers);
    EXPECT_EQ(window.status, 1);
    EXPECT_NE(window.err.find("cannot open a window: the display DISPLAY=" + server.name() +
                              " does not answer"),
              std::string::npos)
        << window.err;
    {
        testing::PtyProgram program({JIBESTER_BINARY, "--fast", "--mute"}, "xterm-256color",
                                    {"DISPLAY=" + server.name()});
        EXPECT_TRUE(program.read_until("how old are you", 20s)) << program.received();
    }
    ::kill(server.pid(), SIGCONT);
}

TEST(CaptureFaults, ALostDisplayAfterTheEndLeavesTheCapturesWhole) {
    if (!have_xvfb()) GTEST_SKIP() << "Xvfb is not installed";
    testing::XServer server;
    ASSERT_TRUE(server.running());
    testing::show_windows_on(server);
    const fs::path dir = fresh_dir("lost-after-end");
    // A pipe of answers that ends at the first question; the window then shows
    // the last screen until a key.
    testing::Child child =
        testing::spawn({"--window", "--mute", "--fast", "--capture", dir.string()},
                       /*stdout_on_terminal=*/false, /*close_stdin=*/false);
    ::close(child.in);
    ASSERT_TRUE(wait_until([&] { return fs::exists(dir / "screen-003.png"); }));
    std::this_thread::sleep_for(300ms);
    server.stop();
    EXPECT_EQ(wait_at_most(child.pid, 20s), 1);
    const std::string out = testing::read_all(child.out);
    const std::string err = testing::read_all(child.err);
    EXPECT_NE(err.find("was lost"), std::string::npos) << err;
    EXPECT_EQ(out, "") << "the window is the console";
    EXPECT_NE(read_all(dir / "screen-003.txt").find("Input past end of file"), std::string::npos);
    EXPECT_EQ(names_in(dir), kFirstQuestionFiles);
    EXPECT_EQ(wav_fault(dir / "speaker.wav"), "");
    fs::remove_all(dir);
}

// The window named `title` on `display`, or 0.
Window find_window(Display* display, Window parent, const char* title) {
    char* name = nullptr;
    if (XFetchName(display, parent, &name) && name) {
        const bool found = std::strcmp(name, title) == 0;
        XFree(name);
        if (found) return parent;
    }
    Window root = 0, up = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(display, parent, &root, &up, &children, &count)) {
        for (unsigned i = 0; i < count && !found; ++i) {
            found = find_window(display, children[i], title);
        }
        if (children) XFree(children);
    }
    return found;
}

TEST(CaptureFaults, TheWindowsScreenshotTakesAFreeNameAndFollowsNoLink) {
    if (!have_xvfb()) GTEST_SKIP() << "Xvfb is not installed";
    testing::XServer server;
    ASSERT_TRUE(server.running());
    testing::show_windows_on(server);
    const fs::path base = fresh_dir("screenshot");
    const fs::path dir = base / "capture";
    fs::create_directories(dir);
    std::ofstream(base / "victim") << "keep";
    fs::create_symlink(base / "nowhere", dir / "screenshot-001.png");
    fs::create_symlink(base / "victim", dir / "screenshot-002.png");

    testing::PtyProgram program(
        {JIBESTER_BINARY, "--window", "--mute", "--fast", "--capture", dir.string()});
    ASSERT_TRUE(wait_until([&] { return fs::exists(dir / "screen-002.png"); }))
        << program.received();
    Display* display = XOpenDisplay(server.name().c_str());
    ASSERT_TRUE(display);
    Window window = 0;
    ASSERT_TRUE(wait_until([&] {
        return (window = find_window(display, DefaultRootWindow(display), "JIBESTER")) != 0;
    }));
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    testing::send_ctrl_key(display, window, XK_F5);
    const std::string saved = "screenshot saved as " + (dir / "screenshot-003.png").string();
    EXPECT_TRUE(program.read_until(saved, 10s)) << program.received();
    XCloseDisplay(display);

    EXPECT_EQ(read_all(base / "victim"), "keep");
    EXPECT_FALSE(fs::exists(base / "nowhere"));
    const auto png = testing::read_png(dir / "screenshot-003.png");
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width, 720);
    // Ended by taking its display away: a stop signal would end it through
    // SDL's teardown, where libdbus leaves a leak that LeakSanitizer reports.
    server.stop();
    EXPECT_TRUE(program.read_until("was lost", 20s)) << program.received();
    EXPECT_EQ(WEXITSTATUS(program.wait()), 1);
    fs::remove_all(base);
}

TEST(CaptureFaults, CtrlF7RecordsAVideoNamedInTheTitleAndALostDisplayFinishesIt) {
    if (!have_xvfb()) GTEST_SKIP() << "Xvfb is not installed";
    testing::XServer server;
    ASSERT_TRUE(server.running());
    testing::show_windows_on(server);
    const fs::path dir = fresh_dir("video-hotkey");
    // In real time, so that the title's seven seconds pass while it records.
    testing::PtyProgram program({JIBESTER_BINARY, "--window", "--mute", "--capture", dir.string()});
    Display* display = XOpenDisplay(server.name().c_str());
    ASSERT_TRUE(display);
    Window window = 0;
    ASSERT_TRUE(wait_until([&] {
        return (window = find_window(display, DefaultRootWindow(display), "JIBESTER")) != 0;
    })) << program.received();
    // Focus goes only to a window on the screen.
    ASSERT_TRUE(wait_until([&] {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(display, window, &attributes) &&
               attributes.map_state == IsViewable;
    }));
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    const fs::path first = dir / "video-001.mp4", second = dir / "video-002.mp4";

    testing::send_ctrl_key(display, window, XK_F7);
    EXPECT_TRUE(program.read_until("recording video as " + first.string(), 10s))
        << program.received();
    EXPECT_TRUE(wait_until([&] {
        return find_window(display, DefaultRootWindow(display),
                           "JIBESTER (recording video-001.mp4)") != 0;
    }));
    std::this_thread::sleep_for(1500ms);
    testing::send_ctrl_key(display, window, XK_F7);
    EXPECT_TRUE(program.read_until("video saved as " + first.string(), 10s)) << program.received();
    const std::string saved_title = "JIBESTER: video saved as " + first.string();
    EXPECT_TRUE(wait_until([&] {
        return find_window(display, DefaultRootWindow(display), saved_title.c_str()) != 0;
    }));
    // It is finished on the recording's own thread, while the program goes on.
    EXPECT_TRUE(wait_until([&] {
        return testing::picture_seconds(first) >= 1.0 &&
               testing::stated_duration(first).find('.') != std::string::npos;
    }));

    testing::send_ctrl_key(display, window, XK_F7);
    EXPECT_TRUE(program.read_until("recording video as " + second.string(), 10s))
        << program.received();
    std::this_thread::sleep_for(1000ms);
    XCloseDisplay(display);
    server.stop();
    EXPECT_TRUE(program.read_until("was lost", 20s)) << program.received();
    EXPECT_EQ(WEXITSTATUS(program.wait()), 1);
    EXPECT_GE(testing::picture_seconds(second), 0.5);
    EXPECT_NE(testing::stated_duration(second).find('.'), std::string::npos)
        << "the file was finished, not cut off";
    fs::remove_all(dir);
}

}  // namespace
}  // namespace jibester
