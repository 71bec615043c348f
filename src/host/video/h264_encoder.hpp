#pragma once
// The video's picture as H.264, from libx264 driven directly: only so can x264
// be told which macroblocks are as they were in the frame before (its
// per-frame macroblock information), and it then takes them as they are
// instead of searching each for a change. Most of a recording's frames repeat
// the last or change a few cells, and each costs x264 about a fifth less so.
// The stream is Annex B, with its parameter sets apart (headers), as
// libavformat's MP4 and Matroska writers take it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace jibester {

class H264Encoder {
public:
    static constexpr int kMacroblockPixels = 16;  // a macroblock's side, in frame pixels

    enum class Colour {
        yuv420,       // planes Y, U and V (BT.601, studio range)
        lossless_rgb  // one plane of 0x00RRGGBB words, kept exactly (4:4:4, qp 0)
    };
    struct Settings {
        Colour colour;
        int width, height;
        int frames_per_second;
        int frames_per_keyframe;
        int quantizer;
        int threads;
    };
    // A frame's planes, in the colour's layout.
    struct Planes {
        const std::uint8_t* data[3] = {};
        int stride[3] = {};
    };
    // One coded frame; its bytes stay valid until the next call.
    struct Packet {
        const std::uint8_t* data = nullptr;
        int size = 0;  // 0: no frame came out this time
        std::int64_t pts = 0, dts = 0;
        bool keyframe = false;
    };

    // Nothing, with the reason in `error`, when x264 refuses the settings.
    static std::unique_ptr<H264Encoder> open(const Settings& settings, std::string& error);
    ~H264Encoder();
    H264Encoder(const H264Encoder&) = delete;
    H264Encoder& operator=(const H264Encoder&) = delete;

    // The sequence and picture parameter sets, each after a start code.
    const std::vector<std::uint8_t>& headers() const { return headers_; }

    // One flag for each macroblock, each unchanged.
    std::vector<std::uint8_t> all_blocks_unchanged() const;

    // Encodes frame `pts`; `unchanged` (empty, or one flag for each
    // macroblock, in rows) is 1 where the block's bytes are as in the frame
    // before, which x264 then takes as they were without looking. The frame
    // that comes out, if any, is in `out`. False when x264 fails.
    bool encode(const Planes& planes, std::int64_t pts, const std::vector<std::uint8_t>& unchanged,
                Packet& out);
    // The next of the frames x264 still holds (size 0 once there are none).
    // False when x264 fails.
    bool flush(Packet& out);

private:
    struct State;
    explicit H264Encoder(std::unique_ptr<State> state);

    std::unique_ptr<State> state_;
    std::vector<std::uint8_t> headers_;
};

}  // namespace jibester
