#pragma once
// Turning display memory into a picture: first into 4-bit colour numbers, as
// the card's attribute stage sees them, then through the palette registers and
// the DAC into ARGB for a window or a PNG file.

#include <cstdint>
#include <vector>

#include "machine/video.hpp"

namespace jibester {

struct IndexedPicture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;  // colour numbers 0-15, row-major
};

// Text modes come out 9 pixels a cell wide and 16 high; mode 12h 640x480.
inline constexpr int kTextCellWidth = 9;
// `blink_visible` is the phase of the blink: when false, blinking cells show
// only their background. The text cursor is left to the front end.
IndexedPicture render_indexed(const Video& video, bool blink_visible);

// Each pixel as 0xFFRRGGBB, through the colours the video shows now.
std::vector<std::uint32_t> to_argb(const IndexedPicture& picture, const Video& video);

}  // namespace jibester
