// A wait for an empty pipe through a real sound server of the test's own: the
// title's last notes play on their own clock, the program's stream leaves the
// server while it waits, and the bell after the answer, on a stream opened
// anew, is heard whole.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "pulse_server.hpp"
#include "run_binary.hpp"
#include "scratch_files.hpp"

namespace jibester {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::fresh_dir;

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

TEST(SoundServer, APipeWaitPlaysOutLeavesTheServerAndTheNextBellComesWhole) {
    const fs::path dir = fresh_dir("sound-server-pipe-wait");
    fs::create_directories(dir / "fast");
    ASSERT_EQ(
        testing::run_binary({"--headless", "--fast", "--capture", (dir / "fast").string()}, "25\r")
            .status,
        0);
    const auto fast = testing::samples_of(testing::read_all(dir / "fast" / "speaker.wav"), 44);
    ASSERT_GT(fast.size(), 7u * 48000u);

    testing::PulseServer server;
    ASSERT_TRUE(server.running()) << "pulseaudio did not start";
    server.point_children_here();
    testing::PulseServer::Recording recording(server);
    // Output on a terminal, so that the reply's BEL rings the machine's bell.
    const testing::Child child =
        testing::spawn({"--headless", "--capture", (dir / "real").string()}, true);
    ASSERT_GT(child.pid, 0);
    std::thread reader([fd = child.out] { testing::read_all(fd); });
    ASSERT_TRUE(wait_until([&] { return server.playing_streams() == 1; }, 10s));
    // The title is over and the program waits for the pipe: no stream is left.
    std::this_thread::sleep_for(7500ms);
    EXPECT_TRUE(wait_until([&] { return server.playing_streams() == 0; }, 10s));
    std::this_thread::sleep_for(1s);  // so that the bell is a stretch of its own
    ASSERT_EQ(::write(child.in, "25\r", 3), 3);
    EXPECT_TRUE(wait_until([&] { return server.playing_streams() == 1; }, 10s));
    EXPECT_TRUE(wait_until([&] { return server.playing_streams() == 0; }, 10s));
    std::this_thread::sleep_for(300ms);  // the server's own latency
    const auto stopped_at = std::chrono::steady_clock::now();
    ::kill(child.pid, SIGTERM);
    EXPECT_EQ(testing::wait_for(child), 128 + SIGTERM);
    EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 2s);
    for (int fd : {child.in, child.err}) ::close(fd);
    reader.join();
    const auto heard = recording.stop();

    const auto real = testing::samples_of(testing::read_all(dir / "real" / "speaker.wav"), 44);
    ASSERT_GT(real.size(), fast.size());
    EXPECT_TRUE(std::equal(fast.begin(), fast.end(), real.begin()))
        << "the title is not where the fast clock has it";
    // The title's stretches and the bell's, on the stream opened for it;
    // every stretch of the title at the first one's delay, within 10 ms.
    const testing::PlayedSound played = testing::compare_with_capture(real, heard);
    ASSERT_GE(played.offsets.size(), 2u);
    for (std::size_t i = 1; i + 1 < played.offsets.size(); ++i) {
        EXPECT_NEAR(played.offsets[i], played.offsets[0], 480) << "stretch " << i;
    }
    // The bell is heard whole, from its first sample to its dying away.
    // (Whether the title has no hole is the title's own test.)
    auto bell = real;
    std::fill(bell.begin(), bell.begin() + static_cast<long>(fast.size()), 0);
    const testing::PlayedSound bell_played = testing::compare_with_capture(bell, heard);
    EXPECT_EQ(bell_played.stretches, 1u);
    EXPECT_EQ(bell_played.holes, 0) << bell_played.first_hole;
    fs::remove_all(dir);
}

}  // namespace
}  // namespace jibester
