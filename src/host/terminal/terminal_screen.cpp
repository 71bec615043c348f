/*
 * Turns the machine's display into grids of terminal cells, into image escape sequences and into
 * lines of text. A text mode is read straight from the text buffer; when the terminal is shorter,
 * one function picks the first row to show and another copies the rows out. Mode 12h goes through
 * TerminalPicture, which lifts recognised glyphs out of the picture, lets chafa draw what is left
 * and writes the characters back last, or hands the whole picture to chafa as an image. Colours
 * read from video memory pass through terminal_colour on their way into a cell, while those chafa
 * returns are terminal numbers already.
 */
#include "host/terminal/terminal_screen.hpp"

#include <chafa.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_map>

#include "host/cp437.hpp"
#include "host/render.hpp"

namespace jibester {

namespace {

constexpr int kGraphicsRows = Video::kPixelHeight / Video::kCellHeight;  // 30
// A character cell is 8 pixels wide, one byte of a plane, so this is also the number of bytes in a
// plane's line.
constexpr int kGraphicsColumns = Video::kPixelWidth / 8;                 // 80

using GlyphPattern = std::array<std::uint8_t, Video::kCellHeight>;

// The view points into the pattern and must not outlive it; both users copy it into a string. The
// explicit size keeps zero lines from ending the key early.
std::string_view pattern_key(const GlyphPattern& pattern) {
    return {reinterpret_cast<const char*>(pattern.data()), pattern.size()};
}

// Every glyph of the font that draws something, to its code; where two
// codes share a glyph, ASCII wins.
const std::unordered_map<std::string, std::uint8_t>& glyph_codes() {
    // Built once, at the first call; later calls only look up.
    static const auto codes = [] {
        std::unordered_map<std::string, std::uint8_t> map;
        auto add = [&map](int first, int last) {
            for (int code = first; code <= last; ++code) {
                const auto& glyph = kFont8x16[static_cast<std::size_t>(code)];
                bool empty = true;
                for (std::uint8_t line : glyph) empty = empty && line == 0;
                if (!empty) {
                    // emplace leaves an existing key alone, so the order of the three add calls
                    // below decides which code a shared glyph gets. Printable ASCII therefore has
                    // to go in first.
                    map.emplace(std::string(pattern_key(glyph)), static_cast<std::uint8_t>(code));
                }
            }
        };
        add(0x21, 0x7E);
        add(0x01, 0x20);
        add(0x7F, 0xFF);
        return map;
    }();
    return codes;
}

// Asks only for visible ink: a space on a coloured background counts as nothing here, and so does
// a character in its own background colour.
bool shows_nothing(const TerminalCell& cell) {
    return cell.ch == U' ' || cell.ch == U'\u00A0' || cell.fg == cell.bg;
}

}  // namespace

TerminalGrid text_grid(const Video& video) {
    TerminalGrid grid(video.rows(), video.columns());
    const std::uint8_t* buffer = video.text_buffer();
    for (int row = 0; row < grid.rows; ++row) {
        for (int column = 0; column < grid.columns; ++column) {
            const int offset = (row * grid.columns + column) * 2;
            // A cell takes two bytes, character then attribute: at 80 columns, row 1 column 2
            // starts at (80 + 2) * 2 = 164. Cells past the end of the buffer keep the default
            // blank.
            if (offset + 1 >= Video::kTextBufferBytes) continue;
            const std::uint8_t attribute = buffer[offset + 1];
            TerminalCell& cell = grid.at(row, column);
            cell.ch = cp437_to_unicode(buffer[offset]);
            // Attribute 9Eh, for example, gives PC colour 14, terminal colour 11, on PC colour 1,
            // terminal colour 4, and blinks, because bit 7 is blink and not a bright background.
            cell.fg = terminal_colour(attribute & 0x0F);
            cell.bg = terminal_colour((attribute >> 4) & 0x07);
            cell.blink = (attribute & 0x80) != 0;
        }
    }
    return grid;
}

int first_row_shown(const TerminalGrid& grid, int terminal_rows, int cursor_row) {
    const int hidden = grid.rows - terminal_rows;
    if (hidden <= 0) return 0;
    // Scrolls just far enough to put the cursor on the last line. With 30 rows in a terminal of 24
    // and the cursor on row 26, first becomes 3 and rows 3 to 26 show.
    int first = cursor_row >= terminal_rows ? cursor_row - terminal_rows + 1 : 0;
    for (int row = terminal_rows; row < grid.rows && first < hidden; ++row) {
        for (int column = 0; column < grid.columns; ++column) {
            if (!shows_nothing(grid.at(row, column))) {
                // One visible character below the fold moves the view all the way to the bottom, 6
                // in that example, rather than just to the row that holds it.
                first = hidden;
                break;
            }
        }
    }
    // The jump to the bottom may have passed a cursor near the top; the cursor wins, even if rows
    // at the bottom are then cut off.
    if (cursor_row >= 0) first = std::min(first, cursor_row);
    return first;
}

// Rows lie one after another in the cells, so a run of them is a single copy. The caller must keep
// first and first + count within the grid.
TerminalGrid grid_rows(const TerminalGrid& grid, int first, int count) {
    TerminalGrid out(count, grid.columns);
    std::copy_n(grid.cells.begin() + std::ptrdiff_t(first * grid.columns),
                std::size_t(count * grid.columns), out.cells.begin());
    return out;
}

std::optional<std::uint8_t> glyph_in_cell(const Video& video, int row, int column,
                                          std::uint8_t& colour) {
    GlyphPattern pattern{};
    int found = -1;
    for (int line = 0; line < Video::kCellHeight; ++line) {
        const int offset = (row * Video::kCellHeight + line) * kGraphicsColumns + column;
        std::array<std::uint8_t, 4> bytes{};
        for (int k = 0; k < 4; ++k) bytes[std::size_t(k)] = video.plane(k)[std::size_t(offset)];
        const auto lit = static_cast<std::uint8_t>(bytes[0] | bytes[1] | bytes[2] | bytes[3]);
        pattern[std::size_t(line)] = lit;
        // A dark line stays in the pattern as zero but has no colour to compare.
        if (lit == 0) continue;
        // one colour: each plane holds either every lit pixel or none
        int this_colour = 0;
        // With lit = 3Ch, planes 0 and 2 holding 3Ch and the others 0, the colour is 5. A plane
        // holding 18h would mean pixels of two colours, which painted text does not have.
        for (int k = 0; k < 4; ++k) {
            if (bytes[std::size_t(k)] == lit) {
                this_colour |= 1 << k;
            } else if (bytes[std::size_t(k)] != 0) {
                return std::nullopt;
            }
        }
        if (found >= 0 && this_colour != found) return std::nullopt;
        found = this_colour;
    }
    // A wholly dark cell has no colour, and the glyph table holds no empty pattern for it either.
    if (found < 0) return std::nullopt;
    const auto& codes = glyph_codes();
    const auto match = codes.find(std::string(pattern_key(pattern)));
    if (match == codes.end()) return std::nullopt;
    // Written only on success, so the caller's value is untouched when nothing matches.
    colour = static_cast<std::uint8_t>(found);
    return match->second;
}

// Owns the reference to the symbol map. Being defined here, it keeps chafa's types out of the
// header.
struct TerminalPicture::Chafa {
    ChafaSymbolMap* symbols = nullptr;
    ~Chafa() {
        if (symbols) chafa_symbol_map_unref(symbols);
    }
};

TerminalPicture::TerminalPicture(SymbolSet symbols, bool bright_backgrounds)
    : chafa_(std::make_unique<Chafa>()),
      symbols_(symbols),
      bright_backgrounds_(bright_backgrounds) {
    // Pictures are made on the thread that asks for them: chafa would start
    // fresh threads for each one, and the scheduler runs a fresh thread at
    // once for a whole time slice, whatever its nice value, so on a busy
    // processor the program's thread waited up to 40 ms behind a picture's
    // threads and the sound ran dry.
    chafa_set_n_threads(1);
    chafa_->symbols = chafa_symbol_map_new();
    switch (symbols) {
        case SymbolSet::unicode:
            chafa_symbol_map_add_by_tags(
                chafa_->symbols,
                static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_BLOCK | CHAFA_SYMBOL_TAG_BORDER |
                                             CHAFA_SYMBOL_TAG_SPACE));
            // A wide symbol would take two columns, while the grid gives each character exactly
            // one.
            chafa_symbol_map_remove_by_tags(chafa_->symbols, CHAFA_SYMBOL_TAG_WIDE);
            break;
        case SymbolSet::console:
            // Each character is added as a range of one. The space has to be among them, or chafa
            // would have no symbol for a plain cell.
            for (gunichar c : {0x20u,   0x2580u, 0x2584u, 0x2588u, 0x258Cu, 0x2590u, 0x2591u,
                               0x2592u, 0x2593u, 0x2500u, 0x2502u, 0x250Cu, 0x2510u, 0x2514u,
                               0x2518u, 0x251Cu, 0x2524u, 0x252Cu, 0x2534u, 0x253Cu}) {
                chafa_symbol_map_add_by_range(chafa_->symbols, c, c);
            }
            break;
        case SymbolSet::ascii:
            chafa_symbol_map_add_by_tags(
                chafa_->symbols,
                static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_ASCII | CHAFA_SYMBOL_TAG_SPACE));
            break;
    }
}

