// --video: a whole dialogue recorded with the fast clock as .mkv and .mp4 and
// read back through libav, against the run's own captures.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "png_file.hpp"
#include "run_binary.hpp"
#include "scratch_files.hpp"
#include "video_file.hpp"

namespace jibester {
namespace {

namespace fs = std::filesystem;
using testing::read_all;

constexpr int kSamplesPerFrame = 800;  // 48 kHz at 60 frames a second

std::vector<std::int16_t> wav_samples(const fs::path& file) {
    const std::string bytes = read_all(file);
    std::vector<std::int16_t> samples(bytes.size() > 44 ? (bytes.size() - 44) / 2 : 0);
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
    return samples;
}

// The frame as the screen it enlarges: each screen pixel read at the centre of its area.
bool frame_shows(const testing::RgbFrame& frame, const testing::Png& screen) {
    for (int y = 0; y < screen.height; ++y) {
        const int fy = (2 * y + 1) * frame.height / (2 * screen.height);
        for (int x = 0; x < screen.width; ++x) {
            const int fx = (2 * x + 1) * frame.width / (2 * screen.width);
            if (frame.at(fx, fy) != screen.at(x, y)) return false;
        }
    }
    return true;
}

// The title's three tones end in a moment of silence; the tune's first note
// breaks it. Both as sample numbers.
struct TuneStart {
    std::size_t tones_end = 0, first_note = 0;
};
std::optional<TuneStart> tune_start(const std::vector<std::int16_t>& samples) {
    constexpr int kLoud = 2000, kQuietRun = 240;  // 5 ms
    std::size_t i = 0;
    while (i < samples.size() && std::abs(samples[i]) < kLoud) ++i;  // the first tone
    for (std::size_t quiet = 0; i < samples.size(); ++i) {
        if (std::abs(samples[i]) >= kLoud) {
            if (quiet >= kQuietRun) return TuneStart{i - quiet, i};
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return std::nullopt;
}

// 10 log10(255^2 / mean squared error) over every byte of two frames.
double psnr(const testing::RgbFrame& a, const testing::RgbFrame& b) {
    double squares = 0;
    for (std::size_t i = 0; i < a.rgb.size(); ++i) {
        const double d = static_cast<double>(a.rgb[i]) - b.rgb[i];
        squares += d * d;
    }
    if (squares == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.rgb.size()) / squares);
}

// Whether the frame is near enough the screen for a lossy file: the mean
// difference of the pixels' centres under 8 of 255 in each colour.
bool frame_near(const testing::RgbFrame& frame, const testing::Png& screen) {
    double difference = 0;
    for (int y = 0; y < screen.height; ++y) {
        const int fy = (2 * y + 1) * frame.height / (2 * screen.height);
        for (int x = 0; x < screen.width; ++x) {
            const int fx = (2 * x + 1) * frame.width / (2 * screen.width);
            const std::uint8_t* p =
                &frame.rgb[(static_cast<std::size_t>(fy) * frame.width + fx) * 3];
            const std::uint8_t* q =
                &screen.rgb[(static_cast<std::size_t>(y) * screen.width + x) * 3];
            for (int c = 0; c < 3; ++c) difference += std::abs(p[c] - q[c]);
        }
    }
    return difference < 8.0 * 3 * screen.width * screen.height;
}

// How far the tune's first note comes after the first frame that shows the
// tunnel, in samples; nothing when either is missing.
std::optional<int> tunnel_to_tune(const fs::path& file, const testing::Png& tunnel) {
    testing::FrameReader frames(file);
    testing::RgbFrame frame;
    int shown_at = -1;
    for (int n = 0; shown_at < 0 && frames.next(frame); ++n)
        if (frame_near(frame, tunnel)) shown_at = n;
    const auto start = tune_start(testing::read_samples(file));
    if (shown_at < 0 || !start) return std::nullopt;
    return static_cast<int>(start->first_note) - shown_at * kSamplesPerFrame;
}

class VideoCapture : public ::testing::Test {
protected:
    // One whole dialogue into each kind of file, side by side.
    static void SetUpTestSuite() {
        root_ = new fs::path(testing::fresh_dir("video"));
        fs::create_directories(*root_ / "mkv");
        fs::create_directories(*root_ / "mp4");
        const std::string answers = read_all(fs::path(JIBESTER_TEST_DATA) / "transcripts/rock.in");
        runs_ = new testing::Finished[2];
        std::thread mkv([answers] {
            runs_[0] =
                testing::run_binary({"--headless", "--fast", "--capture", (*root_ / "mkv").string(),
                                     "--video", (*root_ / "mkv/run.mkv").string()},
                                    answers);
        });
        runs_[1] = testing::run_binary(
            {"--headless", "--fast", "--video", (*root_ / "mp4/run.mp4").string()}, answers);
        mkv.join();
    }
    static void TearDownTestSuite() {
        fs::remove_all(*root_);
        delete root_;
        delete[] runs_;
    }
    static fs::path mkv() { return *root_ / "mkv/run.mkv"; }
    static fs::path mp4() { return *root_ / "mp4/run.mp4"; }
    static fs::path capture(const char* name) { return *root_ / "mkv" / name; }

    static fs::path* root_;
    static testing::Finished* runs_;
};
fs::path* VideoCapture::root_ = nullptr;
testing::Finished* VideoCapture::runs_ = nullptr;

TEST_F(VideoCapture, TheLosslessFileHoldsEveryCapturedScreenAndTheSpeakerExactly) {
    ASSERT_EQ(runs_[0].status, 0) << runs_[0].err;
    EXPECT_EQ(runs_[0].err, "");
    testing::FrameReader frames(mkv());
    ASSERT_TRUE(frames.ok());
    const AVCodecParameters& shape = *frames.stream().codecpar;
    EXPECT_EQ(shape.width, 1440);
    EXPECT_EQ(shape.height, 1080);
    EXPECT_EQ(av_cmp_q(frames.stream().sample_aspect_ratio.num ? frames.stream().sample_aspect_ratio
                                                               : shape.sample_aspect_ratio,
                       AVRational{1, 1}),
              0);
    EXPECT_EQ(av_cmp_q(frames.stream().avg_frame_rate, AVRational{60, 1}), 0);

    std::vector<testing::Png> screens;
    for (int n = 1;; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "screen-%03d.png", n);
        auto png = testing::read_png(capture(name));
        if (!png) break;
        screens.push_back(std::move(*png));
    }
    ASSERT_EQ(screens.size(), 3u);  // the title's two screens and the dialogue's
    // Each screen shows, in the order they were captured, up to the moment
    // it is erased (the last one to the end).
    std::vector<int> first(screens.size(), -1), last(screens.size(), -1);
    testing::RgbFrame frame;
    int count = 0;
    std::size_t showing = 0;
    for (; frames.next(frame); ++count) {
        for (std::size_t s = showing; s < screens.size(); ++s) {
            if (!frame_shows(frame, screens[s])) continue;
            if (first[s] < 0) first[s] = count;
            last[s] = count;
            showing = s;
            break;
        }
    }
    for (std::size_t s = 0; s < screens.size(); ++s) {
        SCOPED_TRACE("screen " + std::to_string(s + 1));
        EXPECT_GE(first[s], 0);
        if (s > 0) {
            EXPECT_GT(first[s], last[s - 1]);
        }
    }
    // The last screen is held for a second after the sound: it may have come
    // with no time passing.
    EXPECT_GE(last.back(), count - 60 / 4) << "the last screen stays to the end";

    const std::vector<std::int16_t> speaker = wav_samples(capture("speaker.wav"));
    const std::vector<std::int16_t> track = testing::read_samples(mkv());
    ASSERT_GT(speaker.size(), 48000u * 7);
    EXPECT_TRUE(track == speaker) << track.size() << " samples against " << speaker.size();
    // The picture ends with the sound, in whole frames, and the last screen a second more.
    EXPECT_EQ(count,
              static_cast<int>((speaker.size() + kSamplesPerFrame - 1) / kSamplesPerFrame) + 60);
}

TEST_F(VideoCapture, TheSharedFileIsTheLosslessOneWithinFortyDecibelsAndInStep) {
    ASSERT_EQ(runs_[1].status, 0) << runs_[1].err;
    EXPECT_EQ(runs_[1].err, "");
    testing::FrameReader shared(mp4()), exact(mkv());
    ASSERT_TRUE(shared.ok());
    ASSERT_TRUE(exact.ok());
    EXPECT_EQ(shared.stream().codecpar->codec_id, AV_CODEC_ID_H264);
    EXPECT_EQ(shared.stream().codecpar->format, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(shared.stream().codecpar->width, 1440);
    EXPECT_EQ(shared.stream().codecpar->height, 1080);
    testing::RgbFrame a, b;
    int count = 0;
    double worst = 99;
    while (exact.next(a)) {
        ASSERT_TRUE(shared.next(b)) << "the .mp4 ends at frame " << count;
        worst = std::min(worst, psnr(a, b));
        ++count;
    }
    EXPECT_FALSE(shared.next(b)) << "the .mp4 has frames past " << count;
    EXPECT_GE(worst, 40.0);

    // The sound: AAC, as long as the speaker's, and as far from the picture.
    const auto tunnel = testing::read_png(capture("screen-002.png"));
    ASSERT_TRUE(tunnel);
    const auto exact_gap = tunnel_to_tune(mkv(), *tunnel);
    ASSERT_TRUE(exact_gap);
    // The tunnel comes while the title's tones still sound.
    EXPECT_GT(*exact_gap, 0);
    const auto shared_gap = tunnel_to_tune(mp4(), *tunnel);
    ASSERT_TRUE(shared_gap) << "no tunnel or no tune in the .mp4";
    EXPECT_LE(std::abs(*shared_gap - *exact_gap), kSamplesPerFrame);
    const auto samples = testing::read_samples(mp4()).size();
    const auto speaker = wav_samples(capture("speaker.wav")).size();
    EXPECT_LE(samples > speaker ? samples - speaker : speaker - samples, 1024u);
}

}  // namespace
}  // namespace jibester
