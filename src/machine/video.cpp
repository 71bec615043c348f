/*
 * Text is kept as pairs of character and attribute bytes, and graphics as four planes of 80-byte
 * pixel rows, where plane k holds bit k of each pixel's colour. The character services choose
 * between the two by the current mode, while the pixel writers go straight to the planes. Drawing
 * raises generation_ for whoever presents the picture and notes that there is something to lose. A
 * mode set or a full clear passes through about_to_erase first, so that on_erase still sees the
 * old picture.
 */
#include "machine/video.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>

namespace jibester {

namespace {

// The firmware's palette for 16-colour modes: colour 6 uses register 14h so that
// it shows brown, and 8-15 use the bright half of the 64-colour table.
constexpr std::array<std::uint8_t, 17> kDefaultPalette = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05,
                                                          0x14, 0x07, 0x38, 0x39, 0x3A, 0x3B,
                                                          0x3C, 0x3D, 0x3E, 0x3F, 0x00};

// The first 64 colour registers after a mode set: bits 2-0 are red, green, blue
// at 2/3 intensity and bits 5-3 add 1/3 of each.
Rgb6 default_colour(int index) {
    // Register 14h has bits 4 and 2 set: red gets 42, green 21 and blue 0, which is brown.
    auto level = [index](int strong_bit, int weak_bit) {
        return static_cast<std::uint8_t>(((index >> strong_bit) & 1) * 42 +
                                         ((index >> weak_bit) & 1) * 21);
    };
    return {level(2, 5), level(1, 4), level(0, 3)};
}

constexpr std::uint8_t kBlank = 0x20;
constexpr std::uint8_t kGrey = 0x07;

// Moves `count` bytes from `from` to `to`, lower down in the same buffer, in
// blocks that do not overlap: each is a plain copy, which is also fast under
// the sanitizers, whose memmove goes byte by byte.
void move_down(std::uint8_t* to, const std::uint8_t* from, std::size_t count) {
    // A block is as long as the distance moved, so a copy overwrites only bytes that earlier
    // copies have already read. The distance must be above 0, or the loop would not advance.
    // Scrolling 80x25 text by one row moves 3840 bytes in 24 blocks of 160.
    const auto block = static_cast<std::size_t>(from - to);
    for (std::size_t done = 0; done < count; done += block) {
        std::memcpy(to + done, from + done, std::min(block, count - done));
    }
}

}  // namespace

Video::Video(const VideoStart& start)
    : video_mode_(start.video_mode),
      columns_(start.columns),
      rows_(start.rows),
      vga_class_(start.vga_class),
      cursor_row_(start.cursor_row),
      cursor_column_(start.cursor_column),
      cursor_shape_(start.cursor_shape) {
    palette_ = kDefaultPalette;
    for (int i = 0; i < 64; ++i) dac_[i] = default_colour(i);
    erase_all();
}

VideoModeReport Video::read_mode() const {
    return {video_mode_, static_cast<std::uint8_t>(columns_), page_};
}

void Video::set_video_mode(std::uint8_t video_mode) {
    if (video_mode != 0x03 && video_mode != 0x12) return;
    // This has to come before any field changes: the listener gets this object and reads the old
    // picture through its mode, size and palette.
    about_to_erase();
    video_mode_ = video_mode;
    columns_ = 80;
    rows_ = video_mode == 0x12 ? 30 : 25;
    page_ = 0;
    palette_ = kDefaultPalette;
    for (int i = 0; i < 64; ++i) dac_[i] = default_colour(i);
    cursor_row_ = cursor_column_ = 0;
    cursor_shape_ = video_mode == 0x12 ? CursorShape{0x20, 0} : CursorShape{6, 7};
    erase_all();
}

void Video::erase_all() {
    // One blank cell, then the filled part copied after itself until all is filled.
    text_[0] = kBlank;
    text_[1] = kGrey;
    // The filled part doubles from 2 bytes up to the whole 32768 in 14 copies, and source and
    // target never overlap.
    for (std::size_t filled = 2; filled < text_.size(); filled *= 2) {
        std::memcpy(&text_[filled], &text_[0], std::min(filled, text_.size() - filled));
    }
    // This shortcut holds only while everything that writes to the planes clears planes_blank_.
    if (!planes_blank_) {
        for (auto& plane : planes_) plane.fill(0);
        planes_blank_ = true;
    }
    ++generation_;
}

