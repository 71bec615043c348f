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
#include "scratch_files.hpp"
#include "sound_server_runs.hpp"

namespace jibester {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::fresh_dir;

// The title and the first answer as the fast clock captures them.
std::vector<std::int16_t> fast_capture(const fs::path& dir) {
    fs::create_directories(dir);
    const auto done = testing::run_binary({"--headless", "--fast", "--capture", dir.string()},
                                          testing::kFirstAnswer);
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
    EXPECT_EQ(testing::play_headless(), "");
    expect_heard_whole();
}

TEST_F(SoundServerRun, TerminalInTmux) {
    EXPECT_EQ(testing::play_in_terminal(), "");
    expect_heard_whole();
}

class SoundServerWindow : public SoundServerRun,
                          public ::testing::WithParamInterface<testing::WindowSize> {};

TEST_P(SoundServerWindow, PlaysWhileTheWindowDraws) {
    EXPECT_EQ(testing::play_in_window(GetParam()), "");
    expect_heard_whole();
}

INSTANTIATE_TEST_SUITE_P(Sizes, SoundServerWindow, ::testing::ValuesIn(testing::kWindowSizes),
                         [](const auto& tested) { return std::string(tested.param.name); });

}  // namespace
}  // namespace jibester
