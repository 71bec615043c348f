/*
 * Keeps the screen's settings in rt.screen and carries them out on the video hardware, in text
 * mode or in graphics mode 12. Startup reads the display it finds and notes what has to change,
 * without touching it; prepare_display does that work once, on first use, and the end step puts
 * the display back only if that happened. Rows and columns count from 1 in the state and from 0 in
 * the video calls. The text window ends one row above the last, which belongs to the key line.
 */
#include "screen/display.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "frame/frame.hpp"

namespace jibester {

namespace {

constexpr CursorShape kHiddenCursor{0x27, 0x07};

constexpr std::array<std::uint8_t, 17> kTextPalette = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05,
                                                       0x14, 0x07, 0x38, 0x39, 0x3A, 0x3B,
                                                       0x3C, 0x3D, 0x3E, 0x3F, 0x00};

constexpr std::array<Rgb6, 16> kGraphicsColours = {{{0, 0, 0},
                                                    {0, 0, 42},
                                                    {0, 42, 0},
                                                    {0, 42, 42},
                                                    {42, 0, 0},
                                                    {42, 0, 42},
                                                    {42, 21, 0},
                                                    {42, 42, 42},
                                                    {21, 21, 21},
                                                    {21, 21, 63},
                                                    {21, 63, 21},
                                                    {21, 63, 63},
                                                    {63, 21, 21},
                                                    {63, 21, 63},
                                                    {63, 63, 21},
                                                    {63, 63, 63}}};

// Any mode but 12 yields the text mode, so set_screen_mode rejects other numbers before it asks.
const ScreenModeInfo& mode_info(int mode) {
    return mode == 12 ? kGraphicsMode : kTextMode;
}

[[noreturn]] void refuse(Runtime& rt) {
    raise_error(rt, error::kIllegalFunctionCall);
}

// An absent argument passes, since it means that the current setting stays.
bool in_range(Arg value, int low, int high) {
    return !value || (*value >= low && *value <= high);
}

// A mode set brings back the default colours, so this has to run after one. Mode 12 maps each
// palette register to the colour register of the same number and then loads the 16 drawing
// colours; text mode changes the palette registers alone.
void program_palette(Runtime& rt) {
    Video& video = rt.machine.video;
    if (rt.screen.mode == 12) {
        // Register 16 is the border: black, and outside the 16 drawing colours.
        video.set_colour_register(16, {0, 0, 0});
        std::array<std::uint8_t, 17> identity{};
        for (int i = 0; i < 17; ++i) identity[i] = static_cast<std::uint8_t>(i);
        video.set_palette_registers(identity);
        video.set_colour_registers(0, kGraphicsColours.data(), 16);
    } else {
        video.set_palette_registers(kTextPalette);
    }
}

// The viewport becomes the whole screen and the last point its centre: 640 by 480 pixels give a
// viewport of 0 to 639 and 0 to 479 and the point (320, 240).
void reset_graphics_state(ScreenState& s) {
    const ScreenModeInfo& info = mode_info(12);
    s.viewport = {0, 0, static_cast<std::int16_t>(info.pixel_width - 1),
                  static_cast<std::int16_t>(info.pixel_height - 1)};
    s.last_point = {
        static_cast<std::int16_t>(s.viewport.left + (s.viewport.right - s.viewport.left + 1) / 2),
        static_cast<std::int16_t>(s.viewport.top + (s.viewport.bottom - s.viewport.top + 1) / 2)};
    s.line_style = 0xFFFF;
}

void set_video_mode_of(Runtime& rt, const ScreenModeInfo& info) {
    Video& video = rt.machine.video;
    // The scan line choice takes effect at the next mode set, so it has to come first.
    if (info.mode == 0) video.select_scan_lines_400();
    video.set_video_mode(info.video_mode);
}

void home_cursor(Runtime& rt) {
    rt.screen.cursor_row = rt.screen.window_top;
    rt.screen.cursor_column = 1;
    move_display_cursor(rt, rt.screen.cursor_row, 1);
}

// The defaults of a mode, the display switched to it, and the screen erased.
void enter_mode(Runtime& rt, const ScreenModeInfo& info) {
    // The state is filled in before the hardware switches, because home_cursor and draw_key_line
    // below read the new rows, columns, window and fill attribute. key_line_shown is left alone,
    // so a visible key line is drawn again in the new mode.
    ScreenState& s = rt.screen;
    s.mode = info.mode;
    s.video_mode = info.video_mode;
    s.columns = info.columns;
    s.rows = info.rows;
    s.foreground = info.default_foreground;
    s.background = 0;
    s.fill_attribute = info.default_fill;
    if (info.mode == 0) s.text_attribute = 0x07;
    s.window_top = 1;
    s.window_bottom = static_cast<std::uint8_t>(s.rows - 1);
    set_video_mode_of(rt, info);
    home_cursor(rt);
    draw_key_line(rt);
    if (info.mode == 12) reset_graphics_state(s);
}

void finish_mode_switch(Runtime& rt) {
    program_palette(rt);
    rt.machine.video.select_page(0);
    move_display_cursor(rt, rt.screen.cursor_row, rt.screen.cursor_column);
}

// In mode 12 the pixel fill reads the viewport, so it precedes the reset of the graphics state.
// The key line is drawn after the clearing, and home_cursor comes last because draw_key_line puts
// the cursor back at its old place.
void clear_whole_screen(Runtime& rt) {
    ScreenState& s = rt.screen;
    if (s.mode == 12) {
        clear_rows(rt, 1, s.rows - 1);
        rt.machine.video.fill_pixel_rows(s.viewport.top, s.viewport.bottom, s.background);
        reset_graphics_state(s);
    } else {
        clear_rows(rt, s.window_top, s.window_bottom);
    }
    draw_key_line(rt);
    home_cursor(rt);
}

std::string key_line_labels(int columns) {
    // Each key's number, and blanks up to the next key: its label is empty.
    std::string line(static_cast<std::size_t>(columns), ' ');
    // Each key has eight columns: 80 columns hold keys 1 to 10, with "10" at offset 72, and 40
    // columns hold keys 1 to 5.
    for (int key = 1; key <= columns / 8; ++key) {
        const std::string number = std::to_string(key);
        line.replace(static_cast<std::size_t>(8 * (key - 1)), number.size(), number);
    }
    return line;
}

}  // namespace

