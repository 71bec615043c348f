/*
 * Checks the screen operations a program calls: colours, mode switches, cursor placement, cell
 * writes, clearing, the key line, and taking over the display as it stands at the start. Each test
 * runs a lambda inside a Rig and reads both the program's ScreenState and the video memory behind
 * it, since the two must agree. Refused calls mostly go through expect_refused, which takes a
 * Snapshot before the call and another from the error list. ScreenState counts rows and columns
 * from 1, while the video cursor counts from 0.
 */
#include "screen/display.hpp"

#include <gtest/gtest.h>

#include "test_host.hpp"

namespace jibester {
namespace {

using testing::attribute_at;
using testing::Rig;
using testing::text_row;

// Everything a refused call must leave as it was.
struct Snapshot {
    ScreenState screen;
    std::vector<std::uint8_t> text;
    std::array<std::array<std::uint8_t, Video::kPlaneBytes>, 4> planes;
    bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(const Runtime& rt) {
    const Video& v = rt.machine.video;
    // The text page is copied as 80 columns by 25 rows of two bytes, a character and its
    // attribute: 4000 bytes. Since these are copies, later drawing cannot alter an earlier
    // snapshot.
    return {rt.screen,
            {v.text_buffer(), v.text_buffer() + 4000},
            {v.plane(0), v.plane(1), v.plane(2), v.plane(3)}};
}

// Runs `refused` and checks that it raised error 5 and had changed nothing
// when the report began (the error list runs just before it).
void expect_refused(Runtime& rt, const std::function<void()>& refused) {
    const Snapshot before = snapshot(rt);
    // Stays empty if the error list does not run, which is told apart below from a snapshot that
    // differs.
    std::optional<Snapshot> at_report;
    // The step refers to a local variable, so it has to be removed before this function returns.
    // EXPECT_THROW lets the function go on after a failure, so the removal is reached either way.
    rt.steps.error[0].push_back([&](Runtime& r) { at_report = snapshot(r); });
    EXPECT_THROW(refused(), ProgramStop);
    rt.steps.error[0].pop_back();
    EXPECT_EQ(rt.frame.error_code, error::kIllegalFunctionCall);
    ASSERT_TRUE(at_report.has_value());
    EXPECT_TRUE(*at_report == before);
    // Cleared so that the next refusal cannot pass on the code left by this one.
    rt.frame.error_code = 0;
}

TEST(Attribute, ColoursMakeTheAttributeByte) {
    // The low four bits of the foreground go in unchanged, the low three bits of the background
    // move up by four, and a foreground of 16 or more sets bit 7. So 20 on 0 is 0x80 + 4 = 0x84,
    // and 7 on 9 is 0x10 + 7 = 0x17, because 9 keeps only its low bits, 1.
    struct Case {
        int foreground, background;
        std::uint8_t attribute;
    } cases[] = {{7, 0, 0x07},   {1, 0, 0x01}, {20, 0, 0x84}, {15, 0, 0x0F},
                 {31, 15, 0xFF}, {7, 9, 0x17}, {16, 8, 0x80}, {0, 7, 0x70}};
    for (const Case& c : cases) {
        Rig rig;
        rig.run([&](Runtime& rt) {
            set_colors(rt, c.foreground, c.background, 0);
            EXPECT_EQ(rt.screen.text_attribute, c.attribute) << c.foreground << "," << c.background;
            EXPECT_EQ(rt.screen.fill_attribute, c.attribute);
        });
    }
}

TEST(Attribute, AbsentColourKeepsItsValueAndNothingOnScreenChanges) {
    Rig rig;
    rig.run([](Runtime& rt) {
        set_colors(rt, 14, 1, {});
        write_cells(rt, 3, 1, "x");
        // An empty argument leaves that colour alone: foreground 14 stays, and background 2 makes
        // the attribute 0x2E. The x written before keeps 0x1E, as cells hold the attribute they
        // were written with.
        set_colors(rt, {}, 2, {});
        EXPECT_EQ(rt.screen.foreground, 14);
        EXPECT_EQ(rt.screen.text_attribute, 0x2E);
        EXPECT_EQ(attribute_at(rt.machine.video, 3, 1), 0x1E);
        set_colors(rt, {}, {}, 9);  // the border alone: accepted, nothing visible
        EXPECT_EQ(rt.screen.text_attribute, 0x2E);
        EXPECT_EQ(rt.machine.video.shown_colour(rt.machine.video.palette_register(16)), (Rgb6{}));
    });
}

TEST(Refusals, EveryRefusedCallIsErrorFiveAndChangesNothing) {
    Rig rig;
    rig.run([](Runtime& rt) {
        // Gives the text page some content, so that a refused call that clears or scrolls would
        // show in the snapshot.
        write_cells(rt, 2, 5, "keep me");
        // Most calls here lie one step outside a limit: foreground 0 to 31, background and border
        // 0 to 15, rows 1 to 25, columns 1 to 80. Giving no colour at all is refused too.
        expect_refused(rt, [&] { set_colors(rt, {}, {}, {}); });
        expect_refused(rt, [&] { set_colors(rt, 32, 0, 0); });
        expect_refused(rt, [&] { set_colors(rt, 7, 16, 0); });
        expect_refused(rt, [&] { set_colors(rt, 7, 0, 16); });
        expect_refused(rt, [&] { set_colors(rt, -1, 0, 0); });
        expect_refused(rt, [&] { set_screen_mode(rt, 256); });
        expect_refused(rt, [&] { set_screen_mode(rt, -1); });
        expect_refused(rt, [&] { set_screen_mode(rt, 13); });
        expect_refused(rt, [&] { locate_cursor(rt, 0, 1); });
        expect_refused(rt, [&] { locate_cursor(rt, 26, 1); });
        expect_refused(rt, [&] { locate_cursor(rt, 1, 0); });
        expect_refused(rt, [&] { locate_cursor(rt, 1, 81); });
        expect_refused(rt, [&] { locate_cursor(rt, -3, {}); });
        expect_refused(rt, [&] { clear_screen(rt, 3); });
        expect_refused(rt, [&] { clear_screen(rt, -1); });
        set_screen_mode(rt, 12);
        // Puts something into the planes for the same purpose as the text above; in this mode the
        // limits are others, with foreground 16 already refused and row 31 the first one too low.
        rt.machine.video.write_pixel(10, 10, 9);
        expect_refused(rt, [&] { set_colors(rt, 16, {}, {}); });
        expect_refused(rt, [&] { locate_cursor(rt, 31, 1); });
        expect_refused(rt, [&] { clear_screen(rt, 5); });
    });
}

TEST(Refusals, GraphicsColoursTakeTheForegroundBeforeRefusingABackground) {
    Rig rig;
    rig.run([](Runtime& rt) {
        set_screen_mode(rt, 12);
        set_colors(rt, 15, {}, {});
        // Not checked with expect_refused, because this call does change something: the foreground
        // is stored before the background is refused, and the snapshots would differ.
        EXPECT_THROW(set_colors(rt, 3, 0, {}), ProgramStop);
        EXPECT_EQ(rt.screen.foreground, 3);
    });
}

TEST(Refusals, GraphicsModeNeedsAVgaClassAdapter) {
    MachineStart start;
    start.video.vga_class = false;
    Rig rig(start);
    rig.run([](Runtime& rt) {
        // The first use of the display may change it. Doing that beforehand leaves only the
        // refused call itself between the two snapshots.
        prepare_display(rt);
        expect_refused(rt, [&] { set_screen_mode(rt, 12); });
        EXPECT_EQ(rt.machine.video.video_mode(), 0x03);
    });
}

TEST(ModeSwitch, GraphicsModeStartsFromItsDefaults) {
    Rig rig;
    rig.run([](Runtime& rt) {
        // Moves colours and cursor away from their defaults, so the values below can only come
        // from the mode switch.
        set_colors(rt, 4, 2, 0);
        locate_cursor(rt, 10, 10);
        set_screen_mode(rt, 12);
        const ScreenState& s = rt.screen;
        EXPECT_EQ(s.mode, 12);
        EXPECT_EQ(s.video_mode, 0x12);
        EXPECT_EQ(s.columns, 80);
        // 480 lines in cells of 16 give 30 rows; the window ends at 29 and leaves the last row
        // free, as row 25 is in text mode.
        EXPECT_EQ(s.rows, 30);
        EXPECT_EQ(s.window_top, 1);
        EXPECT_EQ(s.window_bottom, 29);
        EXPECT_EQ(s.cursor_row, 1);
        EXPECT_EQ(s.cursor_column, 1);
        EXPECT_EQ(s.foreground, 15);
        EXPECT_EQ(s.fill_attribute, 0);
        // The centre of the 640 by 480 picture.
        EXPECT_EQ(s.last_point, (Point{320, 240}));
        EXPECT_EQ(s.viewport, (Viewport{0, 0, 639, 479}));
        EXPECT_TRUE(rt.machine.video.blank());
        const Video& v = rt.machine.video;
        // Components run from 0 to 63. Colour 6 is brown, with its green at half the strength of
        // the red.
        EXPECT_EQ(v.shown_colour(6), (Rgb6{42, 21, 0}));
        EXPECT_EQ(v.shown_colour(9), (Rgb6{21, 21, 63}));
        EXPECT_EQ(v.colour_register(v.palette_register(16)), (Rgb6{0, 0, 0}));
    });
}

TEST(ModeSwitch, TextModeStartsFromItsDefaults) {
    Rig rig;
    rig.run([](Runtime& rt) {
        // The detour through mode 12 is needed: switching to the mode already set changes nothing,
        // so the defaults would not be set again.
        set_screen_mode(rt, 12);
        set_colors(rt, 3, {}, {});
        rt.machine.video.write_pixel(0, 0, 3);
        set_screen_mode(rt, 0);
        const ScreenState& s = rt.screen;
        EXPECT_EQ(s.rows, 25);
        EXPECT_EQ(s.window_bottom, 24);
        EXPECT_EQ(s.cursor_row, 1);
        EXPECT_EQ(s.cursor_column, 1);
        EXPECT_EQ(s.text_attribute, 0x07);
        EXPECT_EQ(s.fill_attribute, 0x07);
        EXPECT_EQ(rt.machine.video.video_mode(), 0x03);
        for (int row = 1; row <= 25; ++row)
            EXPECT_EQ(text_row(rt.machine.video, row), std::string(80, ' '));
        EXPECT_EQ(rt.machine.video.shown_colour(6), (Rgb6{42, 21, 0}));
    });
}

TEST(ModeSwitch, SwitchToTheCurrentModeChangesNothing) {
    Rig rig;
    rig.run([](Runtime& rt) {
        set_screen_mode(rt, 12);
        // The pixel, the colour and the cursor all differ from what a real switch sets up, so a
        // repeated one would show in the snapshot.
        rt.machine.video.write_pixel(5, 5, 7);
        set_colors(rt, 9, {}, {});
        locate_cursor(rt, 12, 30);
        const Snapshot before = snapshot(rt);
        set_screen_mode(rt, 12);
        EXPECT_TRUE(snapshot(rt) == before);
        set_screen_mode(rt, 0);
        write_cells(rt, 4, 4, "text");
        set_colors(rt, 2, 0, 0);
        const Snapshot text_before = snapshot(rt);
        set_screen_mode(rt, 0);
        EXPECT_TRUE(snapshot(rt) == text_before);
    });
}

TEST(Cursor, RowsOfTheWindowAndTheFreeLastRow) {
    // The key line takes the last row away from the cursor: row 25 or 30 is accepted while it is
    // off and refused while it is on. The row above it, the last of the window, is accepted in
    // both modes.
    struct Case {
        std::int16_t mode;
        bool key_line;
        std::int16_t row, column;
        bool accepted;
    } cases[] = {
        {0, false, 1, 1, true},    {0, false, 24, 80, true},  {0, false, 25, 1, true},
        {0, false, 26, 1, false},  {0, true, 25, 1, false},   {0, true, 24, 1, true},
        {12, false, 30, 80, true}, {12, false, 31, 1, false}, {12, true, 30, 1, false},
        {12, false, 29, 1, true},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.run([&](Runtime& rt) {
            set_screen_mode(rt, c.mode);
            if (c.key_line) toggle_key_line(rt);
            if (c.accepted) {
                locate_cursor(rt, c.row, c.column);
                EXPECT_EQ(rt.screen.cursor_row, c.row);
                EXPECT_EQ(rt.screen.cursor_column, c.column);
                const auto shown = rt.machine.video.read_cursor();
                EXPECT_EQ(shown.row, c.row - 1);
                // Placing the cursor moves it on the display but does not make it visible.
                EXPECT_TRUE(shown.shape.hidden());
            } else {
                expect_refused(rt, [&] { locate_cursor(rt, c.row, c.column); });
            }
        });
    }
}

TEST(Cursor, AbsentCoordinateKeepsItsValue) {
    Rig rig;
    rig.run([](Runtime& rt) {
        locate_cursor(rt, 7, 9);
        locate_cursor(rt, {}, 20);
        EXPECT_EQ(rt.screen.cursor_row, 7);
        locate_cursor(rt, 3, {});
        EXPECT_EQ(rt.screen.cursor_column, 20);
    });
}

TEST(Cells, GraphicsCellsReplaceTheWholeGlyphCell) {
    Rig rig;
    rig.run([](Runtime& rt) {
        set_screen_mode(rt, 12);
        Video& v = rt.machine.video;
        // The cell at row 12, column 30 starts at y = 11 * 16 = 176 and x = 29 * 8 = 232. It is
        // filled with colour 4 so that leftovers would be seen.
        for (int y = 176; y < 192; ++y)
            for (int x = 232; x < 240; ++x) v.write_pixel(x, y, 4);
        locate_cursor(rt, 12, 30);
        // A blank has no lit pixels of its own, so the zeros below show that the background of the
        // cell is written too.
        write_cells(rt, rt.screen.cursor_row, rt.screen.cursor_column, " ");
        for (int y = 176; y < 192; ++y)
            for (int x = 232; x < 240; ++x) ASSERT_EQ(v.pixel(x, y), 0);
        // The result is the column after the last cell written.
        EXPECT_EQ(write_cells(rt, 12, 30, "A"), 31);
        int lit = 0;
        for (int y = 176; y < 192; ++y)
            for (int x = 232; x < 240; ++x) lit += v.pixel(x, y) == 15;
        EXPECT_GT(lit, 10);
        // The pixels just left and right of the cell, x 231 and 240, must stay dark.
        EXPECT_EQ(v.pixel(231, 180), 0);
        EXPECT_EQ(v.pixel(240, 180), 0);
    });
}

TEST(Clear, TextModeForms) {
    Rig rig;
    rig.run([](Runtime& rt) {
        Video& v = rt.machine.video;
        set_screen_mode(rt, 0);
        write_cells(rt, 5, 1, "row five");
        write_cells(rt, 25, 1, "last row");
        locate_cursor(rt, 9, 9);
        const Snapshot before = snapshot(rt);
        // In text mode form 1 leaves everything as it was, whereas in mode 12 it clears the
        // picture.
        clear_screen(rt, 1);
        EXPECT_TRUE(snapshot(rt) == before);

        set_colors(rt, 1, 0, 0);
        clear_screen(rt, 2);
        EXPECT_EQ(text_row(v, 5), std::string(80, ' '));
        // Form 2 clears the window, rows 1 to 24, and keeps row 25.
        EXPECT_EQ(text_row(v, 25).substr(0, 8), "last row");
        EXPECT_EQ(rt.screen.cursor_row, 1);
        EXPECT_EQ(rt.screen.cursor_column, 1);

        locate_cursor(rt, 9, 9);
        clear_screen(rt);
        for (int row = 1; row <= 25; ++row) {
            EXPECT_EQ(text_row(v, row), std::string(80, ' '));
            // Attributes are compared cell by cell because text_row shows only the characters, and
            // a blank looks the same in every colour. ASSERT stops at the first wrong cell instead
            // of reporting up to 2000.
            for (int column = 1; column <= 80; ++column)
                ASSERT_EQ(attribute_at(v, row, column), 0x01);
        }
        EXPECT_EQ(rt.screen.cursor_row, 1);
        EXPECT_EQ(rt.screen.cursor_column, 1);
    });
}

TEST(Clear, GraphicsModeForms) {
    for (Arg area : {Arg{}, Arg{0}, Arg{1}}) {
        Rig rig;
        rig.run([&](Runtime& rt) {
            set_screen_mode(rt, 12);
            Video& v = rt.machine.video;
            // The opposite corners are lit, so a clear that stops short of the last row or column
            // is noticed.
            v.write_pixel(639, 479, 15);
            v.write_pixel(0, 0, 3);
            // Moved off the centre to show that these forms put it back; form 2, further down,
            // must leave it alone.
            rt.screen.last_point = {1, 2};
            locate_cursor(rt, 20, 20);
            clear_screen(rt, area);
            EXPECT_TRUE(v.blank());
            EXPECT_EQ(rt.screen.last_point, (Point{320, 240}));
            EXPECT_EQ(rt.screen.cursor_row, 1);
            EXPECT_EQ(rt.screen.cursor_column, 1);
        });
    }
    Rig rig;
    rig.run([](Runtime& rt) {
        set_screen_mode(rt, 12);
        Video& v = rt.machine.video;
        v.write_pixel(100, 100, 15);
        // 470 / 16 is 29 counted from 0, so this pixel lies on row 30, below the window.
        v.write_pixel(5, 470, 15);  // on the last text row
        rt.screen.last_point = {1, 2};
        clear_screen(rt, 2);
        EXPECT_EQ(v.pixel(100, 100), 0);
        EXPECT_EQ(v.pixel(5, 470), 15);
        EXPECT_EQ(rt.screen.last_point, (Point{1, 2}));
    });
}

TEST(KeyLine, LabelsFillTheLastRowAndComeBackAfterAClear) {
    Rig rig;
    rig.run([](Runtime& rt) {
        Video& v = rt.machine.video;
        set_screen_mode(rt, 0);
        set_colors(rt, 14, 1, 0);
        locate_cursor(rt, 7, 33);
        toggle_key_line(rt);
        std::string expected;
        // Ten labels padded to eight characters fill the 80 columns exactly; key 9 begins at
        // offset 64 and key 10 at 72.
        for (int key = 1; key <= 10; ++key) {
            std::string label = std::to_string(key);
            label.resize(8, ' ');
            expected += label;
        }
        EXPECT_EQ(text_row(v, 25), expected);
        EXPECT_EQ(text_row(v, 25).substr(72, 2), "10");
        EXPECT_EQ(text_row(v, 25)[64], '9');
        EXPECT_EQ(attribute_at(v, 25, 1), 0x1E);
        // Drawing the labels leaves the cursor where it was: row 7, column 33 reads as 6 and 32 on
        // the display.
        EXPECT_EQ(v.read_cursor().row, 6);
        EXPECT_EQ(v.read_cursor().column, 32);
        expect_refused(rt, [&] { locate_cursor(rt, 25, 1); });

        write_cells(rt, 3, 1, "gone");
        clear_screen(rt);
        EXPECT_EQ(text_row(v, 3), std::string(80, ' '));
        // The key line is still on, so a full clear draws it again at once.
        EXPECT_EQ(text_row(v, 25), expected);

        toggle_key_line(rt);
        EXPECT_EQ(text_row(v, 25), std::string(80, ' '));
        // Row 1, where the clear put the cursor; turning the key line off blanks row 25 without
        // moving it.
        EXPECT_EQ(v.read_cursor().row, 0);
    });
}

TEST(Adopt, TakesTheDisplayAsFoundAndHandsItBack) {
    MachineStart start;
    // Counted from 0, so the program must find itself at row 11, column 5.
    start.video.cursor_row = 10;
    start.video.cursor_column = 4;
    start.video.cursor_shape = {6, 7};
    Rig rig(start);
    rig.machine.video.text_buffer()[0] = 'P';  // the shell's prompt, say
    rig.run([](Runtime& rt) {
        EXPECT_EQ(rt.screen.cursor_row, 11);
        EXPECT_EQ(rt.screen.cursor_column, 5);
        EXPECT_FALSE(rt.screen.prepared);
        // Starting the program alone changes nothing on the display; the letter is still there and
        // the screen is not yet prepared.
        EXPECT_EQ(rt.machine.video.text_buffer()[0], 'P');
        // Going to graphics and back gives the run something to undo before the cursor shape is
        // compared at the end.
        set_screen_mode(rt, 12);
        set_screen_mode(rt, 0);
        write_cells(rt, 2, 1, "last words");
        locate_cursor(rt, 3, 1);
    });
    const Video& v = rig.machine.video;
    EXPECT_EQ(v.video_mode(), 0x03);
    EXPECT_EQ(text_row(v, 2).substr(0, 10), "last words");
    EXPECT_EQ(v.read_cursor().row, 2);
    // The shape found at the start is given back, although the cursor is hidden while the program
    // places it.
    EXPECT_EQ(v.read_cursor().shape, (CursorShape{6, 7}));
}

TEST(Adopt, CursorOnTheLastRowScrollsOnceAtFirstUse) {
    MachineStart start;
    // Row 25 counted from 1, which lies below the window, so the program's row is held at 24.
    start.video.cursor_row = 24;
    Rig rig(start);
    // Two bytes per cell make this the first character of row 24; after the scroll it must be on
    // row 23, at 22 * 80 * 2.
    rig.machine.video.text_buffer()[(23 * 80) * 2] = 'A';
    rig.run([](Runtime& rt) {
        EXPECT_EQ(rt.screen.cursor_row, 24);
        // Writing an empty text is enough to count as the first use, and it changes no cell
        // itself.
        write_cells(rt, 1, 1, "");
        EXPECT_EQ(rt.machine.video.text_buffer()[(22 * 80) * 2], 'A');
    });
}

TEST(Adopt, AModeOfNoUseIsSwitchedAtFirstUse) {
    MachineStart start;
    // A mode the program does not work in: its state starts as mode 0 with the cursor at the top,
    // but the display is left alone until something is done to it.
    start.video.video_mode = 0x07;
    Rig rig(start);
    rig.run([](Runtime& rt) {
        EXPECT_EQ(rt.screen.mode, 0);
        EXPECT_EQ(rt.screen.cursor_row, 1);
        EXPECT_EQ(rt.machine.video.video_mode(), 0x07);
        locate_cursor(rt, 2, 2);
        EXPECT_EQ(rt.machine.video.video_mode(), 0x03);
    });
}

}  // namespace
}  // namespace jibester