// Has to stand after the definition of Chafa: the unique_ptr can only delete a complete type.
TerminalPicture::~TerminalPicture() = default;

namespace {

// Shifts take the packed colours apart, so the result is in R, G, B, A order whatever the host's
// byte order: AA5500h becomes AA 55 00 FF. Alpha is always opaque.
std::vector<std::uint8_t> rgba_of(const Video& video, const IndexedPicture& picture) {
    const std::vector<std::uint32_t> argb = to_argb(picture, video);
    std::vector<std::uint8_t> rgba(argb.size() * 4);
    for (std::size_t i = 0; i < argb.size(); ++i) {
        rgba[4 * i] = static_cast<std::uint8_t>(argb[i] >> 16);
        rgba[4 * i + 1] = static_cast<std::uint8_t>(argb[i] >> 8);
        rgba[4 * i + 2] = static_cast<std::uint8_t>(argb[i]);
        rgba[4 * i + 3] = 0xFF;
    }
    return rgba;
}

// The pixels must be a full 640x480 picture, 2560 bytes a line. The caller owns the canvas and has
// to unref it.
ChafaCanvas* draw_canvas(ChafaCanvasConfig* config, const std::vector<std::uint8_t>& rgba) {
    ChafaCanvas* canvas = chafa_canvas_new(config);
    chafa_canvas_draw_all_pixels(canvas, CHAFA_PIXEL_RGBA8_UNASSOCIATED, rgba.data(),
                                 Video::kPixelWidth, Video::kPixelHeight, Video::kPixelWidth * 4);
    return canvas;
}

// Braille dots (two across, four down) where a cell's pixels are lit.
char32_t braille_of(const IndexedPicture& picture, int x0, int x1, int y0, int y1) {
    // Indexed by dot column, then dot row. Unicode numbers the upper six dots down each column and
    // added the bottom pair later, hence bits 6 and 7 at the ends.
    static constexpr std::array<std::array<int, 4>, 2> kDotBits = {{{0, 1, 2, 6}, {3, 4, 5, 7}}};
    unsigned dots = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            if (picture.pixels[std::size_t(y * picture.width + x)] == 0) continue;
            // Scales the pixel's place in the cell to the 2x4 dots. In an 8x16 cell, pixel (5, 9)
            // gives dx 1 and dy 2, so bit 5. One lit pixel is enough to set a dot.
            const int dx = std::min(1, (x - x0) * 2 / (x1 - x0));
            const int dy = std::min(3, (y - y0) * 4 / (y1 - y0));
            dots |= 1u << kDotBits[std::size_t(dx)][std::size_t(dy)];
        }
    }
    return U'\u2800' + dots;
}

