#pragma once
// Turning display memory into a picture: first into 4-bit colour numbers, as
// the card's attribute stage sees them, then through the palette registers and
// the DAC into ARGB for a window or a PNG file.

#include <array>
#include <cstdint>
#include <optional>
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
// only their background. The text cursor is drawn apart, by draw_text_cursor.
IndexedPicture render_indexed(const Video& video, bool blink_visible);

// The scan lines of a cell `cell_height` lines high that a cursor shape
// lights, first to last; nothing for a hidden or empty shape. Shapes within
// lines 0-7 are the firmware's 8-line text shapes, which a VGA scales to its
// taller cells: 7-7 becomes the bottom two lines of 16, 4-7 the bottom half.
// Shapes that reach past line 7 are the cell's own lines.
struct CursorLines {
    int first = 0, last = 0;
    bool operator==(const CursorLines&) const = default;
};
std::optional<CursorLines> cursor_lines(CursorShape shape, int cell_height);

// The cursor's lines on the text screen, where it shows: not in graphics
// modes, not when hidden, not off the grid.
std::optional<CursorLines> text_cursor_lines(const Video& video);

// The VGA's blink: the cursor changes every 16 frames of 70 Hz, blinking
// characters every 32.
struct BlinkPhase {
    static constexpr std::uint64_t kCursorMs = 229;
    static constexpr std::uint64_t kTextMs = 2 * kCursorMs;
    static bool cursor_on(std::uint64_t ms) { return ms / kCursorMs % 2 == 0; }
    static bool text_on(std::uint64_t ms) { return ms / kTextMs % 2 == 0; }
    static std::uint64_t until_cursor_change(std::uint64_t ms) {
        return kCursorMs - ms % kCursorMs;
    }
    static std::uint64_t until_text_change(std::uint64_t ms) { return kTextMs - ms % kTextMs; }
};

// A box of picture pixels.
struct PictureBox {
    int x = 0, y = 0, width = 0, height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
    bool operator==(const PictureBox&) const = default;
};

// The text cells that change with the blink: the blinking characters and,
// `with_cursor`, the cursor's cell; empty when there are none.
PictureBox blink_box(const Video& video, bool with_cursor);

// The text cursor over a picture of the text screen, in its cell's foreground.
void draw_text_cursor(IndexedPicture& picture, const Video& video);
// Where draw_text_cursor draws in a picture `picture_width` wide, and its
// colour number; nothing where no cursor shows.
struct CursorMark {
    PictureBox box;
    std::uint8_t colour;
};
std::optional<CursorMark> text_cursor_mark(const Video& video, int picture_width);
// A colour number as the screen shows it, 0xFFRRGGBB.
std::uint32_t shown_argb(const Video& video, std::uint8_t colour_number);

// The 16 colour numbers as the screen shows them now.
using Colours = std::array<std::uint32_t, 16>;
Colours shown_colours(const Video& video);

// Each pixel as 0xFFRRGGBB, through the colours the video shows now.
std::vector<std::uint32_t> to_argb(const IndexedPicture& picture, const Video& video);
// The same into `rows`, which are `pitch_pixels` apart (a locked texture's).
void to_argb_rows(const IndexedPicture& picture, const Video& video, std::uint32_t* rows,
                  std::size_t pitch_pixels);
void to_argb_rows(const IndexedPicture& picture, const Colours& colours, std::uint32_t* rows,
                  std::size_t pitch_pixels);

}  // namespace jibester
