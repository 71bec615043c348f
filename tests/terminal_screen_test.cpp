// The machine's screen as terminal cells: the text mode, mode 12h through
// chafa, and the final screen's text for the scrollback.

#include "host/terminal/terminal_screen.hpp"

#include <chafa.h>
#include <gtest/gtest.h>

#include <string>

#include "host/cp437.hpp"

namespace jibester {
namespace {

TEST(TerminalScreen, TextCellsTakeTheTerminalsColourOrder) {
    const std::pair<int, int> order[] = {{0, 0},  {1, 4},   {2, 2},  {3, 6},  {4, 1},
                                         {5, 5},  {6, 3},   {7, 7},  {9, 12}, {11, 14},
                                         {12, 9}, {14, 11}, {15, 15}};
    for (auto [pc, terminal] : order) EXPECT_EQ(terminal_colour(std::uint8_t(pc)), terminal) << pc;

    Video video;
    std::uint8_t* cells = video.text_buffer();
    cells[0] = 'A';
    cells[1] = 0x1E;  // yellow on blue
    cells[2] = 0x01;
    cells[3] = 0x8C;  // blinking light red on black
    cells[80 * 2 * 24 + 79 * 2] = 0xDB;
    const TerminalGrid grid = text_grid(video);
    ASSERT_EQ(grid.rows, 25);
    ASSERT_EQ(grid.columns, 80);
    EXPECT_EQ(grid.at(0, 0), (TerminalCell{U'A', 11, 4, false}));
    EXPECT_EQ(grid.at(0, 1), (TerminalCell{U'☺', 9, 0, true}));
    EXPECT_EQ(grid.at(24, 79).ch, U'█');
    EXPECT_EQ(grid.at(1, 0).ch, U' ');  // code 0 is a blank
}

void paint_text(Video& video, int row, int column, const std::string& text, std::uint8_t colour) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        video.set_cursor_position(static_cast<std::uint8_t>(row),
                                  static_cast<std::uint8_t>(column + int(i)));
        video.write_character(static_cast<std::uint8_t>(text[i]), colour, 1);
    }
}

// The title's first screen: points and the makers' line.
Video points_picture() {
    Video video;
    video.set_video_mode(0x12);
    for (auto [x, y] : {std::pair{20, 20}, {300, 89}, {50, 470}, {575, 400}}) {
        video.write_pixel(x, y, 15);
    }
    paint_text(video, 11, 29, "Morvane goes beyond....", 15);
    return video;
}

// Its second: the tunnel and the name.
Video tunnel_picture() {
    Video video;
    video.set_video_mode(0x12);
    for (int k = 0; k < 40; ++k) {
        video.write_horizontal_run(5 * k, 639 - 5 * k, 5 * k, 15);
        video.write_horizontal_run(5 * k, 639 - 5 * k, 479 - 5 * k, 15);
        video.write_vertical_run(5 * k, 5 * k, 479 - 5 * k, 15);
        video.write_vertical_run(639 - 5 * k, 5 * k, 479 - 5 * k, 15);
    }
    paint_text(video, 14, 31, "     Morvane    ", 14);
    return video;
}

std::string row_text(const TerminalGrid& grid, int row, int first, int count) {
    std::string out;
    for (int column = first; column < first + count; ++column) {
        append_utf8(out, grid.at(row, column).ch);
    }
    return out;
}

// Whether a cell shows anything but black.
bool lit(const TerminalCell& cell) {
    return cell.bg != 0 || (cell.ch != U' ' && cell.fg != cell.bg);
}

int grid_row(int pixel_y, int rows) {
    return pixel_y * rows / 480;
}

TEST(TerminalScreen, GlyphsInGraphicsCellsAreRecognised) {
    Video video = tunnel_picture();
    std::uint8_t colour = 0;
    EXPECT_EQ(glyph_in_cell(video, 14, 36, colour), std::optional<std::uint8_t>('M'));
    EXPECT_EQ(colour, 14);
    EXPECT_EQ(glyph_in_cell(video, 0, 0, colour), std::nullopt);    // a corner of the tunnel
    EXPECT_EQ(glyph_in_cell(video, 14, 35, colour), std::nullopt);  // a painted blank
    EXPECT_EQ(glyph_in_cell(points_picture(), 29, 6, colour), std::nullopt);  // a lone point
    // Two colours in one cell are no text.
    video.write_pixel(36 * 8 + 7, 14 * 16 + 15, 9);
    EXPECT_EQ(glyph_in_cell(video, 14, 36, colour), std::nullopt);
}

