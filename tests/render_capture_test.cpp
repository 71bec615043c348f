/*
 * Drives an in-memory video adapter and checks the route from its state to colour-number pictures,
 * to ARGB pixels and to capture files on disk. Tests fill text cells or pixels, let render_indexed
 * turn them into one byte per pixel, and compare single pixels or whole cells with the font table
 * and the attribute byte. Cursor tests draw over such a picture afterwards, and colour tests pass
 * small hand-made pictures through to_argb. Capture tests save into a folder of their own and read
 * the PNG and text files back after finish. The last group checks the character set conversions
 * behind the text files.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "host/capture/capture.hpp"
#include "host/cp437.hpp"
#include "host/render.hpp"
#include "png_file.hpp"
#include "scratch_files.hpp"

namespace jibester {
namespace {

namespace fs = std::filesystem;
using testing::fresh_dir;
using testing::read_all;

// Writes straight into the text buffer, where a cell is a character byte followed by its attribute
// byte. In 80 columns, row 3 column 5 starts at byte (3 * 80 + 5) * 2 = 490. Nothing checks the
// range, so callers must stay on the grid.
void put(Video& video, int row, int column, std::uint8_t ch, std::uint8_t attribute) {
    std::uint8_t* cell = video.text_buffer() + (row * video.columns() + column) * 2;
    cell[0] = ch;
    cell[1] = attribute;
}

// The column just counts up, so a string running past the last column would go on in the next row
// of the linear buffer. "end" at column 77 fills columns 77 to 79 exactly.
void put_string(Video& video, int row, int column, std::string_view s, std::uint8_t attribute) {
    for (char c : s) put(video, row, column++, static_cast<std::uint8_t>(c), attribute);
}

// Pixels lie row by row, one byte each. The coordinates are not checked.
std::uint8_t at(const IndexedPicture& p, int x, int y) {
    return p.pixels[y * p.width + x];
}

// Colour numbers of one text cell's 9x16 pixels, row by row.
std::vector<std::uint8_t> cell_pixels(const IndexedPicture& p, int row, int column) {
    std::vector<std::uint8_t> out;
    // The order makes y * 9 + x the index of a pixel inside the cell, which the tests below use.
    // Index y * 9 + 8 is the ninth column.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 9; ++x) out.push_back(at(p, column * 9 + x, row * 16 + y));
    return out;
}

// Rows of a glyph with the given pixel column (0 leftmost) lit.
int rows_with_column_lit(std::uint8_t ch, int x) {
    int n = 0;
    // Bit 7 of a font row is the leftmost pixel, so column 7 is reached with a shift of 0.
    for (auto bits : kFont8x16[ch]) n += (bits >> (7 - x)) & 1;
    return n;
}

// A fresh empty folder under the test temporary area.
using testing::Png;
using testing::read_png;
using testing::read_png_text;

TEST(RenderText, CellsLandWhereTheirOffsetSaysWithGlyphInForeground) {
    Video video;
    put(video, 3, 5, 'A', 0x1E);  // yellow on blue
    const IndexedPicture p = render_indexed(video, true);
    ASSERT_EQ(p.width, 720);
    ASSERT_EQ(p.height, 400);
    // 80 columns of 9 pixels by 25 rows of 16.
    ASSERT_EQ(p.pixels.size(), 720u * 400u);

    const auto cell = cell_pixels(p, 3, 5);
    for (int y = 0; y < 16; ++y) {
        // A font row has just eight bits, so the loop stops before the ninth column, which has its
        // own test.
        for (int x = 0; x < 8; ++x) {
            // Attribute 0x1E splits into background 1 and foreground 14, the two colour numbers a
            // pixel of this cell may have.
            const bool lit = (kFont8x16['A'][y] >> (7 - x)) & 1;
            EXPECT_EQ(cell[y * 9 + x], lit ? 14 : 1) << "x=" << x << " y=" << y;
        }
    }
    // Neighbours keep the blank grey-on-black cell.
    for (auto [row, column] : {std::pair{3, 4}, {3, 6}, {2, 5}, {4, 5}})
        EXPECT_EQ(cell_pixels(p, row, column), std::vector<std::uint8_t>(9 * 16, 0));
}

TEST(RenderText, NinthColumnRepeatsEighthOnlyForLineDrawingCodes) {
    // Glyphs with their 8th column lit, inside and outside the line-drawing
    // block, so both halves of the rule are seen.
    ASSERT_GT(rows_with_column_lit(0xC4, 7), 0);
    ASSERT_GT(rows_with_column_lit(0xDB, 7), 0);
    // 0xB2 lies outside the block. With its eighth column dark, a renderer that repeated the
    // column for every code would go unnoticed here.
    ASSERT_GT(rows_with_column_lit(0xB2, 7), 0);
    Video video;
    // Every code gets a cell, 64 to a row: 0xC4 is 196 and lands in row 3, column 4. Attribute
    // 0x2F gives background 2 and foreground 15.
    for (int code = 0; code < 256; ++code)
        put(video, code / 64, code % 64, static_cast<std::uint8_t>(code), 0x2F);
    const IndexedPicture p = render_indexed(video, true);
    for (int code = 0; code < 256; ++code) {
        const bool extends = code >= 0xC0 && code <= 0xDF;
        const auto cell = cell_pixels(p, code / 64, code % 64);
        for (int y = 0; y < 16; ++y) {
            // Inside the block the ninth pixel must equal the eighth as drawn, lit or not; outside
            // it must be background 2 whatever the eighth holds.
            const std::uint8_t expected = extends ? cell[y * 9 + 7] : 2;
            ASSERT_EQ(cell[y * 9 + 8], expected) << "code " << code << " glyph row " << y;
        }
    }
}

TEST(RenderText, BlinkingCellShowsOnlyBackgroundInTheOffPhase) {
    Video video;
    put(video, 0, 0, 0xDB, 0x9E);  // blinking yellow on blue: bit 7 is not a bright background
    put(video, 0, 1, 0xDB, 0x1E);  // same colours, not blinking
    const auto on = render_indexed(video, true);
    const auto off = render_indexed(video, false);

    // The background is 1, from bits 4 to 6 of 0x9E. If bit 7 counted as brightness it would be 9.
    EXPECT_EQ(cell_pixels(off, 0, 0), std::vector<std::uint8_t>(9 * 16, 1));
    EXPECT_EQ(cell_pixels(on, 0, 0), cell_pixels(on, 0, 1));
    EXPECT_EQ(cell_pixels(off, 0, 1), cell_pixels(on, 0, 1));
    // A lit pixel proves that the equal cells above are not merely equal because both are blank.
    EXPECT_EQ(at(on, 3, 8), 14);
}

TEST(RenderCursor, EightLineShapesScaleToTheCellAndTallerOnesAreTheCellsOwnLines) {
    struct Case {
        CursorShape shape;
        int cell_height;
        std::optional<CursorLines> lines;
    };
    const Case cases[] = {
        {{7, 7}, 16, CursorLines{14, 15}},    // overwrite: an underline of two lines
        {{4, 7}, 16, CursorLines{8, 15}},     // insert: the lower half
        {{6, 7}, 16, CursorLines{12, 15}},    // the text mode's own
        {{0, 7}, 16, CursorLines{0, 15}},     // the whole cell
        {{0, 0}, 16, CursorLines{0, 1}},      //
        {{7, 7}, 8, CursorLines{7, 7}},       // an 8-line cell takes them as they are
        {{14, 15}, 16, CursorLines{14, 15}},  // past line 7: the cell's own lines
        {{4, 12}, 16, CursorLines{4, 12}},    //
        {{12, 31}, 16, CursorLines{12, 15}},  // cut at the cell's bottom
        {{16, 20}, 16, std::nullopt},         // below the cell
        {{0x26, 7}, 16, std::nullopt},        // bit 5: hidden
        {{0x20, 0}, 16, std::nullopt},        //
        {{5, 3}, 16, std::nullopt},           // first after last: no cursor on a VGA
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cursor_lines(c.shape, c.cell_height), c.lines)
            << int(c.shape.first) << "-" << int(c.shape.last) << " in " << c.cell_height;
    }
}

TEST(RenderCursor, DrawnOverItsCellInTheCellsForegroundAndNowhereElse) {
    struct Case {
        CursorShape shape;
        int first, last;  // picture lines of the cell, or first > last for none
    };
    // The third shape has bit 5 set and is hidden; 1 and 0 make an empty range, so no pixel may
    // change.
    const Case cases[] = {{{7, 7}, 14, 15}, {{4, 7}, 8, 15}, {{0x27, 7}, 1, 0}};
    for (const Case& c : cases) {
        Video video;
        video.set_cursor_position(2, 5);
        video.set_cursor_shape(c.shape);
        put(video, 2, 5, ' ', 0x1E);  // yellow on blue, so every cursor pixel is a change
        IndexedPicture picture = render_indexed(video, true);
        // The copy is taken before the cursor is drawn, so comparing the two pictures finds each
        // pixel the drawing changed, wherever it is.
        const IndexedPicture before = picture;
        draw_text_cursor(picture, video);
        int changed = 0;
        for (int y = 0; y < picture.height; ++y) {
            for (int x = 0; x < picture.width; ++x) {
                if (at(picture, x, y) == at(before, x, y)) continue;
                ++changed;
                const int line = y - 2 * 16;
                EXPECT_TRUE(x >= 45 && x < 54 && line >= c.first && line <= c.last)
                    << "pixel " << x << "," << y;
                EXPECT_EQ(at(picture, x, y), 0x0E);
            }
        }
        const int lines = c.first <= c.last ? c.last - c.first + 1 : 0;
        // The loop shows that no pixel outside the shape changed; the count shows that none inside
        // was left out. Shape 7-7 needs 9 * 2 = 18 changes and shape 4-7 needs 72.
        EXPECT_EQ(changed, 9 * lines) << int(c.shape.first) << "-" << int(c.shape.last);
    }
}

TEST(RenderCursor, NoneInGraphicsModeOrOffTheGrid) {
    Video video;
    video.set_cursor_shape({0, 7});
    // Rows run from 0 to 24, so row 25 is the first one off the grid.
    video.set_cursor_position(25, 0);
    EXPECT_EQ(text_cursor_lines(video), std::nullopt);
    video.set_cursor_position(0, 0);
    // Shows that this shape is visible on the grid, so the empty result before it came from the
    // position.
    EXPECT_EQ(text_cursor_lines(video), (CursorLines{0, 15}));
    video.set_video_mode(0x12);
    // Set again after the mode change, so that the empty result rests on the graphics mode and not
    // on whatever shape the change left.
    video.set_cursor_shape({0, 7});
    EXPECT_EQ(text_cursor_lines(video), std::nullopt);
}

TEST(RenderGraphics, Mode12hPictureReadsThePlanes) {
    Video video;
    video.set_video_mode(0x12);
    auto colour = [](int x, int y) {
        // The x / 8 term shifts the pattern from one group of eight pixels to the next, so
        // mixed-up plane bytes show. Pixel (8, 0) gets (56 + 0 + 1) % 16 = 9.
        return static_cast<std::uint8_t>((x * 7 + y * 3 + x / 8) % 16);
    };
    // Rows 0, 37, 74 and so on up to 444 are filled; the rows between stay 0, which would show a
    // write that strays into them.
    for (int y = 0; y < 480; y += 37)
        for (int x = 0; x < 640; ++x) video.write_pixel(x, y, colour(x, y));
    // The picture's last pixel, on a row the pattern leaves out.
    video.write_pixel(639, 479, 9);

    const IndexedPicture p = render_indexed(video, false);
    ASSERT_EQ(p.width, 640);
    ASSERT_EQ(p.height, 480);
    ASSERT_EQ(p.pixels.size(), 640u * 480u);
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            const std::uint8_t expected = y % 37 == 0 ? colour(x, y) : 0;
            if (x == 639 && y == 479) {
                ASSERT_EQ(at(p, x, y), 9);
            } else {
                ASSERT_EQ(at(p, x, y), expected) << "x=" << x << " y=" << y;
            }
        }
    }
}

TEST(RenderColours, DefaultTextPaletteThroughTheDac) {
    Video video;
    struct Case {
        std::uint8_t n;
        std::uint32_t argb;
    };
    // Colour 6 is the irregular one: its green is 0x55 and not 0xAA, which makes it brown.
    const Case cases[] = {{0, 0xFF000000}, {1, 0xFF0000AA}, {6, 0xFFAA5500},
                          {7, 0xFFAAAAAA}, {8, 0xFF555555}, {15, 0xFFFFFFFF}};
    for (const auto& c : cases) {
        IndexedPicture one{1, 1, {c.n}};
        EXPECT_EQ(to_argb(one, video), std::vector<std::uint32_t>{c.argb}) << int(c.n);
    }
}

TEST(RenderColours, PaletteRegistersChooseTheDacEntryAndLevelsScaleDown) {
    Video video;
    video.set_video_mode(0x12);
    std::array<std::uint8_t, 17> identity{};
    for (int i = 0; i < 16; ++i) identity[i] = static_cast<std::uint8_t>(i);
    // Colour 3 now leads to DAC entry 40, while the other fifteen lead to the entry of their own
    // number.
    identity[3] = 40;
    video.set_palette_registers(identity);
    video.set_colour_register(5, {63, 1, 32});
    video.set_colour_register(40, {10, 20, 30});
    video.set_colour_register(3, {63, 63, 63});  // bypassed by register 3

    const IndexedPicture p{3, 1, {5, 3, 0x15}};  // only the low nibble counts
    // Levels of 0 to 63 become v * 255 / 63, rounded down: 1 gives 4, 32 gives 129 (0x81) and 20
    // gives 80 (0x50). Pixel 0x15 keeps only its low 5 and so matches the first pixel.
    EXPECT_EQ(to_argb(p, video), (std::vector<std::uint32_t>{0xFFFF0481, 0xFF285079, 0xFFFF0481}));
}

TEST(RenderCapture, TextScreenGoesToNumberedPngAndText) {
    // fresh_dir clears leftovers and returns a path without creating it, so opening the capture
    // folder must work when the directory is absent.
    const fs::path dir = fresh_dir("capture-text");
    std::string error;
    const auto folder = CaptureFolder::open(dir, error);
    ASSERT_TRUE(folder) << error;
    Video video;
    put_string(video, 0, 0, "Hello", 0x1F);  // white on blue
    put(video, 1, 2, 0xC4, 0x07);
    put(video, 1, 3, 0xC5, 0x07);
    put(video, 2, 0, 'a', 0x07);
    put(video, 2, 1, 0x00, 0x07);  // a blank, kept inside the row
    put(video, 2, 2, 0x01, 0x07);
    put(video, 2, 3, 0xFF, 0x07);  // not a plain blank, so not trimmed
    put_string(video, 24, 77, "end", 0x07);
    put(video, 5, 0, 0x00, 0x07);  // trailing 0x00 is a blank like U+0020

    ScreenCapture capture(*folder);
    capture.save(video, 0);
    capture.finish();

    // Row 1 keeps its two leading blanks, since only trailing ones are trimmed. In row 2 the 0x00
    // becomes a space, and the final 0xFF stays as a no-break space.
    std::string expected = "Hello\n  \u2500\u253C\na \u263A\u00A0\n";
    // Rows 3 to 23 are 21 empty lines, row 5 with its 0x00 among them.
    for (int row = 3; row < 24; ++row) expected += "\n";
    expected += std::string(77, ' ') + "end\n";
    EXPECT_EQ(read_all(dir / "screen-001.txt"), expected);

    const auto png = read_png(dir / "screen-001.png");
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width, 720);
    EXPECT_EQ(png->height, 400);
    // Find a lit and an unlit pixel of the 'H' glyph in cell (0, 0).
    int lit_x = -1, lit_y = -1;
    for (int y = 0; y < 16 && lit_x < 0; ++y)
        for (int x = 0; x < 8 && lit_x < 0; ++x)
            if ((kFont8x16['H'][y] >> (7 - x)) & 1) lit_x = x, lit_y = y;
    // Without a lit pixel in the glyph the checks below would use coordinate -1.
    ASSERT_GE(lit_x, 0);
    EXPECT_EQ(png->at(lit_x, lit_y), 0xFFFFFFFFu);
    EXPECT_EQ(png->at(8, lit_y), 0xFF0000AAu);       // 9th column of 'H': background
    EXPECT_EQ(png->at(719, 399 - 16), 0xFF000000u);  // blank cell on row 23

    put_string(video, 0, 0, "Bye", 0x07);
    capture.save(video, 0);
    // The same capture object goes on after finish, and its next save takes the next number.
    capture.finish();
    EXPECT_TRUE(fs::exists(dir / "screen-002.png"));
    // "Bye" covers three cells of "Hello" and leaves "lo" standing, so the second file shows the
    // screen as it is at the second save.
    EXPECT_EQ(read_all(dir / "screen-002.txt").substr(0, 7), "Byelo\n ");
    fs::remove_all(dir);
}

TEST(RenderCapture, GraphicsScreenGetsOnlyAPicture) {
    const fs::path dir = fresh_dir("capture-graphics");
    std::string error;
    const auto folder = CaptureFolder::open(dir, error);
    ASSERT_TRUE(folder) << error;
    Video video;
    video.set_video_mode(0x12);
    video.write_pixel(100, 200, 14);

    ScreenCapture capture(*folder);
    // A moment past what 32 bits count (some 25 hours of sound).
    capture.save(video, 4'321'000'123);
    capture.finish();
    EXPECT_FALSE(fs::exists(dir / "screen-001.txt"));
    // The sample position is stored in the PNG as decimal text. Cut to 32 bits it would read
    // 26032827.
    EXPECT_EQ(read_png_text(dir / "screen-001.png", kScreenSampleKeyword), "4321000123");
    const auto png = read_png(dir / "screen-001.png");
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width, 640);
    EXPECT_EQ(png->height, 480);
    EXPECT_EQ(png->at(100, 200), 0xFFFFFF55u);
    EXPECT_EQ(png->at(101, 200), 0xFF000000u);
    fs::remove_all(dir);
}

TEST(RenderCp437, EveryCodeButNulComesBack) {
    std::set<char32_t> seen;
    // Code 0 is left out because it becomes a space, as 0x20 does, and could not come back.
    for (int code = 1; code < 256; ++code) {
        const char32_t c = cp437_to_unicode(static_cast<std::uint8_t>(code));
        EXPECT_TRUE(seen.insert(c).second)
            << "code " << code << " shares U+" << std::hex << static_cast<std::uint32_t>(c);
        EXPECT_EQ(unicode_to_cp437(c), code) << "code " << code;
    }
    EXPECT_EQ(cp437_to_unicode(0x00), U' ');
}

TEST(RenderCp437, KnownFormsAndTheControlRange) {
    const std::pair<std::uint8_t, char32_t> forms[] = {
        {0x01, U'\u263A'}, {0x0F, U'\u263C'}, {0x1F, U'\u25BC'}, {'~', U'~'},
        {0x7F, U'\u2302'}, {0x80, U'\u00C7'}, {0xB3, U'\u2502'}, {0xC4, U'\u2500'},
        {0xE1, U'\u00DF'}, {0xE3, U'\u03C0'}, {0xFE, U'\u25A0'}, {0xFF, U'\u00A0'}};
    for (auto [code, c] : forms) EXPECT_EQ(cp437_to_unicode(code), c) << int(code);

    // Going back, control characters keep their own code as well, so U+0001 and U+263A both give
    // 0x01.
    for (char32_t c = 0; c < 0x80; ++c) EXPECT_EQ(unicode_to_cp437(c), c);
    EXPECT_EQ(unicode_to_cp437(U'\u20AC'), std::nullopt);  // euro: not in the set
    EXPECT_EQ(unicode_to_cp437(U'\U0001F600'), std::nullopt);
}

TEST(RenderCp437, Utf8Lengths) {
    const std::pair<char32_t, std::string> cases[] = {
        {U'A', "A"},
        {U'\u00E9', "\xC3\xA9"},
        {U'\u2500', "\xE2\x94\x80"},
        {U'\U0001F600', "\xF0\x9F\x98\x80"},
        {0xD800, "\xEF\xBF\xBD"},  // a lone surrogate is no character
        {0x110000, "\xEF\xBF\xBD"},
    };
    for (const auto& [c, bytes] : cases) {
        // The leading "x" shows that append_utf8 adds to the string and does not replace it. The
        // last case lies just past U+10FFFF and gets the replacement character.
        std::string out = "x";
        append_utf8(out, c);
        EXPECT_EQ(out, "x" + bytes) << std::hex << static_cast<std::uint32_t>(c);
    }
}

}  // namespace
}  // namespace jibester
