#pragma once
// The one record of the display, and the fixed properties of each screen mode.

#include <cstdint>

namespace jibester {

struct Point {
    std::int16_t x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

struct Viewport {
    std::int16_t left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const Viewport&) const = default;
};

struct ScreenModeInfo {
    std::uint8_t mode;
    std::uint8_t video_mode;
    std::uint8_t columns;
    std::uint8_t rows;
    std::int16_t pixel_width;  // 0 in text modes
    std::int16_t pixel_height;
    std::uint8_t max_colour;
    bool background_settable;
    std::uint8_t default_foreground;
    std::uint8_t default_fill;
};

inline constexpr ScreenModeInfo kTextMode{0, 0x03, 80, 25, 0, 0, 31, true, 7, 0x07};
inline constexpr ScreenModeInfo kGraphicsMode{12, 0x12, 80, 30, 640, 480, 15, false, 15, 0};

// What the display showed when the program took it over, for the hand-back.
struct DisplayAtStart {
    std::uint8_t mode = 0;
    std::uint8_t columns = 80;
    std::uint8_t rows = 25;
    std::uint8_t page = 0;
    std::uint8_t cursor_first_line = 6, cursor_last_line = 7;
    bool operator==(const DisplayAtStart&) const = default;
};

struct ScreenState {
    std::uint8_t mode = 0;
    std::uint8_t video_mode = 0x03;
    std::uint8_t columns = 80;
    std::uint8_t rows = 25;
    std::uint8_t window_top = 1;
    std::uint8_t window_bottom = 24;
    std::uint8_t cursor_row = 1;
    std::uint8_t cursor_column = 1;  // columns + 1 is the pending position
    std::uint8_t foreground = 7;
    std::uint8_t background = 0;
    std::uint8_t text_attribute = 0x07;
    std::uint8_t fill_attribute = 0x07;
    Point last_point{320, 240};
    Viewport viewport{0, 0, 639, 479};
    std::uint16_t line_style = 0xFFFF;
    bool key_line_shown = false;

    // The take-over: what was found, and what the first use still has to do.
    bool vga_class = false;
    bool offers_mode_12 = false;
    DisplayAtStart at_start;
    bool switch_marked = false;
    bool scroll_marked = false;
    bool prepared = false;

    bool operator==(const ScreenState&) const = default;
};

// The attribute byte: bit 7 blink (foregrounds 16-31), bits 4-6 the background's
// low three bits, bits 0-3 the foreground's low four bits.
constexpr std::uint8_t attribute_byte(int foreground, int background) {
    return static_cast<std::uint8_t>((foreground & 0x10) << 3 | (background & 0x07) << 4 |
                                     (foreground & 0x0F));
}

}  // namespace jibester