TEST(TerminalScreen, TitlePicturesInSymbolsKeepTheirTextPointsAndTunnel) {
    const Video points = points_picture();
    const Video tunnel = tunnel_picture();
    for (int rows : {30, 25}) {
        SCOPED_TRACE(rows);
        TerminalPicture picture(SymbolSet::unicode);
        const TerminalGrid first = picture.cells(points, 80, rows);
        ASSERT_EQ(first.rows, rows);
        EXPECT_EQ(row_text(first, grid_row(11 * 16 + 8, rows), 29, 23), "Morvane goes beyond....");
        // Each point is a dot in its cell, where the symbols would show nothing.
        for (auto [x, y] : {std::pair{20, 20}, {300, 89}, {50, 470}, {575, 400}}) {
            const TerminalCell& point = first.at(grid_row(y, rows), x / 8);
            EXPECT_GE(point.ch, U'\u2801') << x << "," << y;
            EXPECT_LE(point.ch, U'\u28FF') << x << "," << y;
            EXPECT_EQ(point.fg, 15);
        }
        EXPECT_FALSE(lit(first.at(grid_row(240, rows), 70)));

        const TerminalGrid second = picture.cells(tunnel, 80, rows);
        const int name_row = grid_row(14 * 16 + 8, rows);
        EXPECT_EQ(row_text(second, name_row, 36, 7), "Morvane");
        EXPECT_EQ(second.at(name_row, 36).fg, terminal_colour(14));
        // The frames show along every edge; inside the innermost the cells stay dark.
        for (int column = 0; column < 80; ++column) {
            EXPECT_TRUE(lit(second.at(0, column))) << column;
            EXPECT_TRUE(lit(second.at(rows - 1, column))) << column;
        }
        for (int row = 0; row < rows; ++row) {
            EXPECT_TRUE(lit(second.at(row, 0))) << row;
            EXPECT_TRUE(lit(second.at(row, 79))) << row;
        }
        EXPECT_EQ(row_text(second, name_row, 27, 9), "         ");
    }
}

// A 1-pixel line covers a sliver of a cell, which symbols chosen by area lose.
TEST(TerminalScreen, EveryRectangleOfTheTunnelKeepsItsHorizontalEdges) {
    const Video video = tunnel_picture();
    const struct {
        SymbolSet set;
        std::u32string edges;
    } sets[] = {{SymbolSet::unicode, U"\u2594\u2500\u2581"},
                {SymbolSet::console, U"\u2500"},
                {SymbolSet::ascii, U"-_"}};
    for (const auto& [set, edges] : sets) {
        for (bool bright_backgrounds : {true, false}) {
            for (int rows : {24, 25, 30}) {
                SCOPED_TRACE(std::to_string(int(set)) + " bright " +
                             std::to_string(bright_backgrounds) + " rows " + std::to_string(rows));
                TerminalPicture picture(set, bright_backgrounds);
                const TerminalGrid grid = picture.cells(video, 80, rows);
                for (int k = 0; k < 40; ++k) {
                    for (int y : {5 * k, 479 - 5 * k}) {
                        // Every column that the rectangle's edge crosses whole.
                        for (int column = (5 * k + 8) / 8; column < (639 - 5 * k) / 8; ++column) {
                            const TerminalCell& cell = grid.at(grid_row(y, rows), column);
                            ASSERT_NE(edges.find(cell.ch), std::u32string::npos)
                                << "rectangle " << k << " y " << y << " column " << column;
                            EXPECT_EQ(cell.fg, 15);
                            EXPECT_EQ(cell.bg, 0);
                        }
                    }
                }
            }
        }
    }
}

TEST(TerminalScreen, PictureForTheConsoleAndForAsciiKeepsToTheirCharacters) {
    const Video video = tunnel_picture();
    for (SymbolSet set : {SymbolSet::console, SymbolSet::ascii}) {
        TerminalPicture picture(set);
        const TerminalGrid grid = picture.cells(video, 80, 30);
        for (const TerminalCell& cell : grid.cells) {
            if (set == SymbolSet::ascii) {
                ASSERT_LT(cell.ch, 0x80u) << std::hex << unsigned(cell.ch);
            } else {
                ASSERT_TRUE(unicode_to_cp437(cell.ch)) << std::hex << unsigned(cell.ch);
            }
        }
        EXPECT_EQ(row_text(grid, 14, 36, 7), "Morvane");
    }
}

