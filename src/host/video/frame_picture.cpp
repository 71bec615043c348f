/*
 * Turns pictures of varying size into one kept frame in the encoder's layout and works out which
 * macroblocks stayed the same. show() compares each picture row with the copy of the last picture,
 * enlarges the changed rows across once, then builds each affected band of frame rows from them
 * through the source maps. Bytes are compared just before they are overwritten, so the flags
 * describe the step from the last frame to this one. A new picture size rebuilds the maps and
 * marks everything as changed.
 */
#include "host/video/frame_picture.hpp"

#include <algorithm>
#include <cstring>

namespace jibester {

namespace {

constexpr int kBlock = H264Encoder::kMacroblockPixels;

// For each of `to` frame pixels in a row (or column), the picture pixel it
// shows. Each picture pixel covers floor or ceil of to/from frame pixels, as
// nearest neighbour gives, with its edges put on even frame pixels wherever
// that choice allows: 4:2:0 colour is kept per 2x2 block, so a block that no
// edge crosses keeps the pixel's colour exactly.
std::vector<int> sharp_pixel_map(int from, int to) {
    // The least and the most frame pixels a picture pixel may cover; `from` must be positive. For
    // 4 pixels over 10 they are 2 and 3.
    const int narrow = to / from, wide = (to + from - 1) / from;
    std::vector<int> map(static_cast<std::size_t>(to));
    int edge = 0;
    for (int x = 0; x < from; ++x) {
        const long long exact_num = static_cast<long long>(x + 1) * to;
        const int low = static_cast<int>(exact_num / from);
        const int high = static_cast<int>((exact_num + from - 1) / from);
        // Takes the upper edge unless the lower is even or the upper would make the pixel too
        // wide; the two checks after it hold the width between narrow and wide. For 4 over 10 the
        // edges become 2, 5, 8 and 10: 2.5 goes down to 2, 5 is exact and must stay odd, 7.5 goes
        // up to 8. The last edge is exactly `to`, so the whole map gets filled.
        int next = high;
        if (low != high && (low % 2 == 0 || high - edge > wide)) next = low;
        if (next - edge < narrow) next = high;
        if (next - edge > wide) next = low;
        for (int i = edge; i < next && i < to; ++i) map[static_cast<std::size_t>(i)] = x;
        edge = next;
    }
    return map;
}

// Full-range RGB as studio-range BT.601 (the colours the stream is marked with).
struct Yuv {
    std::uint8_t y, u, v;
};
// Integer weights in 256ths, with 128 added to round. White gives 56228 >> 8 = 219, plus 16 is
// 235; its u and v are 128. Alpha is ignored.
Yuv yuv_of(std::uint32_t argb) {
    const int r = static_cast<int>(argb >> 16 & 0xFF);
    const int g = static_cast<int>(argb >> 8 & 0xFF);
    const int b = static_cast<int>(argb & 0xFF);
    return {static_cast<std::uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16),
            static_cast<std::uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128),
            static_cast<std::uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128)};
}

// Rounds up to a multiple of 64: 100 bytes give 128, and 64 stay 64.
int aligned_stride(int bytes) {
    return (bytes + 63) / 64 * 64;
}

}  // namespace

// Block counts are rounded up, so a frame 1080 rows high has 68 block rows, the last one partial.
FramePicture::FramePicture(H264Encoder::Colour colour, int width, int height)
    : colour_(colour),
      frame_width_(width),
      frame_height_(height),
      blocks_across_((width + kBlock - 1) / kBlock),
      blocks_down_((height + kBlock - 1) / kBlock) {
    const auto make = [](Plane& plane, int bytes, int rows) {
        plane.width = bytes;
        plane.height = rows;
        plane.stride = aligned_stride(bytes);
        plane.bytes.assign(static_cast<std::size_t>(plane.stride) * rows, 0);
    };
    if (yuv()) {
        plane_count_ = 3;
        make(planes_[0], width, height);
        make(planes_[1], (width + 1) / 2, (height + 1) / 2);
        make(planes_[2], (width + 1) / 2, (height + 1) / 2);
    } else {
        plane_count_ = 1;
        make(planes_[0], width * 4, height);
    }
    unchanged_.assign(static_cast<std::size_t>(blocks_across_) * blocks_down_, 0);
    // As wide as the first plane, which is more than a chroma row needs.
    scratch_.resize(static_cast<std::size_t>(planes_[0].width));
}

// The pointers lead into this object's own planes, which keep their size from construction on;
// show() changes the bytes behind them.
H264Encoder::Planes FramePicture::planes() const {
    H264Encoder::Planes planes;
    for (int p = 0; p < plane_count_; ++p) {
        planes.data[p] = planes_[p].bytes.data();
        planes.stride[p] = planes_[p].stride;
    }
    return planes;
}

// The zeroed picture is never compared with: show() treats every row of a fresh picture as
// changed.
void FramePicture::start_picture(int width, int height) {
    width_ = width;
    height_ = height;
    source_x_ = sharp_pixel_map(width, frame_width_);
    source_y_ = sharp_pixel_map(height, frame_height_);
    picture_.assign(static_cast<std::size_t>(width) * height, 0);
    rows_.assign(static_cast<std::size_t>(height), EnlargedRow{});
    row_changed_.assign(static_cast<std::size_t>(height), 1);
}