// A line of 1 pixel covers too little of a cell for the symbols chafa picks
// by area, so a cell crossed from side to side by a lit pixel row gets a line
// character where the first such row lies, in its colour. Outside Unicode,
// where chafa has no eighth blocks for vertical lines either, a cell crossed
// from top to bottom gets one too, and a cell crossed both ways a cross.
std::optional<TerminalCell> edge_cell(const IndexedPicture& picture, int x0, int x1, int y0, int y1,
                                      SymbolSet symbols) {
    auto at = [&picture](int x, int y) {
        return picture.pixels[std::size_t(y * picture.width + x)];
    };
    int row = -1, column = -1;
    std::uint8_t colour = 0;
    for (int y = y0; y < y1 && row < 0; ++y) {
        // The row counts only if it is lit from edge to edge in a single colour; a change of
        // colour within it disqualifies it.
        bool whole = at(x0, y) != 0;
        for (int x = x0; x < x1 && whole; ++x) whole = at(x, y) == at(x0, y);
        // Kept relative to the cell's top, as the choice of third below needs. The loop ends with
        // the first match.
        if (whole) row = y - y0, colour = at(x0, y);
    }
    for (int x = x0; x < x1 && column < 0 && symbols != SymbolSet::unicode; ++x) {
        bool whole = at(x, y0) != 0;
        for (int y = y0; y < y1 && whole; ++y) whole = at(x, y) == at(x, y0);
        // When a row was found as well, its colour stays, since a cell has only one foreground.
        if (whole) column = x - x0, colour = row < 0 ? at(x, y0) : colour;
    }
    if (row < 0 && column < 0) return std::nullopt;
    // In a cell 16 pixels high, rows 0 to 5 give third 0, rows 6 to 10 third 1 and rows 11 to 15
    // third 2.
    const int third = row >= 0 ? row * 3 / (y1 - y0) : column * 3 / (x1 - x0);
    TerminalCell cell;
    cell.fg = terminal_colour(colour);
    const bool across = row >= 0, down = column >= 0;
    switch (symbols) {
        case SymbolSet::unicode:
            cell.ch = std::array{U'\u2594', U'\u2500', U'\u2581'}[std::size_t(third)];
            break;
        case SymbolSet::console:
            cell.ch = across && down ? U'\u253C' : across ? U'\u2500' : U'\u2502';
            break;
        case SymbolSet::ascii:
            // ASCII has no line along the top, so the top and middle thirds share the hyphen and
            // only the bottom one gets the underscore.
            cell.ch = across && down ? U'+' : across ? (third == 2 ? U'_' : U'-') : U'|';
            break;
    }
    return cell;
}

}  // namespace

