#pragma once
// The video adapter: a VGA-class card with the page-0 text buffer, the four
// bit planes of video mode 12h, the attribute controller's palette registers,
// the colour registers (DAC) and the firmware's video services.

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

namespace jibester {

struct Rgb6 {
    std::uint8_t red = 0, green = 0, blue = 0;  // 0-63 each
    bool operator==(const Rgb6&) const = default;
};

struct CursorShape {
    std::uint8_t first = 6, last = 7;  // scan lines; bit 5 of first hides the cursor
    bool hidden() const { return (first & 0x20) != 0; }
    bool operator==(const CursorShape&) const = default;
};

struct VideoModeReport {
    std::uint8_t video_mode;
    std::uint8_t columns;
    std::uint8_t page;
};

struct VideoCapabilities {
    bool vga_class;
    bool offers_mode_12h;
};

// What the adapter looks like before the program touches it.
struct VideoStart {
    std::uint8_t video_mode = 0x03;
    std::uint8_t columns = 80;
    std::uint8_t rows = 25;
    std::uint8_t cursor_row = 0, cursor_column = 0;  // from 0
    CursorShape cursor_shape{};
    bool vga_class = true;
};

class Video {
public:
    static constexpr int kTextBufferBytes = 0x8000;
    static constexpr int kPixelWidth = 640;
    static constexpr int kPixelHeight = 480;
    static constexpr int kPlaneBytes = kPixelWidth / 8 * kPixelHeight;  // 80 bytes a pixel row
    static constexpr int kCellHeight = 16;  // both modes use 8x16 glyphs

    explicit Video(const VideoStart& start = {});

    // --- firmware video services ---
    VideoModeReport read_mode() const;
    std::uint8_t read_character_rows() const { return static_cast<std::uint8_t>(rows_ - 1); }
    VideoCapabilities read_capabilities() const { return {vga_class_, vga_class_}; }
    void select_scan_lines_400() { scan_lines_400_ = true; }
    // Enters 03h or 12h (other numbers are ignored, as the firmware does), erases
    // all display memory and homes the cursor.
    void set_video_mode(std::uint8_t video_mode);
    void set_palette_registers(const std::array<std::uint8_t, 17>& registers);
    void set_colour_register(std::uint8_t index, Rgb6 colour);
    void set_colour_registers(std::uint8_t first, const Rgb6* colours, int count);
    void set_cursor_position(std::uint8_t row, std::uint8_t column);  // from 0
    void set_cursor_shape(CursorShape shape);
    struct CursorReport {
        std::uint8_t row, column;
        CursorShape shape;
    };
    CursorReport read_cursor() const { return {cursor_row_, cursor_column_, cursor_shape_}; }
    // Scrolls the rectangle of cells up by `lines` (0 blanks it whole); the freed
    // rows take `fill`: an attribute in text mode, a colour in mode 12h.
    void scroll_up(int lines, int top, int left, int bottom, int right, std::uint8_t fill);
    // Writes `ch` `count` times from the cursor along the row; the cursor stays.
    void write_character(std::uint8_t ch, std::uint8_t attribute_or_colour, int count);
    // Teletype output, as the console device uses it: CR, LF, BS and BEL act,
    // the cursor advances and wraps, the screen scrolls at the bottom.
    // Returns true when the byte was BEL, which the caller rings.
    bool teletype(std::uint8_t ch);
    void select_page(std::uint8_t page) { page_ = page; }

    // --- display memory ---
    std::uint8_t* text_buffer() { return text_.data(); }
    const std::uint8_t* text_buffer() const { return text_.data(); }
    // After direct writes to the text buffer.
    void mark_written() {
        ++generation_;
        drawn_since_erase_ = true;
    }
    std::uint8_t pixel(int x, int y) const;
    void write_pixel(int x, int y, std::uint8_t colour);
    // Both ends included; whole bytes of eight pixels are written between the partial ends.
    void write_horizontal_run(int xa, int xb, int y, std::uint8_t colour);
    void write_vertical_run(int x, int ya, int yb, std::uint8_t colour);
    void fill_pixel_rows(int first_row, int last_row, std::uint8_t colour);

    // --- state for presenting the picture ---
    bool graphics() const { return video_mode_ == 0x12; }
    std::uint8_t video_mode() const { return video_mode_; }
    int columns() const { return columns_; }
    int rows() const { return rows_; }
    std::uint8_t palette_register(int index) const { return palette_[index]; }
    Rgb6 colour_register(int index) const { return dac_[index]; }
    // The colour a 4-bit pixel or attribute nibble shows on screen.
    Rgb6 shown_colour(std::uint8_t colour_number) const {
        return dac_[palette_[colour_number & 15]];
    }
    const std::array<std::uint8_t, kPlaneBytes>& plane(int index) const { return planes_[index]; }
    // Counts every change of display memory, so a front end can tell a stale frame.
    std::uint64_t generation() const { return generation_; }

    // Called just before the screen is erased (a mode set, or a clear of the whole
    // text area or of every pixel) when something was drawn since the last erase
    // and it still shows.
    std::function<void(const Video&)> on_erase;
    // No visible glyph and no background colour anywhere, or every pixel 0.
    bool blank() const;

private:
    void erase_all();
    void about_to_erase();
    void scroll_text(int lines, int top, int left, int bottom, int right, std::uint8_t attribute);
    void scroll_pixels(int lines, int top, int left, int bottom, int right, std::uint8_t colour);
    void paint_glyph(int row, int column, std::uint8_t ch, std::uint8_t colour);

    std::uint8_t video_mode_;
    int columns_;
    int rows_;
    std::uint8_t page_ = 0;
    bool vga_class_;
    bool scan_lines_400_ = true;
    std::uint8_t cursor_row_, cursor_column_;
    CursorShape cursor_shape_;
    std::array<std::uint8_t, 17> palette_{};
    std::array<Rgb6, 256> dac_{};
    std::array<std::uint8_t, kTextBufferBytes> text_{};
    std::array<std::array<std::uint8_t, kPlaneBytes>, 4> planes_{};
    // No pixel written since the planes were last cleared: erasing them again
    // costs nothing (the text screen never touches them).
    bool planes_blank_ = true;
    std::uint64_t generation_ = 0;
    bool drawn_since_erase_ = false;
};

// The 8x16 glyphs of code page 437, 16 bytes a character, top row first, bit 7 leftmost.
extern const std::array<std::array<std::uint8_t, 16>, 256> kFont8x16;

}  // namespace jibester
