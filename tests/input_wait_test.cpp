// The real binary in real time, waiting for an answer from a pipe that stays
// empty, in each front end: the title's tune plays out on its own clock, the
// audio device closes, the program sleeps, and a SIGTERM ends the wait.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "run_binary.hpp"
#include "scratch_files.hpp"
#include "tmux_pane.hpp"
#include "wait_until.hpp"
#include "x_display.hpp"

// Last, for the macros it defines.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace jibester {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::fresh_dir;

// The title with its tune, then the first question.
constexpr auto kTitleLength = 7500ms;
// Wake-ups counted over this stretch of the wait.
constexpr auto kStretch = 3s;

using testing::wait_until;

struct Thread {
    std::string name;
    long switches = 0;  // each one a sleep, and so a wake-up
};

std::map<std::string, Thread> threads_of(pid_t pid) {
    std::map<std::string, Thread> threads;
    const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(tasks, ec)) {
        Thread thread;
        std::ifstream(task.path() / "comm") >> thread.name;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("voluntary_ctxt_switches:") ||
                line.starts_with("nonvoluntary_ctxt_switches:")) {
                thread.switches += std::stol(line.substr(line.find(':') + 1));
            }
        }
        threads[task.path().filename()] = thread;
    }
    return threads;
}

// SDL plays an open device on a thread of its own.
bool device_open(pid_t pid) {
    for (const auto& [id, thread] : threads_of(pid)) {
        if (thread.name.starts_with("SDLAudioP")) return true;
    }
    return false;
}

// Wake-ups a second of each thread but the main one, and of the main one.
struct WakeUps {
    double others = 0, main = 0;
};

WakeUps wake_ups(pid_t pid) {
    const auto before = threads_of(pid);
    std::this_thread::sleep_for(kStretch);
    const auto after = threads_of(pid);
    WakeUps rates;
    const double seconds = std::chrono::duration<double>(kStretch).count();
    for (const auto& [id, thread] : after) {
        const auto was = before.find(id);
        const double rate = static_cast<double>(thread.switches -
                                                (was == before.end() ? 0 : was->second.switches)) /
                            seconds;
        if (id == std::to_string(pid)) {
            rates.main = rate;
        } else {
            rates.others = std::max(rates.others, rate);
        }
    }
    return rates;
}

std::vector<std::int16_t> wav_samples(const fs::path& file) {
    const std::string wav = testing::read_all(file);
    std::vector<std::int16_t> samples(wav.size() < 44 ? 0 : (wav.size() - 44) / 2);
    if (!samples.empty()) std::memcpy(samples.data(), wav.data() + 44, samples.size() * 2);
    return samples;
}

// speaker.wav of the fast clock with the answer there at once: every note
// where the title's clock puts it.
const std::vector<std::int16_t>& fast_title() {
    static const std::vector<std::int16_t> samples = [] {
        const fs::path dir = fresh_dir("wait-fast");
        testing::run_binary({"--headless", "--fast", "--capture", dir.string()}, "25\r");
        auto read = wav_samples(dir / "speaker.wav");
        fs::remove_all(dir);
        return read;
    }();
    return samples;
}

// The run's speaker.wav begins as the fast one does, sample for sample: the
// last note came when it was due, although the program was reading by then.
void expect_the_title_on_its_clock(const fs::path& capture) {
    const auto& fast = fast_title();
    ASSERT_GT(fast.size(), 7u * 48000u);
    const auto real = wav_samples(capture / "speaker.wav");
    ASSERT_GE(real.size(), fast.size());
    std::size_t first_difference = fast.size();
    for (std::size_t i = 0; i < fast.size() && first_difference == fast.size(); ++i) {
        if (real[i] != fast[i]) first_difference = i;
    }
    EXPECT_EQ(first_difference, fast.size())
        << "at " << static_cast<double>(first_difference) / 48.0 << " ms";
}

// Once the tune has played out: the device closed and every thread asleep.
void expect_a_quiet_wait(pid_t pid) {
    std::this_thread::sleep_for(kTitleLength);
    ASSERT_TRUE(wait_until([&] { return !device_open(pid); }, 20s)) << "the device stays open";
    const WakeUps rates = wake_ups(pid);
    EXPECT_LE(rates.others, 1.0);
    EXPECT_LE(rates.main, 1.0);
    EXPECT_FALSE(device_open(pid));
}

