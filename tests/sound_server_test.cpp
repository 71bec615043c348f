// The program's sound through a real sound server of the test's own, recorded
// from the server's output: every sample the fast clock's capture has, at one
// constant delay, with no hole.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "pulse_server.hpp"
#include "run_binary.hpp"
#include "scratch_files.hpp"
#include "tmux_pane.hpp"
#include "x_display.hpp"

namespace jibester {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::fresh_dir;

constexpr const char* kAnswer = "25\r";

// The title and the first answer as the fast clock captures them.
std::vector<std::int16_t> fast_capture(const fs::path& dir) {
    fs::create_directories(dir);
    const auto done =
        testing::run_binary({"--headless", "--fast", "--capture", dir.string()}, kAnswer);
    EXPECT_EQ(done.status, 0) << done.err;
    return testing::samples_of(testing::read_all(dir / "speaker.wav"), 44);
}

void expect_whole(const std::vector<std::int16_t>& fast, const std::vector<std::int16_t>& heard) {
    ASSERT_GT(fast.size(), 48000u * 7u);  // the title's tones and tune
    const testing::PlayedSound played = testing::compare_with_capture(fast, heard);
    EXPECT_GE(played.stretches, 1u);
    EXPECT_EQ(played.holes, 0) << played.first_hole;
}

// The comparison itself, on a made-up capture of two notes parted by silence.
TEST(SoundServer, ComparisonFindsEachHoleAndAllowsADelayPerStretch) {
    std::vector<std::int16_t> capture(100000, 0);
    std::uint32_t noise = 1;
    for (std::size_t i = 0; i < capture.size(); ++i) {
        noise = noise * 1664525u + 1013904223u;
        if ((i >= 1000 && i < 20000) || (i >= 60000 && i < 90000))
            capture[i] = static_cast<std::int16_t>((noise >> 16) % 2001) - 1000;
    }
    const auto delayed = [&](std::size_t by) {
        std::vector<std::int16_t> r(by, 0);
        r.insert(r.end(), capture.begin(), capture.end());
        return r;
    };
    // Delayed by 500, with runs of silence at these places of the capture.
    const auto with_silence = [&](std::vector<std::size_t> places) {
        std::vector<std::int16_t> r = delayed(500);
        for (auto at = places.rbegin(); at != places.rend(); ++at)
            r.insert(r.begin() + static_cast<long>(500 + *at), 130, 0);
        return r;
    };
    std::vector<std::int16_t> reopened = delayed(700);  // the second note comes later
    reopened.insert(reopened.begin() + 40000, 3000, 0);
    std::vector<std::int16_t> stepped = delayed(10);
    stepped[10 + 5000] = 0;
    struct Case {
        const char* name;
        std::vector<std::int16_t> recording;
        int holes;
    };
    const Case cases[] = {
        {"exact at a delay", delayed(1234), 0},
        {"a second stream at another delay", reopened, 0},
        {"silence mid-note", with_silence({10000}), 1},
        {"silence in both notes", with_silence({5000, 70000}), 2},
        {"one wrong sample", stepped, 1},
        {"cut short", {capture.begin(), capture.begin() + 80000}, 1},
        {"nothing heard", std::vector<std::int16_t>(100000, 0), 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(testing::compare_with_capture(capture, c.recording).holes, c.holes) << c.name;
    }
}

// A sound server of the test's own with its output recorded, and the fast
// clock's capture of the same answers to hold the recording against.
class SoundServerRun : public ::testing::Test {
protected:
    void SetUp() override {
        fast_ = fast_capture(dir_ / "fast");
        ASSERT_TRUE(server_.running()) << "pulseaudio did not start";
        server_.point_children_here();
        recording_.emplace(server_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Once the program has gone: everything it played is in the recording.
    void expect_heard_whole() {
        std::this_thread::sleep_for(300ms);  // the server's own latency
        expect_whole(fast_, recording_->stop());
    }

    fs::path dir_ = fresh_dir("sound-server");
    std::vector<std::int16_t> fast_;
    testing::PulseServer server_;
    std::optional<testing::PulseServer::Recording> recording_;
};

TEST_F(SoundServerRun, Headless) {
    const auto done = testing::run_binary({"--headless"}, kAnswer);
    EXPECT_EQ(done.status, 0) << done.err;
    expect_heard_whole();
}

TEST_F(SoundServerRun, TerminalInTmux) {
    testing::TmuxPane pane;  // its server starts now, with the sound server's address
    ASSERT_TRUE(
        pane.start(std::string(JIBESTER_BINARY) + " --terminal", {80, 25, "xterm-256color"}));
    ASSERT_TRUE(pane.wait_for_text("how old", 30)) << pane.screen();
    pane.text("25");
    pane.keys("Enter");
    EXPECT_TRUE(pane.wait_for_text("? 25", 10)) << pane.screen();
    // The title's last note plays on beside the first question; a stop would cut it.
    std::this_thread::sleep_for(1500ms);
    pane.signal(SIGTERM);
    EXPECT_EQ(pane.wait_for_exit(10), 128 + SIGTERM);
    expect_heard_whole();
}

// The window at a size, on a screen of a size; 0 for the size it opens at.
struct WindowCase {
    const char* name;
    const char* screen;
    std::vector<std::string> options;
    int width, height;
};

class SoundServerWindow : public SoundServerRun,
                          public ::testing::WithParamInterface<WindowCase> {};

TEST_P(SoundServerWindow, PlaysWhileTheWindowDraws) {
    const WindowCase& c = GetParam();
    testing::XServer x(c.screen);
    ASSERT_TRUE(x.running()) << "no Xvfb to start";
    ::setenv("DISPLAY", x.name().c_str(), 1);
    std::vector<std::string> arguments = {"--window"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const testing::Child child = testing::spawn(arguments);
    ASSERT_GT(child.pid, 0);
    std::string err;
    std::thread error_reader([&err, fd = child.err] { err = testing::read_all(fd); });
    std::thread output_reader([fd = child.out] { testing::read_all(fd); });
    [[maybe_unused]] const ssize_t sent = ::write(child.in, kAnswer, std::strlen(kAnswer));
    ::close(child.in);
    const Window window = x.find_window("JIBESTER", 10s);
    EXPECT_NE(window, 0u);
    if (window && c.width > 0) x.resize(window, c.width, c.height);
    // The program has ended when its window says so; closing it ends the process.
    const Window ended = x.find_window("JIBESTER: the program has ended", 30s);
    EXPECT_NE(ended, 0u);
    if (ended && c.width > 0) {
        EXPECT_EQ(x.size(ended), std::make_pair(c.width, c.height));
    }
    if (ended) x.close(ended);
    if (!ended) ::kill(child.pid, SIGTERM);
    EXPECT_EQ(testing::wait_for(child), 0);
    error_reader.join();
    output_reader.join();
    EXPECT_EQ(err, "");
    expect_heard_whole();
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, SoundServerWindow,
    ::testing::Values(WindowCase{"At1280x960", "1920x1080x24", {"--scale", "2"}, 0, 0},
                      WindowCase{"At3840x2160", "3840x2160x24", {"--scale", "1"}, 3840, 2160},
                      WindowCase{"FullScreen", "3840x2160x24", {"--fullscreen"}, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace jibester