bool Video::blank() const {
    if (graphics()) {
        return std::all_of(planes_.begin(), planes_.end(), [](const auto& plane) {
            return std::all_of(plane.begin(), plane.end(), [](std::uint8_t b) { return b == 0; });
        });
    }
    for (int i = 0; i < columns_ * rows_; ++i) {
        const auto& glyph = kFont8x16[text_[2 * i]];
        bool empty_glyph = std::all_of(glyph.begin(), glyph.end(), [](auto r) { return r == 0; });
        // Only background bits 4-6 count, so a space with attribute 0Fh is blank and one with 1Fh
        // is not. A visible glyph counts even if its two colours are equal.
        if (!empty_glyph || (text_[2 * i + 1] & 0x70) != 0) return false;
    }
    return true;
}

void Video::about_to_erase() {
    // Two erases in a row (a clear of the text area, then of every pixel) show
    // the screen once.
    if (on_erase && drawn_since_erase_ && !blank()) on_erase(*this);
    drawn_since_erase_ = false;
}

void Video::set_palette_registers(const std::array<std::uint8_t, 17>& registers) {
    palette_ = registers;
    // Display memory is untouched, but the same pixels now show other colours, so a frame already
    // presented is stale.
    ++generation_;
}

void Video::set_colour_register(std::uint8_t index, Rgb6 colour) {
    dac_[index] = colour;
    ++generation_;
}

void Video::set_colour_registers(std::uint8_t first, const Rgb6* colours, int count) {
    // Entries past register 255 are dropped: ten colours from 250 on set only 250-255.
    for (int i = 0; i < count && first + i < 256; ++i) dac_[first + i] = colours[i];
    ++generation_;
}

void Video::set_cursor_position(std::uint8_t row, std::uint8_t column) {
    cursor_row_ = row;
    cursor_column_ = column;
    ++generation_;
}

void Video::set_cursor_shape(CursorShape shape) {
    cursor_shape_ = shape;
    ++generation_;
}

void Video::scroll_up(int lines, int top, int left, int bottom, int right, std::uint8_t fill) {
    bottom = std::min(bottom, rows_ - 1);
    right = std::min(right, columns_ - 1);
    if (top < 0 || left < 0 || top > bottom || left > right) return;
    // Scrolling by the full height or more leaves nothing to keep, so it becomes a blanking. For
    // rows 5-9, 4 lines still keep one row, while 5 lines blank all five.
    if (lines == 0 || lines > bottom - top) {
        lines = 0;
        // A clear that spares only the bottom row still counts as erasing the screen: with 25
        // rows, a bottom of 23 is enough.
        if (top == 0 && left == 0 && right == columns_ - 1 && bottom >= rows_ - 2) {
            about_to_erase();
        }
    }
    if (graphics()) {
        scroll_pixels(lines, top, left, bottom, right, fill);
    } else {
        scroll_text(lines, top, left, bottom, right, fill);
    }
    ++generation_;
}

void Video::scroll_text(int lines, int top, int left, int bottom, int right,
                        std::uint8_t attribute) {
    // Width is in bytes, two per cell, and so covers the attributes as well.
    const int width = (right - left + 1) * 2;
    auto cell = [this](int row, int column) { return &text_[(row * columns_ + column) * 2]; };
    int row = top;
    if (lines > 0 && width == columns_ * 2) {
        // Whole rows lie one after another: one move for all of them.
        const int moved = std::max(0, bottom - lines - top + 1);
        move_down(cell(top, 0), cell(top + lines, 0), static_cast<std::size_t>(moved * width));
        row += moved;
    }
    if (lines > 0) {
        // Going downwards, each row is read before it is overwritten. After a whole-width move
        // this loop has nothing left to do.
        for (; row + lines <= bottom; ++row) {
            std::memmove(cell(row, left), cell(row + lines, left), width);
        }
    }
    // The blank cells of one row (80 columns at most), copied into each row
    // that is cleared.
    std::array<std::uint8_t, 2 * 80> blanks;
    assert(width <= static_cast<int>(blanks.size()));
    for (int i = 0; i < width; i += 2) {
        blanks[i] = kBlank;
        blanks[i + 1] = attribute;
    }
    // Here `row` is the first freed row, or still `top` when `lines` is 0, so the whole rectangle
    // is blanked.
    for (; row <= bottom; ++row) std::memcpy(cell(row, left), blanks.data(), width);
}