TerminalGrid TerminalPicture::cells(const Video& video, int columns, int rows) {
    IndexedPicture picture = render_indexed(video, true);
    // Text is drawn as text, so the symbols leave it out: in fewer than 30
    // rows a glyph's edges would otherwise spill into the rows around it.
    struct Text {
        int row, column;
        std::uint8_t code, colour;
    };
    std::vector<Text> texts;
    // Only at 80 columns does a terminal column match a glyph column; at other widths text stays
    // in the picture and is drawn like the rest.
    if (columns == kGraphicsColumns) {
        for (int row = 0; row < kGraphicsRows; ++row) {
            for (int column = 0; column < kGraphicsColumns; ++column) {
                std::uint8_t colour = 0;
                const auto code = glyph_in_cell(video, row, column, colour);
                if (!code) continue;
                texts.push_back({row, column, *code, colour});
                for (int y = 0; y < Video::kCellHeight; ++y) {
                    std::uint8_t* line = picture.pixels.data() +
                                         (row * Video::kCellHeight + y) * picture.width +
                                         column * 8;
                    // Clears the glyph in the copy, not in video memory. This must come before the
                    // conversion to RGBA, and it also hides the text from the line and dot
                    // searches below.
                    std::fill(line, line + 8, std::uint8_t{0});
                }
            }
        }
    }
    const std::vector<std::uint8_t> rgba = rgba_of(video, picture);

    ChafaCanvasConfig* config = chafa_canvas_config_new();
    chafa_canvas_config_set_geometry(config, columns, rows);
    // The second mode has 16 foreground colours but only 8 background ones.
    chafa_canvas_config_set_canvas_mode(config, bright_backgrounds_
                                                    ? CHAFA_CANVAS_MODE_INDEXED_16
                                                    : CHAFA_CANVAS_MODE_INDEXED_16_8);
    chafa_canvas_config_set_symbol_map(config, chafa_->symbols);
    chafa_canvas_config_set_work_factor(config, 1.0f);
    // The picture has 16 flat colours: no dithering, no contrast stretch.
    chafa_canvas_config_set_preprocessing_enabled(config, FALSE);
    chafa_canvas_config_set_dither_mode(config, CHAFA_DITHER_MODE_NONE);
    ChafaCanvas* canvas = draw_canvas(config, rgba);

    TerminalGrid grid(rows, columns);
    for (int row = 0; row < rows; ++row) {
        const int y0 = row * Video::kPixelHeight / rows;
        const int y1 = (row + 1) * Video::kPixelHeight / rows;
        for (int column = 0; column < columns; ++column) {
            TerminalCell& cell = grid.at(row, column);
            const int x0 = column * Video::kPixelWidth / columns;
            const int x1 = (column + 1) * Video::kPixelWidth / columns;
            // Tried before chafa's symbol, which would lose a thin line; a match leaves the
            // background at 0.
            if (const auto edge = edge_cell(picture, x0, x1, y0, y1, symbols_)) {
                cell = *edge;
                continue;
            }
            cell.ch = chafa_canvas_get_char_at(canvas, column, row);
            gint fg = 0, bg = 0;
            chafa_canvas_get_raw_colors_at(canvas, column, row, &fg, &bg);
            // Chafa reports a transparent colour as -1. Background then falls back to 0 and
            // foreground to the background, so the cell counts as showing nothing and goes on to
            // the dot search.
            cell.bg = static_cast<std::uint8_t>(bg >= 0 && bg < 16 ? bg : 0);
            cell.fg = static_cast<std::uint8_t>(fg >= 0 && fg < 16 ? fg : cell.bg);
            if (!shows_nothing(cell) || cell.bg != 0) continue;
            // A lone point is too small for the symbols; show it as a dot.
            std::array<int, 16> counts{};
            for (int y = y0; y < y1; ++y) {
                for (int x = x0; x < x1; ++x)
                    ++counts[picture.pixels[std::size_t(y * picture.width + x)]];
            }
            int commonest = 0;  // of the lit colours
            for (int c = 1; c < 16; ++c) {
                // Colour 0 is left out of the contest, and the strict comparison gives a tie to
                // the lower PC colour number: three pixels each of 2 and 4 choose 2.
                if (counts[std::size_t(c)] > (commonest ? counts[std::size_t(commonest)] : 0)) {
                    commonest = c;
                }
            }
            // The cell really is dark, so it stays as it is.
            if (commonest == 0) continue;
            cell.fg = terminal_colour(static_cast<std::uint8_t>(commonest));
            switch (symbols_) {
                case SymbolSet::unicode:
                    // The dots mark lit pixels of every colour, though the cell can show them only
                    // in the commonest one.
                    cell.ch = braille_of(picture, x0, x1, y0, y1);
                    break;
                case SymbolSet::console:
                    cell.ch = U'\u00B7';
                    break;
                case SymbolSet::ascii:
                    cell.ch = U'.';
                    break;
            }
        }
    }
    chafa_canvas_unref(canvas);
    chafa_canvas_config_unref(config);

    // Each character lands on the grid row that holds its middle.
    for (const Text& text : texts) {
        // With 25 rows, text row 13 lands on 216 * 25 / 480 = 11, while rows 14 and 15 both land
        // on 12. The texts were collected from top to bottom, so the lower one wins where they
        // share a column.
        const int row =
            (text.row * Video::kCellHeight + Video::kCellHeight / 2) * rows / Video::kPixelHeight;
        // Replaces the whole cell, including any line or symbol drawn there, which is why this
        // comes after the loop over the cells.
        grid.at(row, text.column) = {cp437_to_unicode(text.code), terminal_colour(text.colour), 0,
                                     false};
    }
    return grid;
}