// Generous for a loaded machine; bench/pipe_wait.py has the figures.
constexpr auto kStopLimit = 2s;

class PipeWait : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("SDL_AUDIODRIVER", "dummy", 1); }
};

TEST_F(PipeWait, HeadlessPlaysOutClosesTheDeviceSleepsAndStops) {
    const fs::path dir = fresh_dir("wait-headless");
    const testing::Child child = testing::spawn({"--headless", "--capture", dir.string()});
    ASSERT_GT(child.pid, 0);
    std::string out;
    std::thread reader([&] { out = testing::read_all(child.out); });
    expect_a_quiet_wait(child.pid);
    const auto stopped_at = std::chrono::steady_clock::now();
    ::kill(child.pid, SIGTERM);
    EXPECT_EQ(testing::wait_for(child), 128 + SIGTERM);
    EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, kStopLimit);
    reader.join();
    ::close(child.in);
    ::close(child.err);
    // What was written before the wait reached the reader while it waited.
    EXPECT_NE(out.find("how old are you?"), std::string::npos) << out;
    expect_the_title_on_its_clock(dir);
    fs::remove_all(dir);
}

TEST_F(PipeWait, TheTerminalShowsTheQuestionRedrawsAndStops) {
    if (!testing::tmux_available()) GTEST_SKIP() << "tmux is not installed";
    testing::TmuxPane pane;
    const fs::path dir = pane.dir() / "capture";
    const fs::path fifo = pane.dir() / "answers";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Held open with nothing in it: the program's input never ends.
    const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_TRUE(pane.start(std::string(JIBESTER_BINARY) + " --terminal --capture " +
                               testing::shell_quoted(dir.string()),
                           {80, 25, "screen", "<" + testing::shell_quoted(fifo.string())}));
    ASSERT_TRUE(pane.wait_for_text("how old are you?", 30));
    ASSERT_TRUE(wait_until([&] { return pane.program_started(); }, 5s));
    const pid_t pid = std::stoi(pane.file("pid"));
    expect_a_quiet_wait(pid);

    // Something else draws over it while it is stopped; it draws itself
    // again when it goes on, and after a resize.
    ::kill(pid, SIGSTOP);
    const std::string tty = pane.format("#{pane_tty}");
    std::ofstream(tty) << "\033[H\033[2Jscribbled over" << std::flush;
    ASSERT_TRUE(pane.wait_for_text("scribbled over", 10));
    ::kill(pid, SIGCONT);
    EXPECT_TRUE(pane.wait_for(
        [&] {
            const std::string screen = pane.screen();
            return screen.find("how old are you?") != std::string::npos &&
                   screen.find("scribbled") == std::string::npos;
        },
        10));
    pane.resize(90, 30);
    EXPECT_TRUE(pane.wait_for([&] { return pane.lines().size() == 30; }, 10));
    EXPECT_TRUE(pane.wait_for_text("how old are you?", 10));

    const auto stopped_at = std::chrono::steady_clock::now();
    pane.signal(SIGTERM);
    EXPECT_TRUE(wait_until([&] { return ::kill(pid, 0) != 0; }, kStopLimit));
    EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, kStopLimit);
    EXPECT_EQ(pane.wait_for_exit(), 128 + SIGTERM);
    ::close(writer);
    expect_the_title_on_its_clock(dir);
}

constexpr unsigned long kMakersRed = 0xAA0000;