void set_screen_mode(Runtime& rt, std::int16_t mode) {
    prepare_display(rt);
    if (mode < 0 || mode > 255) refuse(rt);
    // Asking for the current mode does nothing more: the screen is not cleared and the colours
    // stay.
    if (mode == rt.screen.mode) return;
    if (mode != 0 && mode != 12) refuse(rt);
    if (mode == 12 && !(rt.screen.vga_class && rt.screen.offers_mode_12)) refuse(rt);
    enter_mode(rt, mode_info(mode));
    finish_mode_switch(rt);
}

void set_colors(Runtime& rt, Arg foreground, Arg background, Arg border) {
    prepare_display(rt);
    ScreenState& s = rt.screen;
    if (s.mode == 12) {
        if (!in_range(foreground, 0, 15)) refuse(rt);
        if (foreground) s.foreground = static_cast<std::uint8_t>(*foreground);
        if (background || border) refuse(rt);  // the foreground has been taken already
        return;
    }
    if (!foreground && !background && !border) refuse(rt);
    // All three values are checked before one is stored, so a refused call in text mode leaves the
    // colours as they were.
    if (!in_range(foreground, 0, 31) || !in_range(background, 0, 15) || !in_range(border, 0, 15)) {
        refuse(rt);
    }
    if (foreground) s.foreground = static_cast<std::uint8_t>(*foreground);
    if (background) s.background = static_cast<std::uint8_t>(*background);
    // The fill attribute follows the text attribute, so later clears and scrolls blank in the new
    // colours. Cells already on the screen keep theirs.
    s.text_attribute = s.fill_attribute = attribute_byte(s.foreground, s.background);
    // The border stays black whatever is asked.
}