std::string TerminalPicture::image(const Video& video, PixelKind pixel_kind, void* terminal,
                                   int columns, int rows, int cell_width, int cell_height) {
    // Text stays in the picture here, since an image keeps its pixels.
    const IndexedPicture picture = render_indexed(video, true);
    const std::vector<std::uint8_t> rgba = rgba_of(video, picture);
    ChafaCanvasConfig* config = chafa_canvas_config_new();
    chafa_canvas_config_set_geometry(config, columns, rows);
    // Tells chafa how many pixels the columns and rows stand for; without it the image's size
    // would rest on chafa's default cell.
    chafa_canvas_config_set_cell_geometry(config, cell_width, cell_height);
    chafa_canvas_config_set_canvas_mode(config, CHAFA_CANVAS_MODE_TRUECOLOR);
    chafa_canvas_config_set_pixel_mode(
        config, pixel_kind == PixelKind::sixels ? CHAFA_PIXEL_MODE_SIXELS : CHAFA_PIXEL_MODE_KITTY);
    chafa_canvas_config_set_dither_mode(config, CHAFA_DITHER_MODE_NONE);
    ChafaCanvas* canvas = draw_canvas(config, rgba);
    GString* printed = chafa_canvas_print(canvas, static_cast<ChafaTermInfo*>(terminal));
    // Copied by length before the GString goes; the TRUE below frees its characters too.
    std::string out(printed->str, printed->len);
    g_string_free(printed, TRUE);
    chafa_canvas_unref(canvas);
    chafa_canvas_config_unref(config);
    return out;
}