// Sampled over more than a blink's cycle: the cursor at the first question
// (after "? " on the fifth row, where nothing else is drawn) and the makers'
// blinking line are in every sample.
void expect_the_blink_held(testing::XServer& server, Window window) {
    const auto [width, height] = server.size(window);
    const int cell_width = width / 80, cell_height = height / 25;
    int with_cursor = 0, with_red = 0;
    constexpr int kSamples = 30;
    for (int i = 0; i < kSamples; ++i) {
        // The cell's lowest lines, which the scaling may spread into the next row.
        with_cursor += server.count_lit_pixels(window, 2 * cell_width + 1, 4 * cell_height + 1,
                                               cell_width - 2, cell_height * 3 / 2) > 3;
        with_red += server.count_pixels(window, kMakersRed) > 100;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(with_cursor, kSamples);
    EXPECT_EQ(with_red, kSamples);
}

TEST_F(PipeWait, TheWindowPresentsSleepsAndStops) {
    if (testing::command_output("command -v Xvfb").find("Xvfb") == std::string::npos) {
        GTEST_SKIP() << "Xvfb is not installed";
    }
    testing::XServer server;
    ASSERT_TRUE(server.running());
    testing::show_windows_on(server);
    const fs::path dir = fresh_dir("wait-window");
    const testing::Child child = testing::spawn({"--window", "--capture", dir.string()});
    ASSERT_GT(child.pid, 0);
    const Window window = server.find_window("JIBESTER", 20s);
    ASSERT_NE(window, 0u);
    // At the first question neither the makers' blinking line nor the
    // cursor blinks while the answers come from the pipe.
    expect_a_quiet_wait(child.pid);
    // The dialogue is on the screen: its banner in blue and its question in white.
    EXPECT_TRUE(testing::XServer::wait_for(
        [&] {
            return server.count_pixels(window, 0x0000AA) > 500 &&
                   server.count_pixels(window, 0xFFFFFF) > 500;
        },
        10s));
    expect_the_blink_held(server, window);

    // The answers up to the name scroll the makers' line away: with nothing
    // blinking, the window sleeps at that question too.
    const std::string answers = "25\r8\r3\r3\rhe\r";
    ASSERT_EQ(::write(child.in, answers.data(), answers.size()),
              static_cast<ssize_t>(answers.size()));
    const auto no_red_for_a_blink_cycle = [&] {
        for (int i = 0; i < 20; ++i) {
            if (server.count_pixels(window, kMakersRed) > 0) return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    };
    EXPECT_TRUE(testing::XServer::wait_for(no_red_for_a_blink_cycle, 20s));
    std::this_thread::sleep_for(3s);  // the answers' bells
    ASSERT_TRUE(wait_until([&] { return !device_open(child.pid); }, 20s));
    const WakeUps rates = wake_ups(child.pid);
    EXPECT_LE(rates.main, 1.0);
    EXPECT_LE(rates.others, 1.0);

    const auto stopped_at = std::chrono::steady_clock::now();
    ::kill(child.pid, SIGTERM);
    EXPECT_EQ(testing::wait_for(child), 128 + SIGTERM);
    EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, kStopLimit);
    for (int fd : {child.in, child.out, child.err}) ::close(fd);
    expect_the_title_on_its_clock(dir);
    fs::remove_all(dir);
}

long peak_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    }
    return 0;
}

double cpu_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i >= 14) ticks += std::stol(field);  // user and system time
    }
    return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct LineRun {
    long peak_kib = 0;
    std::chrono::steady_clock::duration stop_time{};
    int status = -1;
};

