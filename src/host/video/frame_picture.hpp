#pragma once
// The video's frame in the colours the H.264 encoder takes, made from the
// screen's pictures. Each picture is enlarged into the frame by nearest
// neighbour, with each picture pixel's edges on even frame pixels wherever
// nearest neighbour allows. In 4:2:0 each 2x2 block of frame pixels has one
// colour, the mean of its four; a block that no edge crosses keeps its
// pixel's colour exactly.
//
// The frame is kept from picture to picture, and only the bands of
// macroblocks whose picture rows changed are made again; each macroblock's
// bytes are compared with what it held, so that the encoder can be told which
// it may take as they were.

#include <cstdint>
#include <vector>

#include "host/video/h264_encoder.hpp"

namespace jibester {

class FramePicture {
public:
    FramePicture(H264Encoder::Colour colour, int width, int height);

    // Makes the frame show `argb` (`width` x `height` pixels 0xFFRRGGBB, in
    // rows) and gives, for each macroblock in rows, 1 where its bytes are
    // as they were (never for the first picture, nor after a change of size).
    const std::vector<std::uint8_t>& show(int width, int height, const std::uint32_t* argb);

    H264Encoder::Planes planes() const;

private:
    struct Plane {
        int width = 0, height = 0;  // in bytes and rows
        int stride = 0;
        std::vector<std::uint8_t> bytes;
        std::uint8_t* row(int y) { return bytes.data() + static_cast<std::ptrdiff_t>(y) * stride; }
    };
    // A picture row enlarged across: BGR0 words, or luma bytes and the sums of
    // each two columns' chroma (what a 2x2 block's two rows add up).
    struct EnlargedRow {
        std::vector<std::uint32_t> bgr0;
        std::vector<std::uint8_t> luma;
        std::vector<std::uint16_t> blue_sums, red_sums;
    };

    bool yuv() const { return colour_ == H264Encoder::Colour::yuv420; }
    void start_picture(int width, int height);
    void enlarge_row(const std::uint32_t* argb, EnlargedRow& row) const;
    // Frame rows [top, bottom) from the enlarged rows, each macroblock's
    // flag cleared where its bytes change.
    void make_band(int top, int bottom);
    // One row of a plane replaced by `bytes`, clearing the flags of the
    // macroblocks it changes (`block_bytes` wide) in block row `block_row`.
    void put_row(Plane& plane, int y, const std::uint8_t* bytes, int block_bytes, int block_row);

    H264Encoder::Colour colour_;
    int frame_width_, frame_height_;
    int blocks_across_, blocks_down_;
    Plane planes_[3];
    int plane_count_;
    std::vector<std::uint8_t> unchanged_;

    // The last picture, its rows enlarged across, and where each frame
    // pixel's row and column come from in it.
    int width_ = 0, height_ = 0;
    std::vector<std::uint32_t> picture_;
    std::vector<EnlargedRow> rows_;
    std::vector<int> source_x_, source_y_;
    std::vector<std::uint8_t> row_changed_;
    std::vector<std::uint8_t> scratch_;
};

}  // namespace jibester