void Video::scroll_pixels(int lines, int top, int left, int bottom, int right,
                          std::uint8_t colour) {
    // The flag is dropped even for a fill of 0, since pixels outside the rectangle may be set.
    planes_blank_ = false;
    const int width = right - left + 1;  // one byte of each plane per cell column
    const int shift = lines * kCellHeight;
    for (int k = 0; k < 4; ++k) {
        auto& plane = planes_[k];
        auto line = [&plane, left](int y) { return &plane[y * 80 + left]; };
        int y = top * kCellHeight;
        const int end = (bottom + 1) * kCellHeight;
        // Whole lines lie one after another: one move and one fill for all of them.
        const bool whole_lines = width == 80;
        if (lines > 0 && whole_lines) {
            // Scrolling all 30 rows by one moves 464 pixel lines, and the fill below clears the
            // last 16.
            const int moved = std::max(0, end - shift - y);
            move_down(line(y), line(y + shift), static_cast<std::size_t>(moved * 80));
            y += moved;
        }
        if (lines > 0) {
            for (; y + shift < end; ++y) std::memmove(line(y), line(y + shift), width);
        }
        const std::uint8_t fill = ((colour >> k) & 1) ? 0xFF : 0x00;
        if (whole_lines && y < end) {
            std::memset(line(y), fill, static_cast<std::size_t>((end - y) * 80));
            y = end;
        }
        for (; y < end; ++y) std::memset(line(y), fill, width);
    }
}

void Video::write_character(std::uint8_t ch, std::uint8_t attribute_or_colour, int count) {
    drawn_since_erase_ = true;
    if (graphics()) {
        // In graphics the run stops at the right edge, whereas in text mode it carries on into the
        // following rows and ends only with the buffer.
        for (int i = 0; i < count && cursor_column_ + i < columns_; ++i) {
            paint_glyph(cursor_row_, cursor_column_ + i, ch, attribute_or_colour);
        }
    } else {
        int offset = (cursor_row_ * columns_ + cursor_column_) * 2;
        for (int i = 0; i < count && offset + 1 < kTextBufferBytes; ++i, offset += 2) {
            text_[offset] = ch;
            text_[offset + 1] = attribute_or_colour;
        }
    }
    ++generation_;
}

void Video::paint_glyph(int row, int column, std::uint8_t ch, std::uint8_t colour) {
    if (row < 0 || row >= rows_ || column < 0 || column >= columns_) return;
    planes_blank_ = false;
    const auto& glyph = kFont8x16[ch];
    for (int k = 0; k < 4; ++k) {
        // A plane whose colour bit is 0 is written with zeros rather than skipped, so the old cell
        // is replaced entirely and the glyph's background becomes colour 0. Colour 7 puts the
        // glyph in planes 0-2 and clears plane 3.
        const std::uint8_t mask = ((colour >> k) & 1) ? 0xFF : 0x00;
        const int top = row * kCellHeight * 80 + column;
        for (int line = 0; line < kCellHeight; ++line) {
            planes_[k][top + line * 80] = glyph[line] & mask;
        }
    }
}

bool Video::teletype(std::uint8_t ch) {
    drawn_since_erase_ = true;
    switch (ch) {
        case 0x07:
            return true;
        case 0x08:
            // Backspace only moves the cursor: it erases nothing and stops at column 0.
            if (cursor_column_ > 0) --cursor_column_;
            break;
        case 0x0D:
            cursor_column_ = 0;
            break;
        case 0x0A:
            if (cursor_row_ + 1 < rows_) {
                ++cursor_row_;
            } else {
                scroll_up(1, 0, 0, rows_ - 1, columns_ - 1, graphics() ? 0 : kGrey);
            }
            break;
        default:
            if (graphics()) {
                paint_glyph(cursor_row_, cursor_column_, ch, kGrey);
            } else {
                // Only the character is stored; the cell keeps the attribute it had.
                text_[(cursor_row_ * columns_ + cursor_column_) * 2] = ch;
            }
            if (++cursor_column_ >= columns_) {
                cursor_column_ = 0;
                // Wrapping borrows the line feed case, so a character in the last cell scrolls the
                // screen at once. That case makes no further call, so the recursion is one level
                // deep.
                teletype(0x0A);
            }
    }
    ++generation_;
    return false;
}