// The window on the fast clock is given `line` as its first answer, every
// byte past the editor's room refused with a bell, then waits on the open
// pipe for the next; its peak memory there, and how soon SIGTERM ends it.
LineRun refused_line(const std::string& line) {
    const testing::Child child = testing::spawn({"--window", "--fast", "--mute"});
    LineRun run;
    if (child.pid <= 0) return run;
    std::thread reader([fd = child.out] { testing::read_all(fd); });
    std::thread error_reader([fd = child.err] { testing::read_all(fd); });
    for (std::size_t sent = 0; sent < line.size();) {
        const ssize_t n = ::write(child.in, line.data() + sent, line.size() - sent);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    // Settled once it has stopped using the processor for a while.
    double last = -1;
    for (int i = 0; i < 600; ++i) {
        std::this_thread::sleep_for(100ms);
        const double now = cpu_seconds(child.pid);
        if (now == last) break;
        last = now;
    }
    run.peak_kib = peak_kib(child.pid);
    const auto stopped_at = std::chrono::steady_clock::now();
    ::kill(child.pid, SIGTERM);
    run.status = testing::wait_for(child);
    run.stop_time = std::chrono::steady_clock::now() - stopped_at;
    ::close(child.in);
    reader.join();
    error_reader.join();
    return run;
}

TEST_F(PipeWait, AWindowOnTheFastClockKeepsNoBellsForARefusedLine) {
    if (testing::command_output("command -v Xvfb").find("Xvfb") == std::string::npos) {
        GTEST_SKIP() << "Xvfb is not installed";
    }
    testing::XServer server;
    ASSERT_TRUE(server.running());
    testing::show_windows_on(server);
    const LineRun small = refused_line("a\r");
    const LineRun large = refused_line(std::string(10'000'000, 'a') + "\r");
    EXPECT_EQ(small.status, 128 + SIGTERM);
    EXPECT_EQ(large.status, 128 + SIGTERM);
    EXPECT_GT(small.peak_kib, 0);
    EXPECT_LT(large.peak_kib - small.peak_kib, 5 * 1024);
    EXPECT_LT(large.stop_time, kStopLimit);
}

using SoundOutput = PipeWait;

TEST_F(SoundOutput, VolumeZeroOpensNoDeviceAndTheLoudestLeavesHeadroom) {
    // During the title's tones: the default opens a device, volume 0 none.
    for (const char* volume : {"50", "0"}) {
        SCOPED_TRACE(volume);
        const testing::Child child = testing::spawn({"--headless", "--volume", volume});
        ASSERT_GT(child.pid, 0);
        const bool opened = wait_until([&] { return device_open(child.pid); }, 3s);
        EXPECT_EQ(opened, std::string(volume) != "0");
        ::kill(child.pid, SIGTERM);
        EXPECT_EQ(testing::wait_for(child), 128 + SIGTERM);
        for (int fd : {child.in, child.out, child.err}) ::close(fd);
    }
    // The whole dialogue at the loudest: loud, and never at full scale.
    const fs::path dir = fresh_dir("loudest");
    const auto done = testing::run_binary({"--fast", "--volume", "100", "--capture", dir.string()},
                                          "twenty\r25\r8\r3\r3\rhe\rBob\rgood\rrock\r");
    EXPECT_EQ(done.status, 0) << done.err;
    const auto samples = wav_samples(dir / "speaker.wav");
    ASSERT_GT(samples.size(), 7u * 48000u);
    int peak = 0;
    for (std::int16_t s : samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
    EXPECT_LT(peak, 32767);
    EXPECT_GT(peak, 16384);
    fs::remove_all(dir);
}

TEST_F(SoundOutput, AReopenedDeviceStartsWithSilenceAndPlaysTheWholeBell) {
    // SDL's disk driver writes what the device is given to a file, begun
    // anew at each opening.
    const fs::path dir = fresh_dir("reopened");
    const fs::path played = dir / "device.raw";
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", played.c_str(), 1);
    // Output on a terminal, so that the reply's BEL rings the machine's bell.
    const testing::Child child =
        testing::spawn({"--headless", "--capture", (dir / "capture").string()}, true);
    ASSERT_GT(child.pid, 0);
    std::thread reader([fd = child.out] { testing::read_all(fd); });
    std::this_thread::sleep_for(kTitleLength);
    ASSERT_TRUE(wait_until([&] { return !device_open(child.pid); }, 20s));
    ASSERT_EQ(::write(child.in, "25\r", 3), 3);
    ASSERT_TRUE(wait_until([&] { return device_open(child.pid); }, 10s));
    std::this_thread::sleep_for(1s);  // the bell's quarter second and more
    ::kill(child.pid, SIGTERM);
    EXPECT_EQ(testing::wait_for(child), 128 + SIGTERM);
    for (int fd : {child.in, child.err}) ::close(fd);
    reader.join();

    // The bell in the capture: the first sound after the title's.
    const auto captured = wav_samples(dir / "capture" / "speaker.wav");
    std::size_t bell = fast_title().size();
    while (bell < captured.size() && captured[bell] == 0) ++bell;
    ASSERT_LT(bell + 12000, captured.size());
    const std::vector<std::int16_t> ring(captured.begin() + static_cast<long>(bell),
                                         captured.begin() + static_cast<long>(bell) + 12000);
    const std::string raw = testing::read_all(played);
    std::vector<std::int16_t> device(raw.size() / 2);
    std::memcpy(device.data(), raw.data(), device.size() * 2);
    std::size_t first_sound = 0;
    while (first_sound < device.size() && device[first_sound] == 0) ++first_sound;
    EXPECT_GE(first_sound, 480u) << "10 ms of silence before the sound";
    ASSERT_LE(first_sound + ring.size(), device.size());
    EXPECT_TRUE(
        std::equal(ring.begin(), ring.end(), device.begin() + static_cast<long>(first_sound)));
    fs::remove_all(dir);
}

TEST_F(SoundOutput, MutingTheWindowInMidNoteFadesWhatTheDevicePlays) {
    if (testing::command_output("command -v Xvfb").find("Xvfb") == std::string::npos) {
        GTEST_SKIP() << "Xvfb is not installed";
    }
    testing::XServer server;
    ASSERT_TRUE(server.running());
    testing::show_windows_on(server);
    const fs::path dir = fresh_dir("muted");
    fs::create_directories(dir);
    const fs::path played = dir / "device.raw";
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", played.c_str(), 1);
    const testing::Child child = testing::spawn({"--window"});
    ASSERT_GT(child.pid, 0);
    const Window window = server.find_window("JIBESTER", 20s);
    ASSERT_NE(window, 0u);
    // Off and on again, twice, during the title's first tones.
    Display* display = XOpenDisplay(server.name().c_str());
    ASSERT_NE(display, nullptr);
    std::this_thread::sleep_for(500ms);
    for (int i = 0; i < 4; ++i) {
        testing::send_ctrl_key(display, window, XK_F8);
        std::this_thread::sleep_for(150ms);
    }
    XCloseDisplay(display);
    ::kill(child.pid, SIGTERM);
    EXPECT_EQ(testing::wait_for(child), 128 + SIGTERM);
    for (int fd : {child.in, child.out, child.err}) ::close(fd);

    // What the device played beside the fast capture, unmuted, from their
    // first sound on: the loudest sample of each 60 (a half-cycle of the
    // first tones) in both. Inside a note, where the capture stays loud, the
    // share the device kept of it moves by a quarter a half-cycle in a fade
    // of 5 ms; a cut would take it from all to nothing at once.
    const std::string raw = testing::read_all(played);
    std::vector<std::int16_t> device(raw.size() / 2);
    std::memcpy(device.data(), raw.data(), device.size() * 2);
    const auto& fast = fast_title();
    const auto sound = [](const std::vector<std::int16_t>& s) {
        return static_cast<std::size_t>(
            std::find_if(s.begin(), s.end(), [](std::int16_t v) { return v != 0; }) - s.begin());
    };
    const std::size_t device_start = sound(device), fast_start = sound(fast);
    ASSERT_LT(device_start + 48000, device.size());
    ASSERT_TRUE(std::equal(device.begin() + static_cast<long>(device_start),
                           device.begin() + static_cast<long>(device_start) + 480,
                           fast.begin() + static_cast<long>(fast_start)));
    const auto peak = [](const std::vector<std::int16_t>& s, std::size_t at) {
        int loudest = 0;
        for (std::size_t i = at; i < at + 60 && i < s.size(); ++i) {
            loudest = std::max(loudest, std::abs(static_cast<int>(s[i])));
        }
        return loudest;
    };
    const int level = peak(fast, fast_start + 600);
    ASSERT_GT(level, 4000);
    int muted_in_notes = 0, changes_in_notes = 0;
    double kept_before = -1;
    for (std::size_t at = 0; device_start + at + 60 <= device.size(); at += 60) {
        const int heard = peak(device, device_start + at), due = peak(fast, fast_start + at);
        if (due < level / 2) {
            kept_before = -1;  // between notes
            continue;
        }
        const double kept = static_cast<double>(heard) / due;
        if (kept_before >= 0) {
            EXPECT_LE(std::abs(kept - kept_before), 0.6)
                << "at " << static_cast<double>(at) / 48.0 << " ms";
            changes_in_notes += std::abs(kept - kept_before) > 0.15;
        }
        muted_in_notes += kept < 0.05;
        kept_before = kept;
    }
    EXPECT_GT(muted_in_notes, 0) << "never muted in mid-note";
    EXPECT_GT(changes_in_notes, 0) << "no fade seen in mid-note";
    fs::remove_all(dir);
}

}  // namespace
}  // namespace jibester
