// A wait for an empty pipe through a real sound server of the test's own: the
// title's last notes play on their own clock, the program's stream leaves the
// server while it waits, and the bell after the answer, on a stream opened
// anew, is heard whole.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "pulse_server.hpp"
#include "run_binary.hpp"
#include "scratch_files.hpp"
#include "wait_until.hpp"

namespace jibester {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::fresh_dir;

using testing::wait_until;

std::vector<std::int16_t> samples_of(const std::string& bytes, std::size_t skip = 0) {
    std::vector<std::int16_t> samples(bytes.size() > skip ? (bytes.size() - skip) / 2 : 0);
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data() + skip, samples.size() * 2);
    return samples;
}

// Streams playing on the server now, as pactl lists them.
int playing_streams(const testing::PulseServer& server, const fs::path& dir) {
    const fs::path list = dir / "sink-inputs";
    const std::string ask = "env -i PATH=/usr/bin:/bin HOME=" + dir.string() +
                            " pactl --server=" + server.address() + " list short sink-inputs >" +
                            list.string() + " 2>/dev/null";
    if (std::system(ask.c_str()) != 0) return -1;
    std::ifstream in(list);
    int lines = 0;
    for (std::string line; std::getline(in, line);) lines += !line.empty();
    return lines;
}

// Where the 480 samples of `capture` from `at` turn up in `recording`.
std::optional<std::size_t> find_in(const std::vector<std::int16_t>& recording,
                                   const std::vector<std::int16_t>& capture, std::size_t at) {
    const auto found =
        std::search(recording.begin(), recording.end(), capture.begin() + static_cast<long>(at),
                    capture.begin() + static_cast<long>(at) + 480);
    if (found == recording.end()) return std::nullopt;
    return static_cast<std::size_t>(found - recording.begin());
}

std::size_t first_sound_from(const std::vector<std::int16_t>& samples, std::size_t at) {
    while (at < samples.size() && samples[at] == 0) ++at;
    return at;
}

TEST(SoundServer, APipeWaitPlaysOutLeavesTheServerAndTheNextBellComesWhole) {
    if (!testing::pulseaudio_available()) GTEST_SKIP() << "PulseAudio is not installed";
    const fs::path dir = fresh_dir("sound-server-pipe-wait");
    fs::create_directories(dir / "fast");
    ASSERT_EQ(
        testing::run_binary({"--headless", "--fast", "--capture", (dir / "fast").string()}, "25\r")
            .status,
        0);
    const auto fast = samples_of(testing::read_all(dir / "fast" / "speaker.wav"), 44);
    ASSERT_GT(fast.size(), 7u * 48000u);

    testing::PulseServer server(dir / "pulse");
    ASSERT_TRUE(server.ready()) << "pulseaudio did not start";
    server.start_recording(dir / "heard.raw");
    ::setenv("PULSE_SERVER", server.address().c_str(), 1);
    ::setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    // Output on a terminal, so that the reply's BEL rings the machine's bell.
    const testing::Child child =
        testing::spawn({"--headless", "--capture", (dir / "real").string()}, true);
    ASSERT_GT(child.pid, 0);
    std::thread reader([fd = child.out] { testing::read_all(fd); });
    ASSERT_TRUE(wait_until([&] { return playing_streams(server, dir) == 1; }, 10s));
    // The title is over and the program waits for the pipe: no stream is left.
    std::this_thread::sleep_for(7500ms);
    EXPECT_TRUE(wait_until([&] { return playing_streams(server, dir) == 0; }, 10s));
    std::this_thread::sleep_for(1s);
    ASSERT_EQ(::write(child.in, "25\r", 3), 3);
    EXPECT_TRUE(wait_until([&] { return playing_streams(server, dir) == 1; }, 10s));
    EXPECT_TRUE(wait_until([&] { return playing_streams(server, dir) == 0; }, 10s));
    std::this_thread::sleep_for(300ms);  // the server's own latency
    const auto stopped_at = std::chrono::steady_clock::now();
    ::kill(child.pid, SIGTERM);
    EXPECT_EQ(testing::wait_for(child), 128 + SIGTERM);
    EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 2s);
    for (int fd : {child.in, child.err}) ::close(fd);
    reader.join();
    server.stop_recording();
    const auto heard = samples_of(testing::read_all(dir / "heard.raw"));

    const auto real = samples_of(testing::read_all(dir / "real" / "speaker.wav"), 44);
    ASSERT_GT(real.size(), fast.size());
    EXPECT_TRUE(std::equal(fast.begin(), fast.end(), real.begin()))
        << "the title is not where the fast clock has it";
    // The title's first sound and its last note (half a second before the
    // sound ends) are heard as far apart as the fast clock has them, within
    // 10 ms.
    const std::size_t first = first_sound_from(fast, 0);
    std::size_t end = fast.size();
    while (end > 0 && fast[end - 1] == 0) --end;
    const std::size_t last_note = first_sound_from(fast, end - 24000);
    const auto heard_first = find_in(heard, fast, first);
    const auto heard_last = find_in(heard, fast, last_note);
    ASSERT_TRUE(heard_first && heard_last);
    EXPECT_NEAR(static_cast<double>(*heard_last - *heard_first),
                static_cast<double>(last_note - first), 480.0);
    // The bell on its new stream is heard whole, from its first sample.
    const std::size_t bell = first_sound_from(real, fast.size());
    ASSERT_LT(bell + 12000, real.size());
    const auto heard_bell = find_in(heard, real, bell);
    ASSERT_TRUE(heard_bell) << "the bell's start is missing";
    ASSERT_LE(*heard_bell + 12000, heard.size());
    EXPECT_TRUE(std::equal(real.begin() + static_cast<long>(bell),
                           real.begin() + static_cast<long>(bell) + 12000,
                           heard.begin() + static_cast<long>(*heard_bell)));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace jibester