std::uint8_t Video::pixel(int x, int y) const {
    // Bit 7 is the leftmost pixel: x 10, y 2 is bit 5 of byte 161. The caller keeps x within 0-639
    // and y within 0-479.
    const int offset = y * 80 + x / 8;
    const int bit = 7 - x % 8;
    std::uint8_t colour = 0;
    for (int k = 0; k < 4; ++k)
        colour |= static_cast<std::uint8_t>(((planes_[k][offset] >> bit) & 1) << k);
    return colour;
}

void Video::write_pixel(int x, int y, std::uint8_t colour) {
    planes_blank_ = false;
    drawn_since_erase_ = true;
    const int offset = y * 80 + x / 8;
    const auto mask = static_cast<std::uint8_t>(0x80 >> (x % 8));
    for (int k = 0; k < 4; ++k) {
        auto& byte = planes_[k][offset];
        byte = ((colour >> k) & 1) ? (byte | mask) : (byte & ~mask);
    }
    ++generation_;
}

void Video::write_horizontal_run(int xa, int xb, int y, std::uint8_t colour) {
    planes_blank_ = false;
    drawn_since_erase_ = true;
    if (xa > xb) std::swap(xa, xb);
    const int first = xa / 8, last = xb / 8;
    // For x 5 to 18, head is 07h in byte 0, tail is E0h in byte 2, and byte 1 is filled whole.
    const auto head = static_cast<std::uint8_t>(0xFF >> (xa % 8));
    const auto tail = static_cast<std::uint8_t>(0xFF << (7 - xb % 8));
    for (int k = 0; k < 4; ++k) {
        std::uint8_t* row = &planes_[k][y * 80];
        const bool on = (colour >> k) & 1;
        auto put = [on](std::uint8_t& byte, std::uint8_t mask) {
            byte = on ? (byte | mask) : (byte & ~mask);
        };
        // When both ends share a byte, only the overlap of the masks belongs to the run: x 2 to 5
        // gives 3Fh & FCh = 3Ch. It also keeps the length of the memset below from going negative.
        if (first == last) {
            put(row[first], head & tail);
            continue;
        }
        put(row[first], head);
        std::memset(row + first + 1, on ? 0xFF : 0x00, last - first - 1);
        put(row[last], tail);
    }
    ++generation_;
}

void Video::write_vertical_run(int x, int ya, int yb, std::uint8_t colour) {
    planes_blank_ = false;
    drawn_since_erase_ = true;
    if (ya > yb) std::swap(ya, yb);
    const auto mask = static_cast<std::uint8_t>(0x80 >> (x % 8));
    for (int k = 0; k < 4; ++k) {
        const bool on = (colour >> k) & 1;
        // The run is one bit wide, so the same mask serves each row, 80 bytes apart.
        for (int offset = ya * 80 + x / 8; offset <= yb * 80 + x / 8; offset += 80) {
            auto& byte = planes_[k][offset];
            byte = on ? (byte | mask) : (byte & ~mask);
        }
    }
    ++generation_;
}

void Video::fill_pixel_rows(int first_row, int last_row, std::uint8_t colour) {
    planes_blank_ = false;
    // The listener must be told before the memset, while the old pixels are still there.
    if (first_row == 0 && last_row == kPixelHeight - 1) about_to_erase();
    for (int k = 0; k < 4; ++k) {
        // Both rows are included, so first_row must not exceed last_row.
        std::memset(&planes_[k][first_row * 80], ((colour >> k) & 1) ? 0xFF : 0x00,
                    (last_row - first_row + 1) * 80);
    }
    ++generation_;
}

}  // namespace jibester
