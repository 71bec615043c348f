// The capture folder and the files written into it: the lock, links planted
// under the files' names, speaker.wav valid after every write, and failures.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/capture/capture.hpp"
#include "host/capture/wav_capture.hpp"
#include "scratch_files.hpp"

namespace jibester {
namespace {

namespace fs = std::filesystem;
using testing::fresh_dir;
using testing::read_all;

// Lists the entries as they lie in the folder without following links, so a dangling link counts
// by its own name. A set makes comparisons independent of the order the folder is read in.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Copies four bytes out in the machine's own byte order. There is no bounds check: the caller
// makes sure that at + 4 bytes exist.
std::uint32_t le32(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

TEST(CaptureFolder, IsMadeAndLockedForOneRunAtATime) {
    const fs::path base = fresh_dir("folder");
    // Neither level has been made here, so open has to create the parent as well.
    const fs::path dir = base / "a" / "b";
    std::string error;
    auto first = CaptureFolder::open(dir, error);
    ASSERT_TRUE(first) << error;
    // The probe is gone; the lock file stays, empty.
    EXPECT_EQ(names_in(dir), std::set<std::string>{CaptureFolder::kLockName});

    // The first folder is still held in this same process, so the lock has to refuse a second
    // holder there too, not just another process.
    EXPECT_FALSE(CaptureFolder::open(dir, error));
    EXPECT_EQ(error, "another run of jibester is capturing into it");
    // Dropping the folder releases the lock. The lock file left on disk must not by itself keep
    // the next open out.
    first.reset();
    EXPECT_TRUE(CaptureFolder::open(dir, error)) << error;

    // A file where the folder should be, or above it, which even root cannot
    // write into.
    std::ofstream(base / "file") << "x";
    EXPECT_FALSE(CaptureFolder::open(base / "file", error));
    EXPECT_EQ(error, "not a folder");
    // The parent is a regular file, so the folder cannot be made. Only the presence of a reason is
    // checked here, not its wording.
    EXPECT_FALSE(CaptureFolder::open(base / "file" / "sub", error));
    EXPECT_FALSE(error.empty());
    fs::remove_all(base);
}

TEST(CaptureFolder, ALinkInPlaceOfTheLockIsRefusedAndNotFollowed) {
    const fs::path base = fresh_dir("lock-link");
    fs::create_directories(base / "dir");
    std::ofstream(base / "victim") << "keep";
    // An opener that followed the link would touch the existing file in the first round and create
    // the missing one in the second. Both are checked after the loop.
    for (const fs::path& target : {base / "victim", base / "nowhere"}) {
        SCOPED_TRACE(target.string());
        // Removes the link itself, never its target, since create_symlink throws when the name is
        // taken. In the first round there is nothing to remove, which is no error.
        fs::remove(base / "dir" / CaptureFolder::kLockName);
        fs::create_symlink(target, base / "dir" / CaptureFolder::kLockName);
        std::string error;
        EXPECT_FALSE(CaptureFolder::open(base / "dir", error));
        EXPECT_EQ(error, std::string(CaptureFolder::kLockName) + " in it is a link");
    }
    EXPECT_EQ(read_all(base / "victim"), "keep");
    EXPECT_FALSE(fs::exists(base / "nowhere"));
    fs::remove_all(base);
}

TEST(CaptureFolder, LinksUnderTheTemporaryNamesAreSteppedOver) {
    // The probe's and a screen's first temporary names, as this process would
    // pick them, planted as links to a file outside.
    const fs::path base = fresh_dir("temporary-links");
    const fs::path dir = base / "dir";
    fs::create_directories(dir);
    std::ofstream(base / "victim") << "keep";
    const std::string pid = std::to_string(::getpid());
    // With process id 4242 the first link is .probe.tmp-4242-0. The pattern has to match the one
    // the writers use, or the links would not stand in their way and the test would prove nothing.
    for (const std::string stem : {".probe", ".screen-001.png", ".screen-001.txt"}) {
        fs::create_symlink(base / "victim", dir / (stem + ".tmp-" + pid + "-0"));
    }
    std::string error;
    auto folder = CaptureFolder::open(dir, error);
    ASSERT_TRUE(folder) << error;
    Video video;
    ScreenCapture capture(*folder);
    capture.save(video, 0);
    EXPECT_TRUE(capture.error().empty()) << capture.error().text();
    EXPECT_EQ(read_all(base / "victim"), "keep");
    // An untouched Video gives 25 empty rows, each just a newline with no padding spaces.
    EXPECT_EQ(read_all(dir / "screen-001.txt"), std::string(25, '\n'));
    EXPECT_EQ(names_in(dir).size(), 6u);  // the three links, the lock, the screen's two files
    fs::remove_all(base);
}

TEST(CaptureFolder, ScreenFailuresAreToldOnceWithTheFileAndTheReason) {
    const fs::path dir = fresh_dir("screen-fail");
    std::string error;
    auto folder = CaptureFolder::open(dir, error);
    ASSERT_TRUE(folder) << error;
    // Folders under the names of the first screen's files: neither can be replaced.
    fs::create_directories(dir / "screen-001.png" / "x");
    // The x inside keeps the folder from being empty, so it could not be cleared away by a plain
    // remove either.
    fs::create_directories(dir / "screen-001.txt" / "x");
    Video video;
    ScreenCapture capture(*folder);
    ::testing::internal::CaptureStderr();
    capture.save(video, 0);
    // The number moves on after a failure: the first call fails on screen 1, and this one, with
    // the same video, writes screen 2.
    capture.save(video, 0);
    capture.finish();
    const std::string told = ::testing::internal::GetCapturedStderr();
    // The whole of stderr is one line, so the text file's failure, the second save and finish add
    // nothing to it.
    EXPECT_EQ(told, "jibester: " + capture.error().text() + "\n");
    // The picture's failure is the one kept; neither the text file's failure nor the later success
    // replaces it.
    EXPECT_EQ(capture.error().file, (dir / "screen-001.png").string());
    EXPECT_EQ(capture.error().reason, std::strerror(EISDIR));
    // The next screen is saved, and no temporary file is left behind.
    EXPECT_EQ(names_in(dir),
              (std::set<std::string>{CaptureFolder::kLockName, "screen-001.png", "screen-001.txt",
                                     "screen-002.png", "screen-002.txt"}));
    fs::remove_all(dir);
}

TEST(CaptureFiles, ScreenshotsTakeTheFirstFreeNameAndTouchNothingThere) {
    const fs::path dir = fresh_dir("screenshots");
    fs::create_directories(dir);
    std::ofstream(dir / "victim") << "keep";
    std::ofstream(dir / "screenshot-002.png") << "earlier";
    // fs::exists follows links and would call this name free, so the search for a free name has to
    // count the link itself as taken.
    fs::create_symlink(dir / "nowhere", dir / "screenshot-001.png");  // dangling
    fs::create_symlink(dir / "victim", dir / "screenshot-003.png");

    WriteError error;
    const auto png = encode_png(2, 1, {0xFFFF0000, 0xFF0000FF}, {}, error.reason);
    ASSERT_TRUE(png) << error.reason;
    const auto first = write_new_numbered_file(dir, "screenshot-%03d.png", *png, error);
    ASSERT_TRUE(first) << error.text();
    EXPECT_EQ(first->filename(), "screenshot-004.png");
    EXPECT_EQ(read_all(*first), *png);
    // The file just written now holds 004, so the same pattern gives the next number.
    const auto second = write_new_numbered_file(dir, "screenshot-%03d.png", "x", error);
    ASSERT_TRUE(second) << error.text();
    EXPECT_EQ(second->filename(), "screenshot-005.png");

    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    EXPECT_EQ(read_all(dir / "victim"), "keep");
    EXPECT_EQ(read_all(dir / "screenshot-002.png"), "earlier");
    // The six are the victim, the three names planted as 001 to 003, and the two new files.
    EXPECT_EQ(names_in(dir).size(), 6u);  // nothing temporary left

    // With no folder to write into, the error names the folder rather than a numbered file.
    EXPECT_FALSE(write_new_numbered_file(dir / "missing", "shot-%03d.png", "x", error));
    EXPECT_EQ(error.file, (dir / "missing").string());
    EXPECT_EQ(error.reason, std::strerror(ENOENT));
    // A 2 by 2 picture needs four pixels and gets one, so encoding is refused.
    EXPECT_FALSE(encode_png(2, 2, {0xFF000000}, {}, error.reason));
    fs::remove_all(dir);
}

TEST(CaptureFiles, SpeakerWavCountsEverySampleInItAfterEachWrite) {
    const fs::path dir = fresh_dir("wav");
    fs::create_directories(dir);
    fs::create_symlink(dir / "nowhere", dir / "speaker.wav");
    std::string error;
    auto folder = CaptureFolder::open(dir, error);
    ASSERT_TRUE(folder) << error;
    WavCapture wav(*folder);
    // In place before any sample, as a file of its own rather than the link.
    EXPECT_FALSE(fs::is_symlink(dir / "speaker.wav"));
    EXPECT_FALSE(fs::exists(dir / "nowhere"));

    std::vector<std::int16_t> played;
    // The empty batch must leave a bare 44-byte header; after the others the file is 50, 52 and
    // 9652 bytes long.
    for (std::size_t count : {0u, 3u, 1u, 4800u}) {
        std::vector<std::int16_t> samples(count);
        for (std::size_t i = 0; i < count; ++i) {
            // The ramp runs on across batches, from -20000 up to 13621 for the 4804th sample, so
            // no value repeats and a lost, doubled or misplaced sample shows. The unsigned
            // arithmetic wraps below zero and the cast brings back the negative value.
            samples[i] = static_cast<std::int16_t>(played.size() * 7 - 20000);
            played.push_back(samples[i]);
        }
        wav.append(samples.data(), samples.size());
        // Read while the capture is still open, so header and samples must have reached the file
        // by the time append returns, not just at close.
        const std::string file = read_all(dir / "speaker.wav");
        // An assertion, because the reads below rely on the header being there in full.
        ASSERT_EQ(file.size(), 44 + played.size() * 2);
        EXPECT_EQ(file.substr(0, 4), "RIFF");
        // This size leaves out the first 8 bytes: a file of 50 bytes says 42 here and 6 at offset
        // 40.
        EXPECT_EQ(le32(file, 4), file.size() - 8);
        EXPECT_EQ(file.substr(8, 8), "WAVEfmt ");
        EXPECT_EQ(le32(file, 24), 48000u);
        EXPECT_EQ(file.substr(36, 4), "data");
        EXPECT_EQ(le32(file, 40), played.size() * 2);
        // An empty vector may have a null data pointer, which memcmp must not be given even for
        // zero bytes.
        if (!played.empty()) {
            EXPECT_EQ(std::memcmp(file.data() + 44, played.data(), played.size() * 2), 0);
        }
    }
    wav.close();
    EXPECT_TRUE(wav.error().empty()) << wav.error().text();
    fs::remove_all(dir);
}

TEST(CaptureFiles, SpeakerWavThatCannotBePlacedIsToldAndTakesNoSamples) {
    const fs::path dir = fresh_dir("wav-fail");
    std::string error;
    auto folder = CaptureFolder::open(dir, error);
    ASSERT_TRUE(folder) << error;
    // Planted after open and before the capture is made, so it is placing speaker.wav that fails,
    // not opening the folder.
    fs::create_directories(dir / "speaker.wav" / "x");
    ::testing::internal::CaptureStderr();
    WavCapture wav(*folder);
    const std::int16_t samples[2] = {1, 2};
    // Appending after the failure must neither report again nor start another file, as the checks
    // on stderr and the folder show.
    wav.append(samples, 2);
    const std::string told = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(told, "jibester: " + wav.error().text() + "\n");
    EXPECT_EQ(wav.error().file, (dir / "speaker.wav").string());
    EXPECT_EQ(wav.error().reason, std::strerror(EISDIR));
    EXPECT_EQ(names_in(dir), (std::set<std::string>{CaptureFolder::kLockName, "speaker.wav"}));
    fs::remove_all(dir);
}

// A 48 kHz mono WAV file's samples, or nothing when its header does not
// count exactly the bytes that follow it.
std::optional<std::vector<std::int16_t>> wav_samples(const fs::path& file) {
    const std::string wav = testing::read_all(file);
    auto le32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        std::memcpy(&v, wav.data() + at, 4);
        return v;
    };
    // The length is tested first, so the reads at 4 and 40 stay inside the string and the
    // subtractions cannot wrap. For 13 samples the file has 70 bytes, with 62 at offset 4 and 26
    // at offset 40.
    if (wav.size() < 44 || wav.compare(0, 4, "RIFF") != 0 || wav.compare(36, 4, "data") != 0 ||
        le32(4) != wav.size() - 8 || le32(40) != wav.size() - 44) {
        return std::nullopt;
    }
    std::vector<std::int16_t> samples((wav.size() - 44) / 2);
    std::memcpy(samples.data(), wav.data() + 44, samples.size() * 2);
    return samples;
}

TEST(WavCapture, AFullFileGoesOnInTheNextEachValidAndSilenceComesInBulk) {
    const fs::path dir = fresh_dir("wav-files");
    std::string error;
    auto folder = CaptureFolder::open(dir, error);
    ASSERT_TRUE(folder) << error;
    std::vector<std::int16_t> played;
    {
        // The limit counts sample bytes at two each, without the header. The block ends the
        // capture's life before the files are read back.
        WavCapture wav(*folder, 100);  // 50 samples a file
        std::vector<std::int16_t> batch(120);
        // Values 1 to 120 are never zero, so they cannot be mistaken for the silence between them.
        for (std::size_t i = 0; i < batch.size(); ++i) batch[i] = static_cast<std::int16_t>(i + 1);
        wav.append(batch.data(), batch.size());  // two files full, 20 in the third
        wav.append_silence(90);                  // the third and fourth full, 10 in the fifth
        wav.append(batch.data(), 3);
        played = batch;
        // Growing the vector adds 90 zeros, which stand for the silence.
        played.resize(120 + 90);
        played.insert(played.end(), batch.begin(), batch.begin() + 3);
        EXPECT_TRUE(wav.error().empty());
    }
    std::vector<std::int16_t> captured;
    // The 213 samples fill four files of 50 and leave 13 for the fifth; a sixth must not have been
    // started.
    for (int number = 1; number <= 6; ++number) {
        const std::string name = WavCapture::file_name(number);
        SCOPED_TRACE(name);
        if (number == 6) {
            EXPECT_FALSE(fs::exists(dir / name));
            break;
        }
        const auto samples = wav_samples(dir / name);
        ASSERT_TRUE(samples);
        EXPECT_EQ(samples->size(), number < 5 ? 50u : 13u);
        captured.insert(captured.end(), samples->begin(), samples->end());
    }
    EXPECT_EQ(WavCapture::file_name(2), "speaker-002.wav");
    // Joined in number order, the files give back the whole sequence, so nothing is lost or
    // doubled where one file ends and the next begins.
    EXPECT_EQ(captured, played);
    fs::remove_all(dir);
}

TEST(WavCapture, FiveMinutesOfSilenceAreWrittenAtOnce) {
    const fs::path dir = fresh_dir("wav-silence");
    std::string error;
    auto folder = CaptureFolder::open(dir, error);
    ASSERT_TRUE(folder) << error;
    {
        WavCapture wav(*folder);
        // The same two samples go before and after the silence, to show that it starts and ends in
        // the right place.
        const std::int16_t tone[] = {1000, -1000};
        wav.append(tone, 2);
        // That is 14,400,000 samples, or 28,800,000 bytes, which under the default limit must all
        // stay in the one file read below.
        wav.append_silence(300u * 48000u);
        wav.append(tone, 2);
    }
    const auto samples = wav_samples(dir / WavCapture::kName);
    ASSERT_TRUE(samples);
    ASSERT_EQ(samples->size(), 300u * 48000u + 4u);
    EXPECT_EQ((*samples)[1], -1000);
    // Leaves out the two tone samples at each end, so every sample in between has to be zero.
    EXPECT_EQ(std::count(samples->begin() + 2, samples->end() - 2, 0), 300 * 48000);
    EXPECT_EQ(samples->back(), -1000);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace jibester
