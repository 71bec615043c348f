/*
 * Draws the contents of video memory as a picture of 4-bit colour numbers and turns those into
 * 32-bit colours. render_indexed picks the planar or the text renderer by the current mode,
 * draw_text_cursor can then add the cursor to that picture, and to_argb or to_argb_rows looks up
 * each pixel's colour last. The cursor has to be drawn before the conversion, since it is written
 * as a colour number. Other functions here work out which lines the cursor lights and which area
 * changes with the blink, so that both can be handled without a whole new picture.
 */
#include "host/render.hpp"

#include <algorithm>
#include <array>

namespace jibester {

namespace {

// `out` moves on without a bounds check, so kPlaneBytes times 8 must equal the number of pixels
// reserved here.
IndexedPicture render_planes(const Video& video) {
    IndexedPicture picture{Video::kPixelWidth, Video::kPixelHeight, {}};
    picture.pixels.resize(static_cast<std::size_t>(Video::kPixelWidth) * Video::kPixelHeight);
    const auto& p0 = video.plane(0);
    const auto& p1 = video.plane(1);
    const auto& p2 = video.plane(2);
    const auto& p3 = video.plane(3);
    std::uint8_t* out = picture.pixels.data();
    // One byte of each plane gives eight pixels, leftmost in bit 7.
    for (int i = 0; i < Video::kPlaneBytes; ++i) {
        const unsigned b0 = p0[i], b1 = p1[i], b2 = p2[i], b3 = p3[i];
        // Plane 0 gives bit 0 of the colour number and plane 3 gives bit 3. If only planes 0 and 2
        // hold 80h, the first pixel is 1 + 4 = 5 and the next seven are 0.
        for (int bit = 7; bit >= 0; --bit) {
            *out++ = static_cast<std::uint8_t>(((b0 >> bit) & 1) | (((b1 >> bit) & 1) << 1) |
                                               (((b2 >> bit) & 1) << 2) | (((b3 >> bit) & 1) << 3));
        }
    }
    return picture;
}

IndexedPicture render_text(const Video& video, bool blink_visible) {
    const int columns = video.columns();
    const int rows = video.rows();
    IndexedPicture picture{columns * kTextCellWidth, rows * Video::kCellHeight, {}};
    picture.pixels.resize(static_cast<std::size_t>(picture.width) * picture.height);
    const std::uint8_t* cells = video.text_buffer();
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            // A cell takes two bytes, the character and then its attribute. With 80 columns, row 1
            // starts at offset 160.
            const int offset = (row * columns + column) * 2;
            // A grid larger than the buffer ends the drawing early; the cells left over keep the
            // colour 0 that resize gave them.
            if (offset + 1 >= Video::kTextBufferBytes) return picture;
            const std::uint8_t ch = cells[offset];
            const std::uint8_t attribute = cells[offset + 1];
            // The low four bits are the foreground and the next three the background, while bit 7
            // asks for blinking. Attribute 9Eh is colour 14 on colour 1, blinking.
            const auto fg = static_cast<std::uint8_t>(attribute & 0x0F);
            const auto bg = static_cast<std::uint8_t>((attribute >> 4) & 0x07);
            const bool hidden = (attribute & 0x80) != 0 && !blink_visible;
            // The line-drawing block carries its 8th column into the 9th so
            // horizontal lines join up across cells.
            const bool extend = ch >= 0xC0 && ch <= 0xDF;
            const auto& glyph = kFont8x16[ch];
            // The top left pixel of the cell. Adding the picture's width moves down one line
            // within the same cell.
            std::uint8_t* line =
                picture.pixels.data() +
                static_cast<std::size_t>(row) * Video::kCellHeight * picture.width +
                static_cast<std::size_t>(column) * kTextCellWidth;
            for (int y = 0; y < Video::kCellHeight; ++y, line += picture.width) {
                // With no bits set, all nine columns come out in the background colour, which is
                // how a blinking cell goes dark.
                const unsigned bits = hidden ? 0u : glyph[y];
                for (int x = 0; x < 8; ++x) line[x] = ((bits >> (7 - x)) & 1) ? fg : bg;
                line[8] = extend && (bits & 1) ? fg : bg;
            }
        }
    }
    return picture;
}

// The firmware's text cursor shapes count the lines of an 8-line cell.
constexpr int kShapeCellHeight = 8;

// Stretches a 6-bit level over the full 8-bit range: 0 stays 0, 32 becomes 129 and 63 becomes 255.
// A plain shift by two would stop at 252.
std::uint32_t scale(std::uint8_t level) {
    return static_cast<std::uint32_t>((level & 0x3F) * 255 / 63);
}

}  // namespace

IndexedPicture render_indexed(const Video& video, bool blink_visible) {
    return video.graphics() ? render_planes(video) : render_text(video, blink_visible);
}

std::optional<CursorLines> cursor_lines(CursorShape shape, int cell_height) {
    if (shape.hidden()) return std::nullopt;
    // Only the low five bits are line numbers, so the higher ones are dropped before comparing.
    const int first = shape.first & 0x1F, last = shape.last & 0x1F;
    if (first > last || first >= cell_height) return std::nullopt;
    // The end is scaled as the line after the last and then taken back by one, so that the whole
    // share of the last line is lit. Shape 6-7 in a cell of 16 gives 6 * 16 / 8 = 12 to 8 * 16 / 8
    // - 1 = 15.
    if (last < kShapeCellHeight && cell_height > kShapeCellHeight) {
        // Each line of the 8-line shape stands for its share of the taller cell.
        return CursorLines{first * cell_height / kShapeCellHeight,
                           (last + 1) * cell_height / kShapeCellHeight - 1};
    }
    // The start is known to be inside the cell, so only the end needs cutting: 10-31 in a cell of
    // 16 lights 10 to 15.
    return CursorLines{first, std::min(last, cell_height - 1)};
}

