// --video: a whole dialogue recorded with the fast clock as .mkv and .mp4 and
// read back through libav, against the run's own captures.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "host/capture/capture.hpp"
#include "png_file.hpp"
#include "run_binary.hpp"
#include "scratch_files.hpp"
#include "tmux_pane.hpp"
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

// The PSNR of the worst 16x16 block of two frames: an encoder that kept a
// block it took for unchanged leaves stale pixels there, which hardly move
// the PSNR of the whole frame.
double worst_block_psnr(const testing::RgbFrame& a, const testing::RgbFrame& b) {
    constexpr int kBlock = 16;
    double worst = 99;
    for (int top = 0; top < a.height; top += kBlock) {
        for (int left = 0; left < a.width; left += kBlock) {
            double squares = 0;
            int bytes = 0;
            for (int y = top; y < std::min(top + kBlock, a.height); ++y) {
                const std::size_t row = static_cast<std::size_t>(y) * a.width;
                for (std::size_t i = (row + left) * 3;
                     i < (row + std::min(left + kBlock, a.width)) * 3; ++i, ++bytes) {
                    const double d = static_cast<double>(a.rgb[i]) - b.rgb[i];
                    squares += d * d;
                }
            }
            if (squares > 0)
                worst = std::min(worst, 10 * std::log10(255.0 * 255.0 * bytes / squares));
        }
    }
    return worst;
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
    double worst = 99, worst_block = 99;
    while (exact.next(a)) {
        ASSERT_TRUE(shared.next(b)) << "the .mp4 ends at frame " << count;
        worst = std::min(worst, psnr(a, b));
        worst_block = std::min(worst_block, worst_block_psnr(a, b));
        ++count;
    }
    EXPECT_FALSE(shared.next(b)) << "the .mp4 has frames past " << count;
    EXPECT_GE(worst, 40.0);
    // Text's edges at this quantizer leave the worst honest block near 24 dB;
    // one that kept an earlier frame's cursor or cell is far under 15.
    EXPECT_GE(worst_block, 15.0) << "a block shows an earlier frame";

    // The sound: AAC, as long as the speaker's.
    const auto samples = testing::read_samples(mp4()).size();
    const auto speaker = wav_samples(capture("speaker.wav")).size();
    EXPECT_LE(samples > speaker ? samples - speaker : speaker - samples, 1024u);
}

TEST_F(VideoCapture, InBothFilesTheTunnelAndTheTuneAreAsFarApartAsInTheCaptures) {
    // The title's first screen is saved as it is erased for the tunnel, which
    // is drawn at that same moment of the machine's clock.
    const auto erased_at = testing::read_png_text(capture("screen-001.png"), kScreenSampleKeyword);
    ASSERT_TRUE(erased_at) << "the capture holds no moment";
    const auto tunnel = testing::read_png(capture("screen-002.png"));
    ASSERT_TRUE(tunnel);
    const auto tune = tune_start(wav_samples(capture("speaker.wav")));
    ASSERT_TRUE(tune);
    const int captured_gap = static_cast<int>(tune->first_note) - std::stoi(*erased_at);
    // The tunnel comes while the title's tones still sound.
    EXPECT_GT(captured_gap, 0);
    for (const fs::path& file : {mkv(), mp4()}) {
        SCOPED_TRACE(file.filename().string());
        const auto gap = tunnel_to_tune(file, *tunnel);
        ASSERT_TRUE(gap) << "no tunnel or no tune";
        EXPECT_LE(std::abs(*gap - captured_gap), kSamplesPerFrame)
            << *gap << " samples against the captures' " << captured_gap;
    }
}

// --- real time, abrupt ends and failures ---

TEST(VideoRecording, InRealTimeTheSoundIsTheFastRunsSampleForSample) {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    const fs::path dir = testing::fresh_dir("video-real-time");
    fs::create_directories(dir / "fast");
    // Only the real-time run has a sound device to count its underruns.
    ::setenv("JIBESTER_UNDERRUN_FILE", (dir / "underruns").c_str(), 1);
    const std::string answers = read_all(fs::path(JIBESTER_TEST_DATA) / "transcripts/rock.in");
    testing::Finished fast;
    std::thread fast_run([&] {
        fast = testing::run_binary({"--headless", "--fast", "--capture", (dir / "fast").string()},
                                   answers);
    });
    const testing::Finished real =
        testing::run_binary({"--headless", "--video", (dir / "run.mkv").string()}, answers);
    fast_run.join();
    ::unsetenv("JIBESTER_UNDERRUN_FILE");
    ASSERT_EQ(fast.status, 0) << fast.err;
    EXPECT_EQ(real.status, 0) << real.err;
    EXPECT_EQ(read_all(dir / "underruns"), "0\n") << "the recording held the sound back";
    const std::vector<std::int16_t> speaker = wav_samples(dir / "fast/speaker.wav");
    const std::vector<std::int16_t> track = testing::read_samples(dir / "run.mkv");
    ASSERT_GT(speaker.size(), 48000u * 7);
    EXPECT_TRUE(track == speaker) << track.size() << " samples against " << speaker.size();
    // Real time holds the run as it went: at least the sound's length, and
    // the last screen's second.
    EXPECT_GE(testing::picture_seconds(dir / "run.mkv"),
              static_cast<double>(speaker.size()) / 48000 + 1);
    fs::remove_all(dir);
}