TEST(TerminalScreen, PictureAsSixelsAndKittyImages) {
    const Video video = tunnel_picture();
    TerminalPicture picture(SymbolSet::unicode);
    struct Case {
        const char* term;
        TerminalPicture::PixelKind kind;
        std::string starts;
    };
    const Case cases[] = {{"TERM=foot", TerminalPicture::PixelKind::sixels, "\x1bP"},
                          {"TERM=xterm-kitty", TerminalPicture::PixelKind::kitty, "\x1b_G"}};
    for (const Case& c : cases) {
        gchar* environment[] = {const_cast<gchar*>(c.term), nullptr};
        ChafaTermInfo* info = chafa_term_db_detect(chafa_term_db_get_default(), environment);
        const std::string image = picture.image(video, c.kind, info, 64, 24, 10, 20);
        chafa_term_info_unref(info);
        EXPECT_EQ(image.substr(0, c.starts.size()), c.starts) << c.term;
        EXPECT_GT(image.size(), 1000u) << c.term;
    }
}

TerminalGrid small_grid(const std::vector<std::string>& rows) {
    TerminalGrid grid(static_cast<int>(rows.size()), 10);
    for (int row = 0; row < grid.rows; ++row) {
        for (std::size_t i = 0; i < rows[std::size_t(row)].size(); ++i) {
            grid.at(row, int(i)).ch = static_cast<unsigned char>(rows[std::size_t(row)][i]);
        }
    }
    return grid;
}

TEST(TerminalScreen, FinalScreenEndsBelowTheLastLineOrTheCursor) {
    const TerminalGrid grid = small_grid({"one", "", "three  ", "", ""});
    const FinalScreenStyle plain{false, false};
    // The cursor at the start of the line after the text.
    EXPECT_EQ(final_screen_text(grid, 3, 0, plain), "one\r\n\r\nthree\r\n");
    // The cursor within a line keeps that line.
    EXPECT_EQ(final_screen_text(grid, 3, 4, plain), "one\r\n\r\nthree\r\n\r\n");
    // Text below the cursor still shows.
    EXPECT_EQ(final_screen_text(grid, 1, 0, plain), "one\r\n\r\nthree\r\n");
    EXPECT_EQ(final_screen_text(small_grid({"", ""}), 0, 0, {}), "");
    // In colour every line is the grid's width, the empty ones too.
    const std::string black_line = "\x1b[0;37;40m          \x1b[0m\r\n";
    EXPECT_EQ(final_screen_text(small_grid({"", "", ""}), 2, 1, {}),
              black_line + black_line + black_line);
    // Outside UTF-8 the nearest ASCII.
    TerminalGrid ascii = small_grid({"x"});
    ascii.at(0, 1).ch = U'\u00E9';
    ascii.at(0, 2).ch = U'\u2500';
    ascii.at(0, 3).ch = U'\u2554';
    ascii.at(0, 4).ch = U'\u2593';
    ascii.at(0, 5).ch = U'\u2192';
    ascii.at(0, 6).ch = U'\u4E00';
    EXPECT_EQ(final_screen_text(ascii, 1, 0, {false, false, false}), "xe-+#>?\r\n");
}

TEST(TerminalScreen, FinalScreenColours) {
    TerminalGrid grid = small_grid({"ab cd"});
    grid.at(0, 0) = {U'a', 12, 1, false};  // bright blue on red
    grid.at(0, 1) = {U'b', 12, 1, true};   // the same, blinking
    grid.at(0, 3) = {U'c', 7, 0, false};   // the shell's own colours
    grid.at(0, 4) = {U'▓', 0, 0, false};   // invisible
    grid.at(0, 6) = {U' ', 7, 4, false};   // a coloured blank is kept
    // Grey on black is painted too, to the end of the line.
    const std::string rest =
        "\x1b[0;37;40m c\x1b[0;30;40m \x1b[0;37;40m \x1b[0;37;44m \x1b[0;37;40m   \x1b[0m\r\n";
    EXPECT_EQ(final_screen_text(grid, 1, 0, {true, true}), "\x1b[0;94;41ma\x1b[0;5;94;41mb" + rest);
    EXPECT_EQ(final_screen_text(grid, 1, 0, {true, false}),
              "\x1b[0;1;34;41ma\x1b[0;1;5;34;41mb" + rest);
    EXPECT_EQ(final_screen_text(grid, 1, 0, {false, false}), "ab c   \r\n");
}

}  // namespace
}  // namespace jibester
