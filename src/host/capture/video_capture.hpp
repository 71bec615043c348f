#pragma once
// Recording the run as a video: frames on the machine's clock, 60 a second,
// each the screen as the window shows it at that moment (the picture, the
// blink's phase and the cursor), and the speaker's samples as speaker.wav has
// them, so that picture and sound stay together by construction.
//
// The program's thread only copies the picture; a thread of the recording's
// own encodes, fed through a bounded queue. In real time a full queue repeats
// the last frame rather than hold the program back (the frames keep their
// times, and the count is told at the end); with the fast clock the program
// waits for room, so the file comes out the same however the threads run.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/video/video_encoder.hpp"
#include "machine/video.hpp"

namespace jibester {

class VideoRecording;

class VideoRecorder {
public:
    // `real_time`: never hold the program back for the encoder.
    explicit VideoRecorder(bool real_time);
    ~VideoRecorder();
    VideoRecorder(const VideoRecorder&) = delete;
    VideoRecorder& operator=(const VideoRecorder&) = delete;

    // Starts recording into `file` (.mp4 or .mkv), replacing what is there:
    // the file is made under a temporary name and renamed into place at once.
    // The encoder's module is loaded the first time. False, with the reason
    // in `error`, when it cannot start.
    bool start(const std::filesystem::path& file, std::string& error);
    // Starts recording into the first `video-NNN.mp4` of `dir` that nothing
    // holds; the file's path, or nothing with the reason in `error`.
    std::optional<std::filesystem::path> start_numbered(const std::filesystem::path& dir,
                                                        std::string& error);
    bool recording() const { return recording_ != nullptr; }
    const std::filesystem::path& file() const;

    // The machine's clock has reached `clocks`: the frames it has passed show `video`.
    void clock_moved(const Video& video, std::uint64_t clocks);
    // The speaker's next samples.
    void add_samples(const std::int16_t* samples, std::size_t count);
    // Ends the recording: frames up to the end of the sound (and, at the
    // program's end, a second more of its last screen, which the fast clock
    // may have shown for no time at all), and the file finished and closed on
    // the recording's own thread; at the program's end this waits for every
    // file to be finished. A failure is told on standard error.
    void stop(const Video& video, std::uint64_t clocks, bool program_ended = false);

private:
    bool load_module(std::string& error);
    bool begin(const std::filesystem::path& file, int fd, VideoKind kind, std::string& error);

    const VideoModule* module_ = nullptr;
    bool real_time_;
    std::uint64_t samples_seen_ = 0;  // since the machine started
    std::unique_ptr<VideoRecording> recording_;
    std::vector<std::unique_ptr<VideoRecording>> ending_;  // being finished
};

}  // namespace jibester