std::optional<CursorLines> text_cursor_lines(const Video& video) {
    if (video.graphics()) return std::nullopt;
    const auto cursor = video.read_cursor();
    // text_cursor_mark relies on this test when it uses the position to find the cell's attribute.
    if (cursor.row >= video.rows() || cursor.column >= video.columns()) return std::nullopt;
    return cursor_lines(cursor.shape, Video::kCellHeight);
}

PictureBox blink_box(const Video& video, bool with_cursor) {
    // The box starts inside out, so the first cell taken sets all four sides. If `right` is still
    // -1 at the end, no cell was taken.
    int left = video.columns(), top = video.rows(), right = -1, bottom = -1;
    const auto take = [&](int column, int row) {
        left = std::min(left, column);
        right = std::max(right, column);
        top = std::min(top, row);
        bottom = std::max(bottom, row);
    };
    const std::uint8_t* cells = video.text_buffer();
    // Limits the scan to rows that fit in the buffer at two bytes a cell, so the loop below needs
    // no check of its own.
    const int rows = std::min(video.rows(), Video::kTextBufferBytes / 2 / video.columns());
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < video.columns(); ++column) {
            if (cells[2 * (row * video.columns() + column) + 1] & 0x80) take(column, row);
        }
    }
    if (with_cursor) {
        const auto cursor = video.read_cursor();
        // The whole cell counts, not just the lines that the cursor lights.
        take(cursor.column, cursor.row);
    }
    if (right < 0) return {};
    // Both ends are included, hence the + 1. Cells 3 to 5 of row 2 give x 27, y 32, width 27 and
    // height 16.
    return {left * kTextCellWidth, top * Video::kCellHeight, (right - left + 1) * kTextCellWidth,
            (bottom - top + 1) * Video::kCellHeight};
}

std::optional<CursorMark> text_cursor_mark(const Video& video, int picture_width) {
    const auto lines = text_cursor_lines(video);
    if (!lines) return std::nullopt;
    const auto cursor = video.read_cursor();
    // Taken from the picture rather than from kTextCellWidth, so the mark also fits pictures with
    // other cell widths: at 80 columns, 720 pixels give 9 and 640 give 8.
    const int cell_width = picture_width / video.columns();
    const std::uint8_t attribute =
        video.text_buffer()[(cursor.row * video.columns() + cursor.column) * 2 + 1];
    return CursorMark{{cursor.column * cell_width, cursor.row * Video::kCellHeight + lines->first,
                       cell_width, lines->last - lines->first + 1},
                      static_cast<std::uint8_t>(attribute & 0x0F)};
}

// Writes into the picture itself and leaves it as it is when no cursor shows. The picture must be
// of the same text screen, with lines Video::kCellHeight to a cell.
void draw_text_cursor(IndexedPicture& picture, const Video& video) {
    const auto mark = text_cursor_mark(video, picture.width);
    if (!mark) return;
    for (int y = mark->box.y; y < mark->box.y + mark->box.height; ++y) {
        std::uint8_t* line =
            picture.pixels.data() + static_cast<std::size_t>(y) * picture.width + mark->box.x;
        std::fill(line, line + mark->box.width, mark->colour);
    }
}

std::uint32_t shown_argb(const Video& video, std::uint8_t colour_number) {
    const Rgb6 c = video.shown_colour(colour_number);
    // The shifts bind tighter than the ORs, so each level lands in its own byte under a fully
    // opaque alpha.
    return 0xFF000000u | scale(c.red) << 16 | scale(c.green) << 8 | scale(c.blue);
}

Colours shown_colours(const Video& video) {
    Colours colours{};
    for (int n = 0; n < 16; ++n) colours[n] = shown_argb(video, static_cast<std::uint8_t>(n));
    return colours;
}

void to_argb_rows(const IndexedPicture& picture, const Video& video, std::uint32_t* rows,
                  std::size_t pitch_pixels) {
    // The colours are looked up once for the whole picture, so a pixel costs only a table access.
    to_argb_rows(picture, shown_colours(video), rows, pitch_pixels);
}

void to_argb_rows(const IndexedPicture& picture, const Colours& colours, std::uint32_t* rows,
                  std::size_t pitch_pixels) {
    const std::uint8_t* from = picture.pixels.data();
    // The source is packed without gaps, while the target moves by `pitch_pixels`, which counts
    // pixels and not bytes and must be at least the width. Anything beyond the width in a target
    // row is left untouched.
    for (int y = 0; y < picture.height; ++y, rows += pitch_pixels) {
        // The mask keeps the index within the 16 colours whatever the pixel holds.
        for (int x = 0; x < picture.width; ++x) rows[x] = colours[*from++ & 15];
    }
}

std::vector<std::uint32_t> to_argb(const IndexedPicture& picture, const Video& video) {
    std::vector<std::uint32_t> argb(picture.pixels.size());
    // A pitch equal to the width packs the rows without gaps, which fills the vector exactly.
    to_argb_rows(picture, video, argb.data(), static_cast<std::size_t>(picture.width));
    return argb;
}

}  // namespace jibester
