// The real binary in real time, through an audio device and through the wall
// clock alone, several side by side: speaker.wav comes out byte for byte as
// the fast clock makes it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "run_binary.hpp"

namespace jibester {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(RealTimeCapture, EveryRunGivesTheFastRunsSpeakerSamples) {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    const fs::path root =
        fs::temp_directory_path() / ("jibester-real-time-" + std::to_string(::getpid()));
    struct Run {
        std::string name;
        std::vector<std::string> options;
    };
    std::vector<Run> runs = {{"fast", {"--fast"}}};
    for (int i = 1; i <= 3; ++i) {
        runs.push_back({"mute" + std::to_string(i), {"--mute"}});
        runs.push_back({"device" + std::to_string(i), {}});
    }
    std::vector<std::thread> running;
    std::vector<testing::Finished> finished(runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
        fs::create_directories(root / runs[i].name);
        std::vector<std::string> arguments = {"--headless", "--capture",
                                              (root / runs[i].name).string()};
        arguments.insert(arguments.end(), runs[i].options.begin(), runs[i].options.end());
        running.emplace_back(
            [&finished, i, arguments] { finished[i] = testing::run_binary(arguments, "25\r"); });
    }
    for (std::thread& t : running) t.join();

    const std::string fast = read_file(root / "fast" / "speaker.wav");
    // The title's tones and tune: more than seven seconds at 48 kHz.
    ASSERT_GT(fast.size(), 44u + 2u * 48000u * 7u);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(runs[i].name);
        EXPECT_EQ(finished[i].status, 0) << finished[i].err;
        const std::string real = read_file(root / runs[i].name / "speaker.wav");
        ASSERT_EQ(real.size(), fast.size());
        const auto [at, ignored] = std::mismatch(fast.begin(), fast.end(), real.begin());
        EXPECT_EQ(at, fast.end()) << "first difference at byte " << (at - fast.begin());
    }
    fs::remove_all(root);
}

}  // namespace
}  // namespace jibester
