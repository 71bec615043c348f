/*
 * Runs short scripts on a simulated machine and checks how a program starts, fails and ends: the
 * bytes on standard output, the text left on the screen, the exit status and the number of waits
 * for a key. A test first sets up the Rig's host and machine, then passes a lambda to run, which
 * starts the runtime, calls the script and returns the status once the program is over. Checks
 * inside the lambda see the running program, those after it what the ending left behind.
 */
#include <gtest/gtest.h>

#include "screen/display.hpp"
#include "test_host.hpp"

namespace jibester {
namespace {

using testing::Rig;
using testing::text_row;

constexpr KeyWord kEnterKey = key_word(0x1C, 0x0D);

TEST(Keyboard, PlainFunctionsHideTheGreyKeysMarkButNotAlpha) {
    Keyboard keyboard;
    keyboard.push(key_word(0x4B, 0xE0));  // grey Left
    keyboard.push(key_word(0x00, 0xE0));  // alpha, typed with Alt on the keypad
    // take(false) turns a character of E0h into 0 when a scan code stands beside it. With scan
    // code 0 the E0h is a character in its own right and has to come through unchanged.
    EXPECT_EQ(keyboard.take(false), key_word(0x4B, 0x00));
    EXPECT_EQ(keyboard.take(false), key_word(0x00, 0xE0));
    keyboard.push(key_word(0x4B, 0xE0));
    EXPECT_EQ(keyboard.take(true), key_word(0x4B, 0xE0));
}

TEST(Messages, KnownAndUnknownNumbers) {
    EXPECT_EQ(message_text(0x1005), "Illegal function call");
    EXPECT_EQ(message_text(0x103E), "Input past end of file");
    EXPECT_EQ(message_text(0x8000), "Redo from start");
    EXPECT_EQ(message_text(0x9A02), "R6002\r\n- floating point not loaded\r\n");
    for (std::uint16_t unknown :
         std::array<std::uint16_t, 5>{0x0000, 0x1004, 0x1100, 0x9999, 0xFFFF}) {
        EXPECT_EQ(message_text(unknown), "Unprintable error") << unknown;
    }
}

TEST(Report, RedirectedOutputGetsTheExactBytesAndNoKeyPause) {
    Rig rig;
    rig.host.stdout_console = false;
    const int status = rig.run([](Runtime& rt) {
        at_step(rt, 1, 0x2A);
        // Mode 3 is refused, which raises the error. The place set by at_step comes out in the
        // report as four-digit hexadecimal, so 1 and 2Ah read 0001:002A.
        set_screen_mode(rt, 3);
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(rig.host.stdout_bytes,
              "\r\nIllegal function call in module JIBSTER7 at address 0001:002A\r\n");
    EXPECT_EQ(rig.host.waits, 0);
    EXPECT_EQ(rig.rt.frame.error_code, error::kIllegalFunctionCall);
}

TEST(Report, UnknownCodeAndLineTableForms) {
    Rig rig;
    rig.host.stdout_console = false;
    rig.rt.frame.line_table.emplace();
    rig.rt.frame.line_table->emplace(ScriptPlace{2, 3}, 140);
    rig.run([](Runtime& rt) {
        at_step(rt, 2, 3);
        raise_error(rt, 200);
    });
    EXPECT_EQ(rig.host.stdout_bytes,
              "\r\nUnprintable error in line 140 of module JIBSTER7 at address 0002:0003\r\n");

    Rig other;
    other.host.stdout_console = false;
    // This table exists but has no entry for 0000:0000, so the report says No line number. With no
    // table at all, as in the test before, the line part is left out.
    other.rt.frame.line_table.emplace();
    other.run([](Runtime& rt) { raise_error(rt, error::kOutOfStackSpace); });
    EXPECT_EQ(other.host.stdout_bytes,
              "\r\nOut of stack space in No line number in module JIBSTER7 "
              "at address 0000:0000\r\n");
}

TEST(Report, OnTheConsoleItIsFollowedByTheKeyPauseAndALineBreak) {
    Rig rig;
    rig.host.keys = {key_word(0x39, ' ')};
    const int status = rig.run([](Runtime& rt) {
        set_screen_mode(rt, 0);
        rt.machine.keyboard.push(key_word(0x1E, 'a'));  // typed ahead: flushed by the pause
        at_step(rt, 2, 7);
        set_colors(rt, 99, 0, 0);
    });
    EXPECT_EQ(status, 0);
    // One wait means the typed-ahead key was thrown away: had it stayed in the buffer, it would
    // have ended the pause without a wait.
    EXPECT_EQ(rig.host.waits, 1);
    EXPECT_TRUE(rig.rt.frame.key_pause_took_key);
    const Video& v = rig.machine.video;
    EXPECT_EQ(text_row(v, 2).substr(0, 61),
              "Illegal function call in module JIBSTER7 at address 0002:0007");
    EXPECT_EQ(text_row(v, 3), std::string(80, ' '));
    EXPECT_EQ(text_row(v, 4).substr(0, 31), "Hit any key to return to system");
    // read_cursor counts rows from 0 and the runtime's screen state from 1, so 4 and 5 are the
    // same row, the one below the prompt.
    EXPECT_EQ(v.read_cursor().row, 4);
    EXPECT_EQ(v.read_cursor().column, 0);
    EXPECT_EQ(rig.rt.screen.cursor_row, 5);
}

TEST(Report, ErrorDuringGraphicsPausesOnThatScreenThenRestoresTextMode) {
    Rig rig;
    std::uint8_t mode_during_pause = 0;
    rig.host.keys = {kEnterKey};
    rig.run([&](Runtime& rt) {
        set_screen_mode(rt, 12);
        // Set after the mode change, so that an erase made by that change is not recorded.
        rt.machine.video.on_erase = [&](const Video& video) {
            mode_during_pause = video.video_mode();
        };
        raise_error(rt, error::kIllegalFunctionCall);
    });
    EXPECT_EQ(mode_during_pause, 0x12);  // the report was on the graphics screen when it went
    EXPECT_EQ(rig.machine.video.video_mode(), 0x03);
    EXPECT_EQ(rig.host.waits, 1);
}

TEST(Break, WritesBreakAfterTheTextThenPauses) {
    Rig rig;
    rig.host.keys = {kEnterKey};
    const int status = rig.run([](Runtime& rt) {
        set_screen_mode(rt, 0);
        write_cells(rt, 1, 1, "Bo");
        // Both cursors are put behind "Bo": the runtime's counts from 1 and the video's from 0, so
        // (1, 3) and (0, 2) are one cell.
        locate_cursor(rt, 1, 3);
        rt.machine.video.set_cursor_position(0, 2);
        rt.machine.keyboard.push(key_word(0x2E, 0x03));
        break_program(rt);
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(rig.rt.frame.error_code, error::kBreak);
    const Video& v = rig.machine.video;
    EXPECT_EQ(text_row(v, 1).substr(0, 9), "Bo*Break*");
    EXPECT_EQ(text_row(v, 2).substr(0, 31), "Hit any key to return to system");
    EXPECT_EQ(rig.host.waits, 1);
}

TEST(End, NormalEndKeepsTheScreenAndWritesNothing) {
    Rig rig;
    const int status = rig.run([](Runtime& rt) {
        set_screen_mode(rt, 12);
        set_screen_mode(rt, 0);
        write_cells(rt, 4, 1, "the last line");
        locate_cursor(rt, 5, 1);
        end_program(rt);
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(rig.machine.dos.exit_status(), 0);
    EXPECT_EQ(text_row(rig.machine.video, 4).substr(0, 13), "the last line");
    EXPECT_EQ(rig.host.waits, 0);
    EXPECT_EQ(rig.machine.video.read_cursor().row, 4);
}

TEST(End, ClosingTheFrontEndEndsWithoutAPause) {
    Rig rig;  // no keys: the first wait closes the program
    const int status = rig.run([](Runtime& rt) {
        set_screen_mode(rt, 12);
        // With no key to give, the wait does not return: control leaves the script from inside
        // read_key, and the next line runs only if that fails.
        rt.machine.read_key(true);
        ADD_FAILURE() << "the program ran on";
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(rig.rt.frame.error_code, 0);
    EXPECT_EQ(rig.machine.video.video_mode(), 0x03);
}

TEST(End, GivesBackWhatTheStartTook) {
    Rig rig;
    bool old_divide_handler_ran = false;
    // Set before run, so that the start finds this handler and break checking in place and the end
    // has something to give back. Raising the fault after the run shows which handler the vector
    // then holds.
    rig.machine.dos.set_vector(0, [&] { old_divide_handler_ran = true; });
    rig.machine.dos.set_break_checking(true);
    rig.run([](Runtime& rt) {
        EXPECT_FALSE(rt.machine.dos.break_checking());
        EXPECT_TRUE(rt.frame.enhanced_keyboard);
    });
    EXPECT_TRUE(rig.machine.dos.break_checking());
    rig.machine.raise_fault(0);
    EXPECT_TRUE(old_divide_handler_ran);
}

TEST(Traps, FaultsInTheScriptBecomeNumberedErrors) {
    for (auto [vector, text] : {std::pair{0, "Division by zero"}, std::pair{4, "Overflow"}}) {
        Rig rig;
        rig.host.stdout_console = false;
        // The init capture copies the structured binding, which C++17 does not let a lambda
        // capture by name.
        rig.run([v = vector](Runtime& rt) {
            at_step(rt, 1, 1);
            rt.machine.raise_fault(static_cast<std::uint8_t>(v));
        });
        EXPECT_EQ(rig.host.stdout_bytes,
                  std::string("\r\n") + text + " in module JIBSTER7 at address 0001:0001\r\n");
    }
}

TEST(Startup, FailuresWriteTheirTextOnlyAndRestoreNothing) {
    struct Case {
        MachineStart start;
        std::string output;
        int status;
    };
    MachineStart old_dos;
    old_dos.dos.major = 2;
    old_dos.dos.minor = 0;
    MachineStart ancient_dos;
    ancient_dos.dos.major = 1;
    MachineStart no_string_space;
    no_string_space.dos.memory_paragraphs = 0x100 + 0x400 + 0x280;  // code, data and stack only
    MachineStart no_stack;
    // 180h paragraphs, or 6144 bytes, less than the case above, so the stack itself no longer
    // fits.
    no_stack.dos.memory_paragraphs = 0x100 + 0x400 + 0x100;
    MachineStart no_fpu;
    no_fpu.floating_point = false;
    // The two run-time errors end with 255, the other failures with 0. DOS 1 gets no text at all.
    const Case cases[] = {
        {old_dos, "\r\nRequires DOS 2.10 or later\r\n", 0},
        {ancient_dos, "", 0},
        {no_string_space, "\r\nOut of memory\r\n", 0},
        {no_stack, "\r\nrun-time error R6000\r\n- stack overflow\r\n", 255},
        {no_fpu, "\r\nrun-time error R6002\r\n- floating point not loaded\r\n", 255},
    };
    for (const Case& c : cases) {
        MachineStart start = c.start;
        start.video.video_mode = 0x12;  // so that any restoring would show
        start.video.rows = 30;
        Rig rig(start);
        rig.host.stdout_console = false;
        bool script_ran = false;
        EXPECT_EQ(rig.run([&](Runtime&) { script_ran = true; }), c.status);
        EXPECT_FALSE(script_ran);
        EXPECT_EQ(rig.host.stdout_bytes, c.output);
        EXPECT_EQ(rig.machine.video.video_mode(), 0x12);
        EXPECT_EQ(rig.host.waits, 0);
    }
}

TEST(Startup, VersionTwoTenIsEnoughAndTheConsoleIsSurveyed) {
    MachineStart start;
    start.dos.major = 2;
    start.dos.minor = 10;
    Rig rig(start);
    rig.host.stdin_console = false;
    bool script_ran = false;
    rig.run([&](Runtime& rt) {
        script_ran = true;
        EXPECT_TRUE(rt.frame.stdin_redirected);
        EXPECT_FALSE(rt.frame.stdout_redirected);
        EXPECT_GT(rt.frame.string_space_bytes, 0u);
    });
    EXPECT_TRUE(script_ran);
}

TEST(KeyPause, SkippedWhenEitherStreamIsRedirected) {
    // Each pass redirects exactly one stream: the first input, the second output. The key is there
    // so that a pause, if one came, would take it and be noticed.
    for (bool stdin_redirected : {true, false}) {
        Rig rig;
        rig.host.stdin_console = !stdin_redirected;
        rig.host.stdout_console = stdin_redirected;
        rig.host.keys = {kEnterKey};
        rig.run([](Runtime& rt) { raise_error(rt, error::kIllegalFunctionCall); });
        EXPECT_EQ(rig.host.waits, 0);
        EXPECT_FALSE(rig.rt.frame.key_pause_took_key);
    }
}

}  // namespace
}  // namespace jibester