void locate_cursor(Runtime& rt, Arg row, Arg column) {
    const ScreenState& s = rt.screen;
    // Accepts a row of the window, or the last row while the key line is off. With 25 rows the
    // window is 1 to 24, and row 25 is refused as long as the key line is shown. The checks run
    // before prepare_display, so a refused call does not touch the display.
    if (row) {
        const bool in_window = *row >= s.window_top && *row <= s.window_bottom;
        const bool on_free_last_row = !s.key_line_shown && *row == s.rows;
        if (*row < 1 || !(in_window || on_free_last_row)) refuse(rt);
    }
    if (!in_range(column, 1, s.columns)) refuse(rt);
    prepare_display(rt);
    if (row) rt.screen.cursor_row = static_cast<std::uint8_t>(*row);
    if (column) rt.screen.cursor_column = static_cast<std::uint8_t>(*column);
    move_display_cursor(rt, rt.screen.cursor_row, rt.screen.cursor_column);
}

void clear_screen(Runtime& rt, Arg area) {
    if (!in_range(area, 0, 2)) refuse(rt);
    prepare_display(rt);
    const int form = area.value_or(0);
    // Form 1 in text mode matches neither branch and clears nothing. Form 2 blanks the text window
    // but keeps the key line and the graphics state.
    if (form == 0 || (form == 1 && rt.screen.mode == 12)) {
        clear_whole_screen(rt);
    } else if (form == 2) {
        clear_rows(rt, rt.screen.window_top, rt.screen.window_bottom);
        home_cursor(rt);
    }
}

// Nothing is clipped or wrapped here, so the caller must make sure the text fits in the row. In
// mode 12 the display's cursor is left on the last cell painted; callers move it back with
// move_display_cursor.
int write_cells(Runtime& rt, int row, int column, std::string_view text) {
    prepare_display(rt);
    ScreenState& s = rt.screen;
    Video& video = rt.machine.video;
    if (s.mode == 12) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            video.set_cursor_position(static_cast<std::uint8_t>(row - 1),
                                      static_cast<std::uint8_t>(column - 1 + i));
            video.write_character(static_cast<std::uint8_t>(text[i]), s.foreground, 1);
        }
    } else {
        // A cell is two bytes, character then attribute. In 80 columns, row 2, column 3 lies at
        // (80 + 2) * 2 = 164.
        std::uint8_t* cell = video.text_buffer() + ((row - 1) * s.columns + column - 1) * 2;
        for (char ch : text) {
            *cell++ = static_cast<std::uint8_t>(ch);
            *cell++ = s.text_attribute;
        }
        video.mark_written();
    }
    return column + static_cast<int>(text.size());
}

void move_display_cursor(Runtime& rt, int row, int column) {
    // In the pending position the display's cursor stands on the last column.
    column = std::min(column, static_cast<int>(rt.screen.columns));
    rt.machine.video.set_cursor_position(static_cast<std::uint8_t>(row - 1),
                                         static_cast<std::uint8_t>(column - 1));
    rt.machine.video.set_cursor_shape(kHiddenCursor);
}

void clear_rows(Runtime& rt, int first, int last) {
    // A scroll count of 0 blanks the whole rectangle instead of moving it.
    rt.machine.video.scroll_up(0, first - 1, 0, last - 1, rt.screen.columns - 1,
                               rt.screen.fill_attribute);
}

void scroll_text_window(Runtime& rt) {
    const ScreenState& s = rt.screen;
    if (s.window_top == s.window_bottom) {
        clear_rows(rt, s.window_top, s.window_bottom);
        return;
    }
    // The row that comes free at the bottom takes the fill attribute. The key line's row is
    // outside the rectangle and stays put.
    rt.machine.video.scroll_up(1, s.window_top - 1, 0, s.window_bottom - 1, s.columns - 1,
                               s.fill_attribute);
}

void draw_key_line(Runtime& rt) {
    ScreenState& s = rt.screen;
    // The blanking branch writes at the display's cursor, one blank repeated over the full width,
    // so the cursor must stand at the start of the last row first. The final move returns it to
    // the text position, which the state has kept.
    move_display_cursor(rt, s.rows, 1);
    if (s.key_line_shown) {
        write_cells(rt, s.rows, 1, key_line_labels(s.columns));
    } else {
        rt.machine.video.write_character(' ', s.mode == 12 ? 0 : s.fill_attribute, s.columns);
    }
    move_display_cursor(rt, s.cursor_row, s.cursor_column);
}

void toggle_key_line(Runtime& rt) {
    prepare_display(rt);
    rt.screen.key_line_shown = !rt.screen.key_line_shown;
    draw_key_line(rt);
}

