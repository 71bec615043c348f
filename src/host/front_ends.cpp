/*
 * Picks the front end in two stages. An explicit choice is made or refused on its own, with no
 * fallback, while the automatic one tries window, then terminal, and ends with headless, so it
 * does not come back empty. Only an explicit choice passes on why; the automatic path drops a
 * failed window's reason and prints a failed terminal's.
 */
#include "host/front_ends.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "host/headless/headless.hpp"

namespace jibester {

namespace {

// A variable set to an empty string counts as unset.
bool display_available() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

bool terminal_available(const StdioStreams& streams) {
    if (streams.stdin_is_terminal() || streams.stdout_is_terminal()) return true;
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY);
    if (tty < 0) return false;
    ::close(tty);
    return true;
}

}  // namespace

std::unique_ptr<FrontEnd> choose_front_end(StdioStreams& streams, const Options& options,
                                           std::string& why) {
    switch (options.front_end) {
        case FrontEndChoice::window:
            return make_window_front_end(streams, options, why);
        case FrontEndChoice::terminal:
            return make_terminal_front_end(streams, options, why);
        case FrontEndChoice::headless:
            return std::make_unique<HeadlessFrontEnd>(streams);
        case FrontEndChoice::automatic:
            break;
    }
    if (!streams.stdin_is_terminal() && !streams.stdout_is_terminal()) {
        return std::make_unique<HeadlessFrontEnd>(streams);
    }
    std::string ignored;
    if (display_available()) {
        if (auto window = make_window_front_end(streams, options, ignored)) return window;
    }
    std::string why_not_terminal;
    if (terminal_available(streams)) {
        if (auto terminal = make_terminal_front_end(streams, options, why_not_terminal)) {
            return terminal;
        }
    }
    // A terminal stream here means terminal_available() held too, so the terminal was tried and
    // why_not_terminal has its reason.
    if (streams.stdin_is_terminal() || streams.stdout_is_terminal()) {
        // Emacs' shell and other terminals that cannot place the cursor (TERM
        // dumb, unknown or unset) still show the text, line by line.
        std::cerr << "jibester: " << why_not_terminal << "; the text goes on as a plain stream\n";
        streams.take_terminal_as_plain_stream();
    }
    return std::make_unique<HeadlessFrontEnd>(streams);
}

}  // namespace jibester
