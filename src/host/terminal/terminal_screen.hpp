#pragma once
// The machine's screen as terminal cells: the text mode cell for cell, mode
// 12h through libchafa (symbol cells, or a sixel or kitty image), and the final
// screen as plain text with SGR colours for the scrollback.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "machine/video.hpp"

namespace jibester {

struct TerminalCell {
    char32_t ch = U' ';
    std::uint8_t fg = 7, bg = 0;  // the terminal's colour numbers; 8-15 are the bright ones
    bool blink = false;
    bool operator==(const TerminalCell&) const = default;
};

struct TerminalGrid {
    TerminalGrid() = default;
    TerminalGrid(int row_count, int column_count)
        : rows(row_count),
          columns(column_count),
          cells(static_cast<std::size_t>(row_count * column_count)) {}
    TerminalCell& at(int row, int column) { return cells[std::size_t(row * columns + column)]; }
    const TerminalCell& at(int row, int column) const {
        return cells[std::size_t(row * columns + column)];
    }
    bool operator==(const TerminalGrid&) const = default;

    int rows = 0, columns = 0;
    std::vector<TerminalCell> cells;
};

// The PC numbers its colours with blue in bit 0, the terminal with red.
constexpr std::uint8_t terminal_colour(std::uint8_t pc_colour) {
    return static_cast<std::uint8_t>((pc_colour & 0x0A) | ((pc_colour & 1) << 2) |
                                     ((pc_colour >> 2) & 1));
}

// The text buffer of a text mode, cell for cell.
TerminalGrid text_grid(const Video& video);

// The first row of `grid` to show in a terminal of `terminal_rows` that is
// shorter than it: the top rows, unless the rows below them hold something or
// the cursor (-1 for none); never so far down that the cursor's row is lost.
int first_row_shown(const TerminalGrid& grid, int terminal_rows, int cursor_row);

// `count` rows of `grid` from `first`.
TerminalGrid grid_rows(const TerminalGrid& grid, int first, int count);

// The code of the font glyph that a mode-12h character cell shows in a single
// colour on colour 0, as text painted there leaves it; `colour` gets its colour.
std::optional<std::uint8_t> glyph_in_cell(const Video& video, int row, int column,
                                          std::uint8_t& colour);

enum class SymbolSet {
    unicode,  // blocks and box drawing of a Unicode terminal font
    console,  // what the Linux console's code-page-437 font holds
    ascii,    // terminals outside UTF-8
};

// Mode 12h drawn by libchafa, either as symbol cells or as an image.
class TerminalPicture {
public:
    // Without `bright_backgrounds` (a terminal of 8 colours, where bright is
    // bold) cells get only the 8 dark colours behind them.
    explicit TerminalPicture(SymbolSet symbols, bool bright_backgrounds = true);
    ~TerminalPicture();
    TerminalPicture(const TerminalPicture&) = delete;
    TerminalPicture& operator=(const TerminalPicture&) = delete;

    // The 640x480 picture in columns x rows cells. Cells that hold text are
    // that text; lit pixels that the symbols would lose show as dots.
    TerminalGrid cells(const Video& video, int columns, int rows);

    // The escape sequence that draws the picture as a sixel or kitty image
    // (whichever `pixel_kind` names) from the cursor, `columns` x `rows`
    // cells of `cell_width` x `cell_height` pixels; `terminal` is what chafa
    // knows of the terminal (ChafaTermInfo*). Empty when chafa cannot.
    enum class PixelKind { sixels, kitty };
    std::string image(const Video& video, PixelKind pixel_kind, void* terminal, int columns,
                      int rows, int cell_width, int cell_height);

private:
    struct Chafa;
    std::unique_ptr<Chafa> chafa_;
    SymbolSet symbols_;
    bool bright_backgrounds_;
};

// How the final screen is written to the scrollback.
struct FinalScreenStyle {
    bool colour = true;          // SGR colours at all
    bool bright_colours = true;  // SGR 90-97 for 8-15, else bold
    bool utf8 = true;            // else the nearest ASCII
};

// The grid as lines of UTF-8 with SGR attributes, up to its last line with
// something on it or the line of the cursor, whichever is lower (a cursor at
// the start of a line counts as below the line before), each line ending in
// CR LF, so that whatever comes next starts below it. In colour every line
// is painted whole, each cell in its own colours, so that the screen stays a
// rectangle of the card's colours on a terminal of any background; without,
// lines end at their last character.
std::string final_screen_text(const TerminalGrid& grid, int cursor_row, int cursor_column,
                              FinalScreenStyle style);

}  // namespace jibester