// Reads the hardware and changes only the state; switch_marked and scroll_marked leave the visible
// work to prepare_display.
void adopt_display(Runtime& rt) {
    ScreenState& s = rt.screen;
    const Video& video = rt.machine.video;
    const VideoCapabilities caps = video.read_capabilities();
    s = ScreenState{};
    s.vga_class = caps.vga_class;
    s.offers_mode_12 = caps.offers_mode_12h;

    const VideoModeReport found = video.read_mode();
    const int found_rows = video.read_character_rows() + 1;
    const ScreenModeInfo& info = found.video_mode == 0x12 ? kGraphicsMode : kTextMode;

    s.mode = info.mode;
    s.video_mode = info.video_mode;
    s.columns = info.columns;
    s.rows = info.rows;
    s.foreground = info.default_foreground;
    s.fill_attribute = info.default_fill;
    if (info.mode == 0) {
        // A 40-column screen, or 43 or 50 rows on a VGA class display, is kept as found. Any other
        // size falls back to the mode's own and so marks a switch below.
        if (found.columns == 40) s.columns = 40;
        if (s.vga_class && (found_rows == 43 || found_rows == 50)) {
            s.rows = static_cast<std::uint8_t>(found_rows);
        }
    }
    s.window_top = 1;
    s.window_bottom = static_cast<std::uint8_t>(s.rows - 1);
    // Modes 00h-02h and 07h are taken as the colour text mode, and a mode this
    // program has no use for as well; either way the first use switches.
    s.switch_marked =
        found.video_mode != info.video_mode || found.columns != s.columns || found_rows != s.rows;

    const Video::CursorReport cursor = video.read_cursor();
    // Mode, columns and rows are the adopted values, not the raw report, so restore_display
    // compares against what the program started with. The page and the cursor shape are those
    // found.
    s.at_start = {s.mode, s.columns, s.rows, found.page, cursor.shape.first, cursor.shape.last};

    if (s.switch_marked || s.mode == 12) {
        s.cursor_row = s.cursor_column = 1;
    } else {
        s.cursor_row = static_cast<std::uint8_t>(std::min<int>(cursor.row + 1, s.rows));
        s.cursor_column = static_cast<std::uint8_t>(std::min<int>(cursor.column + 1, s.columns));
    }
    // The last row is outside the text window. A cursor found on row 25 of 25 moves to row 24, and
    // the marked scroll later lifts the text by one row to match.
    if (s.cursor_row == s.rows) {
        s.cursor_row = static_cast<std::uint8_t>(s.rows - 1);
        s.scroll_marked = true;
    }
}

// Callers may call this as often as they like, as later calls return at once. The mode switch
// comes first because it erases the screen and resets the colours, which would undo the scroll and
// the palette.
void prepare_display(Runtime& rt) {
    ScreenState& s = rt.screen;
    if (s.prepared) return;
    s.prepared = true;
    if (s.switch_marked) {
        set_video_mode_of(rt, mode_info(s.mode));
        rt.machine.video.select_page(0);
    }
    if (s.scroll_marked) scroll_text_window(rt);
    program_palette(rt);
}

void restore_display(Runtime& rt) {
    ScreenState& s = rt.screen;
    const DisplayAtStart& start = s.at_start;
    // The mode is set again, which erases the screen, only if the program left the starting one;
    // otherwise the text stays visible.
    if (s.mode != start.mode || s.columns != start.columns || s.rows != start.rows) {
        enter_mode(rt, mode_info(start.mode));
    } else if (s.mode == 12) {
        reset_graphics_state(s);
    }
    program_palette(rt);
    rt.machine.video.select_page(start.page);
    if (s.key_line_shown) {
        s.key_line_shown = false;
        draw_key_line(rt);
    }
    move_display_cursor(rt, s.cursor_row, s.cursor_column);
    // The starting cursor shape must be set last, since move_display_cursor hides the cursor each
    // time.
    if (s.mode == 0) {
        rt.machine.video.set_cursor_shape({start.cursor_first_line, start.cursor_last_line});
    }
}

void screen_fill_slots(StepLists& steps) {
    steps.startup[0].push_back(adopt_display);
    steps.end[1].push_back([](Runtime& rt) {
        // A program that never used the screen leaves it exactly as it was found.
        if (rt.screen.prepared) restore_display(rt);
    });
}

}  // namespace jibester