const std::vector<std::uint8_t>& FramePicture::show(int width, int height,
                                                    const std::uint32_t* argb) {
    const bool fresh = width != width_ || height != height_;
    if (fresh) start_picture(width, height);
    const auto row_pixels = static_cast<std::size_t>(width);
    for (int y = 0; y < height; ++y) {
        const std::uint32_t* from = argb + y * row_pixels;
        std::uint32_t* kept = picture_.data() + y * row_pixels;
        const bool changed =
            fresh || std::memcmp(from, kept, row_pixels * sizeof(std::uint32_t)) != 0;
        row_changed_[static_cast<std::size_t>(y)] = changed;
        if (!changed) continue;
        // The copy is what the next picture is compared with, and enlarging reads from it, so
        // rows_ and picture_ stay in step.
        std::memcpy(kept, from, row_pixels * sizeof(std::uint32_t));
        enlarge_row(kept, rows_[static_cast<std::size_t>(y)]);
    }
    // Frame rows show only their own picture rows, so a band of macroblocks
    // whose picture rows are all as they were is as it was.
    std::fill(unchanged_.begin(), unchanged_.end(), fresh ? 0 : 1);
    for (int top = 0; top < frame_height_; top += kBlock) {
        const int bottom = std::min(top + kBlock, frame_height_);
        bool changed = false;
        for (int y = top; y < bottom && !changed; ++y)
            changed =
                row_changed_[static_cast<std::size_t>(source_y_[static_cast<std::size_t>(y)])];
        if (changed) make_band(top, bottom);
    }
    // A reference to the member, overwritten by the next show().
    return unchanged_;
}

void FramePicture::enlarge_row(const std::uint32_t* argb, EnlargedRow& row) const {
    const auto frame_width = static_cast<std::size_t>(frame_width_);
    if (!yuv()) {
        row.bgr0.resize(frame_width);
        // BGR0 in memory is 0x00RRGGBB in a little-endian word.
        for (std::size_t x = 0; x < frame_width; ++x) row.bgr0[x] = argb[source_x_[x]] & 0x00FFFFFF;
        return;
    }
    // 4:2:0 needs an even frame width here, since columns are taken in pairs. The chroma sums are
    // left undivided, in 16 bits, so that the mean of four is rounded once, in make_band().
    row.luma.resize(frame_width);
    row.blue_sums.resize(frame_width / 2);
    row.red_sums.resize(frame_width / 2);
    for (std::size_t x = 0; x < frame_width; x += 2) {
        const Yuv left = yuv_of(argb[source_x_[x]]);
        const Yuv right = yuv_of(argb[source_x_[x + 1]]);
        row.luma[x] = left.y;
        row.luma[x + 1] = right.y;
        row.blue_sums[x / 2] = static_cast<std::uint16_t>(left.u + right.u);
        row.red_sums[x / 2] = static_cast<std::uint16_t>(left.v + right.v);
    }
}

void FramePicture::make_band(int top, int bottom) {
    const int block_row = top / kBlock;
    const auto row_for = [this](int y) -> const EnlargedRow& {
        return rows_[static_cast<std::size_t>(source_y_[static_cast<std::size_t>(y)])];
    };
    for (int y = top; y < bottom; ++y) {
        const EnlargedRow& row = row_for(y);
        const auto* bytes =
            yuv() ? row.luma.data() : reinterpret_cast<const std::uint8_t*>(row.bgr0.data());
        put_row(planes_[0], y, bytes, yuv() ? kBlock : kBlock * 4, block_row);
    }
    if (!yuv()) return;
    for (int y = top / 2; y < (bottom + 1) / 2; ++y) {
        const EnlargedRow& upper = row_for(2 * y);
        // With an odd frame height the last row is paired with itself: for 5 rows, chroma row 2
        // takes row 4 twice.
        const EnlargedRow& lower = row_for(std::min(2 * y + 1, frame_height_ - 1));
        for (int p = 1; p < 3; ++p) {
            const auto& a = p == 1 ? upper.blue_sums : upper.red_sums;
            const auto& b = p == 1 ? lower.blue_sums : lower.red_sums;
            for (std::size_t x = 0; x < a.size(); ++x)
                scratch_[x] = static_cast<std::uint8_t>((a[x] + b[x] + 2) >> 2);
            put_row(planes_[p], y, scratch_.data(), kBlock / 2, block_row);
        }
    }
}

void FramePicture::put_row(Plane& plane, int y, const std::uint8_t* bytes, int block_bytes,
                           int block_row) {
    std::uint8_t* to = plane.row(y);
    // A macroblock is 16 luma bytes, 8 chroma bytes or 64 BGR0 bytes wide, so the same flag index
    // serves every plane.
    std::uint8_t* flags = &unchanged_[static_cast<std::size_t>(block_row) * blocks_across_];
    for (int x = 0, block = 0; x < plane.width; x += block_bytes, ++block) {
        const auto length = static_cast<std::size_t>(std::min(block_bytes, plane.width - x));
        // Must come before the copy below, which destroys the old bytes. A flag once cleared stays
        // so for this picture, which spares further comparisons.
        if (flags[block] && std::memcmp(to + x, bytes + x, length) != 0) flags[block] = 0;
    }
    std::memcpy(to, bytes, static_cast<std::size_t>(plane.width));
}

}  // namespace jibester
