#pragma once
// Screen modes, colours, the text cursor, clearing and painting cells.

#include <cstdint>
#include <optional>
#include <string_view>

#include "frame/runtime.hpp"

namespace jibester {

// An optional argument: an absent value keeps the current setting.
using Arg = std::optional<std::int16_t>;

void set_screen_mode(Runtime& rt, std::int16_t mode);
void set_colors(Runtime& rt, Arg foreground, Arg background = {}, Arg border = {});
void locate_cursor(Runtime& rt, Arg row, Arg column);
void clear_screen(Runtime& rt, Arg area = {});

// Paints the bytes into the cells of `row` from `column` on, as glyphs; the
// cursor stays. Returns column + text.size().
int write_cells(Runtime& rt, int row, int column, std::string_view text);
// Moves the display's cursor to (row, column), from 1, hidden.
void move_display_cursor(Runtime& rt, int row, int column);
// Scrolls the text window up by one row (a one-row window is cleared instead).
void scroll_text_window(Runtime& rt);
// Blanks rows `first` to `last` with the fill attribute (mode 12: colour).
void clear_rows(Runtime& rt, int first, int last);

void toggle_key_line(Runtime& rt);
void draw_key_line(Runtime& rt);

void adopt_display(Runtime& rt);
void prepare_display(Runtime& rt);
void restore_display(Runtime& rt);

void screen_fill_slots(StepLists& steps);

}  // namespace jibester
