#pragma once
// Gives the terminal back however the process ends: the front end's own
// shutdown, exit(), a signal from outside (TERM, HUP, INT, QUIT, ...) or a
// crash. A signal the program already handles itself stays its own; the
// guard only makes it wake the front end's poll as well. Signal handlers may only make
// async-signal-safe calls, so the guard keeps ready-made what they need: the terminal's saved
// modes, the bytes that leave curses' screen, and the final screen for the scrollback.
//
// It also holds back standard error while curses owns the terminal (text
// written there would tear the screen) and writes it out afterwards; it
// gives the terminal to the shell while a SIGTSTP stops us; and
// it turns SIGWINCH and SIGCONT into flags and a wake-up of the front end's poll.
//
// There is one terminal per process, so the guard's state is the process's.

#include <termios.h>

#include <string>

namespace jibester {

class TerminalGuard {
public:
    struct Setup {
        int terminal_fd = -1;
        termios saved_modes{};
        int wake_fd = -1;  // written to on SIGWINCH and SIGCONT
        bool hold_stderr = false;
    };

    // Installs the handlers (before curses starts, so that it keeps its own
    // off these signals) and holds standard error back.
    static void arm(const Setup& setup);
    // The bytes that leave curses' screen (attributes off, cursor shown,
    // keypad off, back to the main screen), once curses knows them.
    static void set_leave_sequence(const std::string& bytes);
    // What to print after leaving curses' screen; replaces the last one.
    static void set_final_screen(const std::string& text);
    // The front end gives the terminal back itself: handlers off, standard
    // error still held until release_stderr().
    static void disarm();
    // Standard error back in place, with what was written to it meanwhile.
    static void release_stderr();
    // Whether a stop gives the terminal to the shell: false where stops are
    // ignored (nothing would continue the process) or handled by others.
    static bool can_stop();
    // Whether the terminal was resized or the process continued since last asked.
    static bool take_resized();
    static bool take_continued();
};

}  // namespace jibester