TEST(VideoRecording, AKillLeavesAFileThatPlaysAndAStopSignalFinishesIt) {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    struct Case {
        const char* name;
        int signal_number;
        int after_ms;
    };
    const Case cases[] = {{"killed.mp4", SIGKILL, 5000},
                          {"killed.mkv", SIGKILL, 5000},
                          {"stopped.mp4", SIGTERM, 2000},
                          {"stopped.mkv", SIGTERM, 2000}};
    const fs::path dir = testing::fresh_dir("video-ends");
    fs::create_directories(dir);
    // One at a time: each encodes in real time and must keep up.
    std::vector<int> statuses(std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        testing::Child child = testing::spawn({"--headless", "--video", (dir / c.name).string()});
        // Counted from the moment the recording is there.
        while (!fs::exists(dir / c.name)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(c.after_ms));
        ::kill(child.pid, c.signal_number);
        statuses[i] = testing::wait_for(child);
        for (int fd : {child.in, child.out, child.err}) ::close(fd);
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(statuses[i], 128 + c.signal_number);
        const double seconds = testing::picture_seconds(dir / c.name);
        if (c.signal_number == SIGKILL) {
            // All but the last moments: the fragment or cluster under way.
            EXPECT_GE(seconds, 4.0);
        } else {
            EXPECT_GE(seconds, 1.0);
            EXPECT_NE(testing::stated_duration(dir / c.name).find('.'), std::string::npos)
                << "an ended file states its length";
        }
    }
    fs::remove_all(dir);
}

TEST(VideoRecording, BadNamesAndPlacesAreRefusedBeforeTheProgramStarts) {
    const fs::path dir = testing::fresh_dir("video-refusals");
    fs::create_directories(dir);
    const testing::Finished avi =
        testing::run_binary({"--headless", "--fast", "--video", (dir / "run.avi").string()});
    EXPECT_EQ(avi.status, 2);
    EXPECT_EQ(avi.err.substr(0, avi.err.find('\n')),
              "jibester: option '--video' needs a file ending in .mp4 or .mkv, not '" +
                  (dir / "run.avi").string() + "'");
    const testing::Finished nowhere = testing::run_binary(
        {"--headless", "--fast", "--video", (dir / "missing/run.mp4").string()});
    EXPECT_EQ(nowhere.status, 1);
    EXPECT_NE(nowhere.err.find("cannot record"), std::string::npos) << nowhere.err;
    EXPECT_NE(nowhere.err.find("No such file or directory"), std::string::npos) << nowhere.err;
    EXPECT_EQ(nowhere.out, "") << "the program never started";
    EXPECT_TRUE(fs::is_empty(dir));
    fs::remove_all(dir);
}

TEST(VideoRecording, WithoutTheEncodersModuleOnlyTheVideoIsRefused) {
    const fs::path dir = testing::fresh_dir("video-no-module");
    fs::create_directories(dir);
    const fs::path alone = dir / "jibester";
    fs::copy_file(JIBESTER_BINARY, alone);
    const std::string answers = read_all(fs::path(JIBESTER_TEST_DATA) / "transcripts/rock.in");
    const testing::Finished refused =
        testing::run_binary({"--headless", "--fast", "--video", (dir / "run.mp4").string()},
                            answers, false, alone.string());
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("jibester-video.so is missing"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(dir / "run.mp4"));
    const testing::Finished plain =
        testing::run_binary({"--headless", "--fast"}, answers, false, alone.string());
    EXPECT_EQ(plain.status, 0) << plain.err;
    fs::remove_all(dir);
}

TEST(VideoRecording, ALinkAtTheNameIsReplacedNeverFollowed) {
    const fs::path dir = testing::fresh_dir("video-link");
    fs::create_directories(dir);
    { std::ofstream(dir / "victim") << "keep"; }
    fs::create_symlink(dir / "victim", dir / "run.mp4");
    const testing::Finished run =
        testing::run_binary({"--headless", "--fast", "--video", (dir / "run.mp4").string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_all(dir / "victim"), "keep");
    EXPECT_FALSE(fs::is_symlink(dir / "run.mp4"));
    EXPECT_GT(testing::picture_seconds(dir / "run.mp4"), 7.0);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2)
        << "no temporary file is left";
    fs::remove_all(dir);
}

TEST(VideoRecording, AFailedWriteIsToldOnceAndEndsInStatusOne) {
    const fs::path dir = testing::fresh_dir("video-size-limit");
    fs::create_directories(dir);
    // 400 blocks of 512 bytes: the file reaches the limit within the title.
    const std::string command =
        "ulimit -f 400; trap '' XFSZ; exec " + std::string(JIBESTER_BINARY) +
        " --headless --fast --video " + testing::shell_quoted((dir / "run.mkv").string()) +
        " </dev/null >/dev/null 2>" + testing::shell_quoted((dir / "err").string());
    const std::string status =
        testing::command_output("sh -c " + testing::shell_quoted(command) + "; echo $?");
    EXPECT_EQ(status, "1\n");
    const std::string err = read_all(dir / "err");
    const std::string told = (dir / "run.mkv").string() + ": File too large";
    EXPECT_NE(err.find(told), std::string::npos) << err;
    EXPECT_EQ(err.find(told), err.rfind(told)) << "told once: " << err;
    EXPECT_GT(testing::picture_seconds(dir / "run.mkv"), 0) << "what was written still plays";
    fs::remove_all(dir);
}

}  // namespace
}  // namespace jibester