std::string final_screen_text(const TerminalGrid& grid, int cursor_row, int cursor_column,
                              FinalScreenStyle style) {
    // Stricter than shows_nothing: a space on a coloured background is part of the screen and has
    // to be kept.
    auto blank = [](const TerminalCell& cell) {
        return cell.bg == 0 && (cell.ch == U' ' || cell.ch == U'\u00A0' || cell.fg == cell.bg);
    };
    std::vector<int> ends(std::size_t(grid.rows), 0);  // columns up to the last non-blank
    int last_row = -1;
    for (int row = 0; row < grid.rows; ++row) {
        for (int column = grid.columns; column > 0; --column) {
            if (!blank(grid.at(row, column - 1))) {
                ends[std::size_t(row)] = column;
                last_row = row;
                break;
            }
        }
    }
    const int cursor_line = cursor_column > 0 ? cursor_row : cursor_row - 1;
    last_row = std::min(std::max(last_row, cursor_line), grid.rows - 1);

    std::string out;
    for (int row = 0; row <= last_row; ++row) {
        const TerminalCell* previous = nullptr;
        const int end = style.colour ? grid.columns : ends[std::size_t(row)];
        for (int column = 0; column < end; ++column) {
            const TerminalCell& cell = grid.at(row, column);
            // A new sequence is written only where the attributes change. previous starts afresh
            // with each line because the line before ended in a reset.
            if (style.colour && (!previous || previous->fg != cell.fg || previous->bg != cell.bg ||
                                 previous->blink != cell.blink)) {
                // Starting from 0 clears the bold and blink of the cell before, which the colour
                // codes alone would leave on.
                out += "\x1b[0";
                if (cell.fg >= 8 && !style.bright_colours) out += ";1";
                if (cell.blink) out += ";5";
                // Foreground 12 on background 1 gives 0;94;41 with bright colours and 0;1;34;41
                // without. A bright background without them falls back to its dark form, as bold
                // affects only the character.
                const int fg_base = cell.fg >= 8 && style.bright_colours ? 90 : 30;
                out += ";" + std::to_string(fg_base + (cell.fg & 7));
                out += ";" + std::to_string((cell.bg >= 8 && style.bright_colours ? 100 : 40) +
                                            (cell.bg & 7));
                out += "m";
            }
            previous = &cell;
            // Characters hidden in their own background colour become spaces; otherwise output
            // without colour would reveal them.
            const char32_t shown = cell.fg == cell.bg ? U' ' : cell.ch;
            if (style.utf8) {
                append_utf8(out, shown);
            } else {
                out += nearest_ascii(shown);
            }
        }
        // Resets before the line break, so that the background cannot spill into the next line.
        if (previous && style.colour) out += "\x1b[0m";
        out += "\r\n";
    }
    return out;
}

}  // namespace jibester
