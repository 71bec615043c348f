#pragma once
// A video file made from pictures and speaker samples: 60 frames a second of
// 1440x1080 (4:3, square pixels) and 48 kHz mono sound, written through a
// descriptor the caller has opened. The container and the sound's codecs are
// FFmpeg's and the picture's is x264; nothing of them shows in this interface,
// and the encoder lives in the module "video" (jibester-video.so), whose entry
// point gives a VideoModule.
//
// Pictures of any size are enlarged into the frame by nearest neighbour
// (640x480 by 2.25, 720x400 by 2 across and 2.7 down). The file stays readable
// while it grows: MP4 is written in fragments of a tenth of a second (and a
// key frame every second), Matroska in clusters of a tenth of a second; a
// finished MP4 is made plain (plain_mp4_from_fragments).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace jibester {

enum class VideoKind {
    shared,   // .mp4: H.264 in 4:2:0 and AAC, which every player takes
    lossless  // .mkv: H.264 with qp 0 in RGB and FLAC, exact to the pixel and sample
};

// The kind a file's name asks for; nothing for a name that is neither.
inline std::optional<VideoKind> video_kind_for(const std::filesystem::path& file) {
    if (file.extension() == ".mp4") return VideoKind::shared;
    if (file.extension() == ".mkv") return VideoKind::lossless;
    return std::nullopt;
}

inline constexpr int kVideoWidth = 1440;
inline constexpr int kVideoHeight = 1080;
inline constexpr int kVideoFramesPerSecond = 60;
inline constexpr int kVideoSampleRate = 48000;
inline constexpr int kSamplesPerVideoFrame = kVideoSampleRate / kVideoFramesPerSecond;

class VideoEncoder {
public:
    virtual ~VideoEncoder() = default;

    // The next frame: `argb` holds width x height pixels 0xFFRRGGBB, row-major.
    virtual bool add_frame(int width, int height, const std::uint32_t* argb) = 0;
    // The last frame once more.
    virtual bool repeat_frame() = 0;
    virtual bool add_samples(const std::int16_t* samples, std::size_t count) = 0;
    // Ends the file properly and closes it.
    virtual bool finish() = 0;
    // What went wrong, in words: the system's reason for a failed write.
    virtual const std::string& error() const = 0;
};

// What the module offers.
struct VideoModule {
    // Starts a file of `kind` on `fd` (the encoder closes it); nothing, with
    // the reason in `error`, when the encoder or the file cannot start.
    std::unique_ptr<VideoEncoder> (*open)(int fd, VideoKind kind, std::string& error);
    // The finished fragmented MP4 read from `from_fd` copied, stream by
    // stream, into one plain MP4 on `to_fd`, whose length every player reads
    // at once. The caller closes both. False, with the reason in `error`.
    bool (*plain_mp4_from_fragments)(int from_fd, int to_fd, std::string& error);
};

// The module's functions; nothing, with the reason in `error`, when the
// module cannot be loaded.
const VideoModule* video_module(std::string& error);

}  // namespace jibester
