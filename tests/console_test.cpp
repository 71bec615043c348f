/*
 * Checks the text that a running program puts out: how single-precision numbers are spelled, how
 * each byte moves the cursor or scrolls, when a printed item starts a new row, and which bytes
 * leave when standard output is redirected. A test builds a Rig, hands a lambda to run_whole or
 * on_text_screen as the program, and compares video rows and cursor fields while the lambda still
 * runs. Rows and columns count from 1, and column 81 stands for a full row whose line end is still
 * pending. The redirected tests switch the host before the run and compare the collected bytes
 * after it.
 */
#include "screen/console.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <limits>

#include "format_reference.hpp"
#include "machine/bit_cast.hpp"
#include "screen/display.hpp"
#include "test_host.hpp"

namespace jibester {
namespace {

using testing::Rig;
using testing::text_row;

// The row's text with the trailing blanks removed.
std::string shown(const Runtime& rt, int row) {
    std::string text = text_row(rt.machine.video, row);
    // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole string is
    // erased and the result is empty.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

struct Cursor {
    int row, column;
    bool operator==(const Cursor&) const = default;
};

// Reads the program's own position, which can be column 81; the display's cursor is a separate
// thing and counts from 0.
Cursor cursor(const Runtime& rt) {
    return {rt.screen.cursor_row, rt.screen.cursor_column};
}

// Runs `body` as the program and checks that it was not cut short.
void run_whole(Rig& rig, const std::function<void(Runtime&)>& body) {
    // Set only when body returns normally. A body left by an exception, as a program error is
    // raised, skips the assignment, and the expectations after that point would otherwise be
    // missed without a failure.
    bool finished = false;
    rig.run([&](Runtime& rt) {
        body(rt);
        finished = true;
    });
    EXPECT_TRUE(finished) << "the program stopped early, error " << rig.rt.frame.error_code;
}

// Runs `body` on a cleared 80x25 text screen.
void on_text_screen(Rig& rig, const std::function<void(Runtime&)>& body) {
    run_whole(rig, [&](Runtime& rt) {
        // Starts the body from blank rows with the cursor at row 1, column 1, which the expected
        // positions in the tests count from.
        clear_screen(rt);
        body(rt);
    });
}

// Sends the bytes one by one, so the fit test that print_text makes for a whole item plays no part
// here.
void write_all(Runtime& rt, std::string_view text) {
    for (char ch : text) write_char(rt, static_cast<std::uint8_t>(ch));
}

// Sets the fields directly because locate_cursor refuses column 81, which several tests need as a
// starting point. The display's own cursor is not moved by this.
void put_cursor(Runtime& rt, int row, int column) {
    rt.screen.cursor_row = static_cast<std::uint8_t>(row);
    rt.screen.cursor_column = static_cast<std::uint8_t>(column);
}

// --- the number format ---

TEST(NumberFormat, EveryRowOfTheTable) {
    // The first character is the minus sign or a blank, and the last is the blank that
    // print_number adds. Seven places decide the form: 1E-7 fits as .0000001, but 1.2E-7 would
    // need eight decimals and gets an exponent; 9999999 stays plain, while 10000000 has eight
    // digits and becomes 1E+07.
    struct Case {
        float value;
        const char* written;
    } cases[] = {
        {25, " 25 "},
        {0, " 0 "},
        {-3, "-3 "},
        {0.5f, " .5 "},
        {-0.5f, "-.5 "},
        {0.05f, " .05 "},
        {5.5f, " 5.5 "},
        {110.5f, " 110.5 "},
        {123.4567f, " 123.4567 "},
        {1.0f / 3.0f, " .3333333 "},
        {2.0f / 3.0f, " .6666667 "},
        {0.1f, " .1 "},
        {0.001f, " .001 "},
        {1E-7f, " .0000001 "},
        {1.2E-7f, " 1.2E-07 "},
        {0.00012345f, " 1.2345E-04 "},
        {0.01234567f, " 1.234567E-02 "},
        {1E-8f, " 1E-08 "},
        {1E-20f, " 1E-20 "},
        {1000000, " 1000000 "},
        {1234567, " 1234567 "},
        {9999999, " 9999999 "},
        {10000000, " 1E+07 "},
        {12345678, " 1.234568E+07 "},
        {123456789.0f, " 1.234568E+08 "},
        {1E+38f, " 1E+38 "},
        {FLT_MAX, " 3.402823E+38 "},
    };
    for (const Case& c : cases) {
        // A fresh machine for each value keeps the expected text on row 1.
        Rig rig;
        on_text_screen(rig, [&](Runtime& rt) { print_number(rt, c.value); });
        EXPECT_EQ(text_row(rig.machine.video, 1).substr(0, std::strlen(c.written)), c.written)
            << c.written;
        // format_single returns the text without the closing blank, so it is added before
        // comparing with the same table entry.
        EXPECT_EQ(format_single(c.value) + " ", c.written);
    }
}

TEST(NumberFormat, SignsZerosAndTheEdgesOfTheRange) {
    // The sign bit of negative zero is dropped: the text starts with the blank of a positive
    // number.
    EXPECT_EQ(format_single(-0.0f), " 0");
    EXPECT_EQ(format_single(-FLT_MAX), "-3.402823E+38");
    EXPECT_EQ(format_single(std::numeric_limits<float>::denorm_min()), " 1.401298E-45");
    EXPECT_EQ(format_single(FLT_MIN), " 1.175494E-38");
    EXPECT_EQ(format_single(-1E-7f), "-.0000001");
    // Stored just below their power of ten, these round through all seven nines.
    EXPECT_EQ(format_single(0.01f), " .01");  // 9.999999776E-03
    EXPECT_EQ(format_single(1E-6f), " .000001");
    EXPECT_EQ(format_single(1E+11f), " 1E+11");  // 99999997952
    // The longest texts: 13 characters.
    EXPECT_EQ(format_single(-1.234567E-12f), "-1.234567E-12");
}

TEST(NumberFormat, NonFiniteValues) {
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(format_single(inf), " 1.#INF");
    EXPECT_EQ(format_single(-inf), "-1.#INF");
    // Only the quiet NaN with no other mantissa bit, 0x400000, is written as IND. The mantissas
    // 0x200001 and 0x400001 below give NAN, and in each case the sign bit picks the minus or the
    // blank.
    EXPECT_EQ(format_single(bit_cast<float>(0xFFC00000u)), "-1.#IND");
    EXPECT_EQ(format_single(bit_cast<float>(0x7FC00000u)), " 1.#IND");
    EXPECT_EQ(format_single(bit_cast<float>(0x7FA00001u)), " 1.#NAN");
    EXPECT_EQ(format_single(bit_cast<float>(0xFFC00001u)), "-1.#NAN");
}

// A deterministic sample: random bit patterns, and the neighbours of the
// values where the rounding or the form changes.
TEST(NumberFormat, AgreesWithTheLibraryReferenceOnASample) {
    std::vector<float> values;
    // The fixed seed gives the same sample in each run, so a mismatch can be reproduced.
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    while (values.size() < 150000) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        // The high half is taken because the low bits of a generator modulo a power of two repeat
        // after short periods.
        const auto bits = static_cast<std::uint32_t>(state >> 32);
        // An exponent field of all ones means infinity or NaN; those have their own test, so the
        // loop draws again until 150000 finite values are collected.
        if ((bits & 0x7F800000) != 0x7F800000) values.push_back(bit_cast<float>(bits));
    }
    for (int e = -45; e <= 38; ++e) {
        for (float base : {1.0f, 5.0f, 9.9999995f, 9.999999f, 1.2345675f, 4.9999995f}) {
            float x = base * std::pow(10.0f, static_cast<float>(e));
            // The largest exponents can overflow: 5 times 10^38 is above FLT_MAX and becomes
            // infinity, from which stepping would be pointless.
            if (!std::isfinite(x) || x == 0) continue;
            for (int step = 0; step < 300; ++step) {
                values.push_back(x);
                values.push_back(-x);
                // Moves one representable value towards zero, so 300 steps cross the rounding edge
                // just below each base. A start among the smallest subnormals reaches zero and
                // stays there, which compares both signed zeros as well.
                x = std::nextafter(x, 0.0f);
            }
        }
    }
    int mismatches = 0;
    for (float x : values) {
        // The counter goes up only when the texts differ, and just the first ten differences are
        // printed; the total is checked after the loop.
        if (format_single(x) != testing::reference_format(x) && ++mismatches <= 10) {
            ADD_FAILURE() << std::hexfloat << x << ": " << format_single(x) << " vs "
                          << testing::reference_format(x);
        }
    }
    EXPECT_EQ(mismatches, 0) << "of " << values.size();
}

// --- write_char and the control bytes ---

TEST(Console, GlyphsFillTheRowAndThePendingPositionWaitsForTheNextGlyph) {
    Rig rig;
    on_text_screen(rig, [](Runtime& rt) {
        write_all(rt, std::string(79, 'a'));
        write_char(rt, 0x08);  // a glyph, not a step back
        // 79 letters and the glyph 0x08 fill 80 cells, yet the row has not changed. Moving on at
        // once would scroll too early when the full row is the bottom one.
        EXPECT_EQ(cursor(rt), (Cursor{1, 81}));
        const Video::CursorReport display = rt.machine.video.read_cursor();
        EXPECT_EQ(display.column, 79);  // the display's cursor stays on the last column
        write_char(rt, 'z');
        EXPECT_EQ(cursor(rt), (Cursor{2, 2}));
        EXPECT_EQ(text_row(rt.machine.video, 1), std::string(79, 'a') + '\x08');
        EXPECT_EQ(shown(rt, 2), "z");
    });
}

TEST(Console, BellRingsWithoutMovingEvenWhenPending) {
    Rig rig;
    on_text_screen(rig, [&](Runtime& rt) {
        write_all(rt, std::string(80, 'a'));
        write_char(rt, 0x07);
        // The bell must not settle the pending line end, or the cursor would already be on row 2.
        EXPECT_EQ(cursor(rt), (Cursor{1, 81}));
        EXPECT_EQ(rig.host.bells, 1);
        EXPECT_EQ(shown(rt, 2), "");
    });
}

TEST(Console, TabRunsToTheNextStopOfEight) {
    Rig rig;
    on_text_screen(rig, [](Runtime& rt) {
        write_char(rt, 'x');
        // Goes back onto the x so that the tab has something to overwrite. Stops lie at columns 9,
        // 17 and so on up to 81: from 75, (74 / 8 + 1) * 8 + 1 = 81.
        put_cursor(rt, 1, 1);
        write_char(rt, 0x09);
        EXPECT_EQ(cursor(rt), (Cursor{1, 9}));
        EXPECT_EQ(shown(rt, 1), "");  // the x was blanked
        write_char(rt, 0x09);
        EXPECT_EQ(cursor(rt), (Cursor{1, 17}));

        put_cursor(rt, 2, 75);
        write_char(rt, 0x09);  // six blanks, then pending
        EXPECT_EQ(cursor(rt), (Cursor{2, 81}));
        put_cursor(rt, 3, 8);
        write_char(rt, 0x09);  // column 8 still needs one blank
        EXPECT_EQ(cursor(rt), (Cursor{3, 9}));
        put_cursor(rt, 4, 81);
        write_char(rt, 0x09);  // from pending: the line ends first
        EXPECT_EQ(cursor(rt), (Cursor{5, 9}));
    });
}

TEST(Console, CursorMovesStayInsideTheWindowAndNeverScroll) {
    // The window is rows 1 to 24. 0x1C and 0x1D step right and left and wrap between rows, 0x1E
    // and 0x1F go up and down, and 0x0B goes home. A move that would leave the window is dropped;
    // from row 25 only the upward move re-enters it. From column 81 a left step lands on 80, a
    // right step on the next row.
    struct Case {
        int row, column;
        std::uint8_t byte;
        Cursor after;
    } cases[] = {
        {5, 10, 0x1C, {5, 11}}, {5, 80, 0x1C, {6, 1}},    {24, 80, 0x1C, {24, 80}},
        {5, 81, 0x1C, {6, 1}},  {25, 80, 0x1C, {25, 80}}, {5, 10, 0x1D, {5, 9}},
        {5, 1, 0x1D, {4, 80}},  {1, 1, 0x1D, {1, 1}},     {5, 81, 0x1D, {5, 80}},
        {5, 10, 0x1E, {4, 10}}, {1, 10, 0x1E, {1, 10}},   {25, 10, 0x1E, {24, 10}},
        {5, 10, 0x1F, {6, 10}}, {24, 10, 0x1F, {24, 10}}, {25, 10, 0x1F, {25, 10}},
        {9, 40, 0x0B, {1, 1}},
    };
    for (const Case& c : cases) {
        Rig rig;
        on_text_screen(rig, [&](Runtime& rt) {
            // A marker on the first row: a scroll would carry it away and fail the check below.
            write_cells(rt, 1, 1, "top");
            put_cursor(rt, c.row, c.column);
            write_char(rt, c.byte);
            // The braces turn the byte into an int, so the message shows a number instead of a
            // control character.
            EXPECT_EQ(cursor(rt), c.after) << c.row << "," << c.column << " " << int{c.byte};
            EXPECT_EQ(shown(rt, 1), "top");
        });
    }
}

TEST(Console, FormFeedClearsTheWindowAndRedrawsTheKeyLine) {
    Rig rig;
    on_text_screen(rig, [](Runtime& rt) {
        toggle_key_line(rt);
        write_cells(rt, 1, 1, "gone");
        write_cells(rt, 24, 1, "gone too");
        put_cursor(rt, 12, 30);
        write_char(rt, 0x0C);
        EXPECT_EQ(cursor(rt), (Cursor{1, 1}));
        EXPECT_EQ(shown(rt, 1), "");
        EXPECT_EQ(shown(rt, 24), "");
        // Each label is eight columns wide, so the 2 stands at offset 8.
        EXPECT_EQ(text_row(rt.machine.video, 25).substr(0, 10), "1       2 ");
    });
}

TEST(Console, EndOfLineScrollsTheWindowButNotTheLastRow) {
    Rig rig;
    on_text_screen(rig, [](Runtime& rt) {
        write_cells(rt, 1, 1, "first");
        write_cells(rt, 2, 1, "second");
        write_cells(rt, 25, 1, "last row");
        put_cursor(rt, 24, 5);
        write_char(rt, 0x0D);
        EXPECT_EQ(cursor(rt), (Cursor{24, 1}));
        EXPECT_EQ(shown(rt, 1), "second");
        EXPECT_EQ(shown(rt, 25), "last row");

        // From the last row the output goes on at the window's bottom, after a scroll.
        put_cursor(rt, 25, 9);
        write_char(rt, 0x0A);
        EXPECT_EQ(cursor(rt), (Cursor{24, 1}));
        // The second scroll pushes "second" out, and the blank row beneath it moves up. Row 25
        // takes part in neither scroll.
        EXPECT_EQ(shown(rt, 1), "");
        EXPECT_EQ(shown(rt, 25), "last row");
    });
}

// --- the item rule and the print operations ---

TEST(Print, AnItemGoesToTheNextRowOnlyWhenItDoesNotFit) {
    // " 25 " takes four columns. From 77 it fills columns 77 to 80 exactly; from 78 only three are
    // free, so the line ends first and the number starts row 4.
    struct Case {
        int column;
        Cursor number_at;
    } cases[] = {{77, {3, 77}}, {78, {4, 1}}, {1, {3, 1}}};
    for (const Case& c : cases) {
        Rig rig;
        on_text_screen(rig, [&](Runtime& rt) {
            put_cursor(rt, 3, c.column);
            print_number(rt, 25);
            const std::string row = text_row(rt.machine.video, c.number_at.row);
            EXPECT_EQ(row.substr(c.number_at.column - 1, 4), " 25 ") << c.column;
            // One row down in each case: when the number ends in column 80, the pending position
            // and the closing line end count as a single advance.
            EXPECT_EQ(cursor(rt), (Cursor{c.number_at.row + 1, 1}));
        });
    }
}

TEST(Print, TextThenNumberAndTextThenLongLine) {
    Rig rig;
    on_text_screen(rig, [](Runtime& rt) {
        print_text(rt, "so you're");
        print_number(rt, 25);
        EXPECT_EQ(shown(rt, 1), "so you're 25");
        EXPECT_EQ(cursor(rt), (Cursor{2, 1}));

        const std::string insult(75, 'y');
        print_text(rt, "That's it? ");
        print_line(rt, insult);  // 75 > 69 free columns
        EXPECT_EQ(shown(rt, 2), "That's it?");
        EXPECT_EQ(shown(rt, 3), insult);
        EXPECT_EQ(cursor(rt), (Cursor{4, 1}));

        print_line(rt, "");
        EXPECT_EQ(cursor(rt), (Cursor{5, 1}));
        print_text(rt, "");  // an empty item fits even in the pending position
        EXPECT_EQ(cursor(rt), (Cursor{5, 1}));
    });
}

TEST(Print, FullRowAtTheWindowBottomScrollsOnce) {
    Rig rig;
    on_text_screen(rig, [](Runtime& rt) {
        for (int row = 1; row <= 24; ++row) write_cells(rt, row, 1, "row " + std::to_string(row));
        put_cursor(rt, 24, 1);
        const std::string full(80, 'f');
        print_line(rt, full);
        // The full row leaves the cursor pending on row 24 and the line end then scrolls once. A
        // second scroll would put "row 3" here and the full row on 22.
        EXPECT_EQ(shown(rt, 1), "row 2");
        EXPECT_EQ(shown(rt, 22), "row 23");
        EXPECT_EQ(shown(rt, 23), full);
        EXPECT_EQ(shown(rt, 24), "");
        EXPECT_EQ(cursor(rt), (Cursor{24, 1}));
    });
}

TEST(Print, ShortLinesLeaveTheRestOfTheRow) {
    for (int length : {78, 79}) {
        Rig rig;
        on_text_screen(rig, [&](Runtime& rt) {
            write_cells(rt, 1, 1, std::string(80, 'x'));
            print_line(rt, std::string(length, 'a'));
            // Ending a line does not blank what is to the right of it, so two or one of the old x
            // characters remain.
            EXPECT_EQ(text_row(rt.machine.video, 1),
                      std::string(length, 'a') + std::string(80 - length, 'x'));
            EXPECT_EQ(cursor(rt), (Cursor{2, 1}));
        });
    }
}

TEST(Print, LongItemsContinueOnTheNextRows) {
    Rig rig;
    on_text_screen(rig, [](Runtime& rt) {
        std::string text;
        // Since 80 is not a multiple of 26, the three rows begin with A, C and E, and a repeated
        // or skipped row would show.
        for (int i = 0; i < 200; ++i) text += static_cast<char>('A' + i % 26);
        print_line(rt, text);
        EXPECT_EQ(shown(rt, 1), text.substr(0, 80));
        EXPECT_EQ(shown(rt, 2), text.substr(80, 80));
        EXPECT_EQ(shown(rt, 3), text.substr(160));
        EXPECT_EQ(cursor(rt), (Cursor{4, 1}));

        // 256 characters never fit, but from column 1 no line is ended first.
        print_text(rt, std::string(256, 'n'));
        EXPECT_EQ(shown(rt, 4), std::string(80, 'n'));
        // From column 5 the same length does end the line first, so row 10 stays empty and the
        // text begins on row 11.
        put_cursor(rt, 10, 5);
        print_text(rt, std::string(256, 'm'));
        EXPECT_EQ(shown(rt, 10), "");
        EXPECT_EQ(shown(rt, 11), std::string(80, 'm'));
    });
}

TEST(Print, AWholeItemIsPaintedAtOnceWithTheSameResult) {
    const std::string text = "Morvane goes beyond....";
    Rig by_item, by_byte;
    std::uint64_t changes = 0;
    on_text_screen(by_item, [&](Runtime& rt) {
        put_cursor(rt, 7, 50);
        // Read after the cursor is placed, so the difference covers print_text alone.
        const std::uint64_t before = rt.machine.video.generation();
        print_text(rt, text);
        changes = rt.machine.video.generation() - before;
    });
    on_text_screen(by_byte, [&](Runtime& rt) {
        put_cursor(rt, 7, 50);
        write_all(rt, text);
    });
    // The text has 23 characters; fewer changes than that show that it was not painted glyph by
    // glyph, while the comparisons below hold the outcome equal to the bytewise one.
    EXPECT_LT(changes, text.size());
    EXPECT_EQ(by_item.rt.screen, by_byte.rt.screen);
    for (int row = 1; row <= 25; ++row) {
        EXPECT_EQ(text_row(by_item.machine.video, row), text_row(by_byte.machine.video, row));
    }
}

TEST(Print, ModeTwelveWrapsInItsLargerWindow) {
    Rig rig;
    run_whole(rig, [](Runtime& rt) {
        set_screen_mode(rt, 12);
        put_cursor(rt, 29, 1);
        print_line(rt, "bottom");
        EXPECT_EQ(cursor(rt), (Cursor{29, 1}));
        // "b" moved up to row 28 with the scroll: its cell has lit pixels.
        bool lit = false;
        // Mode 12 has cells of 8 by 16 pixels, so row 28 covers y from 432 to 447 and its first
        // column x from 0 to 7.
        for (int y = 27 * 16; y < 28 * 16; ++y) {
            for (int x = 0; x < 8; ++x) lit = lit || rt.machine.video.pixel(x, y) != 0;
        }
        EXPECT_TRUE(lit);
    });
}

// --- redirected standard output ---

TEST(RedirectedOutput, LineEndsColumnsAndTabs) {
    Rig rig;
    rig.host.stdout_console = false;
    run_whole(rig, [](Runtime& rt) {
        print_line(rt, "abc");
        write_char(rt, 0x0A);
        print_text(rt, "1234567");
        // This counter does not follow the screen's rule, where a tab in column 8 moves to 9.
        write_char(rt, 0x09);  // from column 8 to 17
        EXPECT_EQ(rt.console.output_column, 17);
        write_char(rt, 0x0D);
        write_char(rt, 0x09);  // from column 1 to 9
        EXPECT_EQ(rt.console.output_column, 9);
        write_char(rt, 0x0B);
        EXPECT_EQ(rt.console.output_column, 1);
        write_all(rt, "xy\x0C");
        EXPECT_EQ(rt.console.output_column, 1);
        write_char(rt, 0x07);
        write_char(rt, 0x1C);
        // Bytes without a movement of their own here, the bell included, count as one column each:
        // 1 becomes 3.
        EXPECT_EQ(rt.console.output_column, 3);
    });
    // Both 0x0D and 0x0A come out as a CR LF pair; the other control bytes pass through unchanged,
    // so the bell is a byte in the stream and the host's bell count stays 0.
    EXPECT_EQ(rig.host.stdout_bytes, "abc\r\n\r\n1234567\t\r\n\t\vxy\f\x07\x1C");
    EXPECT_EQ(rig.host.bells, 0);
    EXPECT_FALSE(rig.rt.screen.prepared);  // the screen was never touched
}

TEST(RedirectedOutput, TheItemRuleCountsEightyColumnsButNothingWraps) {
    Rig rig;
    rig.host.stdout_console = false;
    run_whole(rig, [](Runtime& rt) {
        print_text(rt, std::string(76, 'a'));
        print_number(rt, 25);  // 4 characters in the 4 free columns
        // The 77 letters leave three free columns, one too few for the next number.
        print_text(rt, std::string(77, 'b'));
        print_number(rt, 25);  // does not fit: a line end first
        print_text(rt, std::string(200, 'c'));
        print_text(rt, "d");  // the counter is past 80: a line end first
    });
    EXPECT_EQ(rig.host.stdout_bytes, std::string(76, 'a') + " 25 \r\n" + std::string(77, 'b') +
                                         "\r\n 25 \r\n" + std::string(200, 'c') + "\r\nd");
}

}  // namespace
}  // namespace jibester
