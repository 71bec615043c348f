#include "host/options.hpp"

#include <optional>

namespace jibester {

std::string usage_text() {
    return "Usage: jibester [--window | --terminal | --headless] [--fast] [--mute]\n"
           "                [--volume PERCENT] [--scale N] [--fullscreen]\n"
           "                [--capture DIR] [--help] [--version]\n"
           "\n"
           "  --window       show the program in a window\n"
           "  --terminal     show the program in this terminal\n"
           "  --headless     show nothing; for scripts and tests\n"
           "                 (the default when standard input and output are both redirected)\n"
           "  --fast         do not wait for sound in real time; nothing is heard\n"
           "  --mute         play no sound\n"
           "  --volume N     loudness of the speaker, 0 to 100 (default 25)\n"
           "  --scale N      window: start at N times the screen's size (1 to 8)\n"
           "  --fullscreen   window: start in full screen\n"
           "  --capture DIR  save each screen before it is erased, and the last one, as\n"
           "                 DIR/screen-NNN.png (and .txt for text screens), and all the\n"
           "                 speaker played as DIR/speaker.wav\n"
           "  --help         show this help and exit\n"
           "  --version      show the version and exit\n"
           "\n"
           "Keys of the window, taken before the program sees them:\n"
           "  Alt+Enter, F11  full screen on and off\n"
           "  Ctrl+F5         save the screen as screenshot-NNN.png in the capture folder\n"
           "                  (or the working folder without --capture)\n"
           "  Ctrl+F8         sound off and on\n"
           "\n"
           "In a terminal (at least 80x25): Ctrl-C is a key of the program's own, and\n"
           "Ctrl-Space, which terminals send as a NUL as they do a break, is Ctrl-Break.\n"
           "\n"
           "Exit status: 0 when the program ends, also after an error report or a break;\n"
           "255 after a low-level fault; 1 when it cannot start; 2 for a bad command line.\n";
}

namespace {

std::optional<int> whole_number(const std::string& text) {
    if (text.empty() || text.size() > 4) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

ParsedOptions parse_options(const std::vector<std::string>& arguments) {
    ParsedOptions parsed;
    Options& o = parsed.options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        if (arg == "--window") {
            o.front_end = FrontEndChoice::window;
        } else if (arg == "--terminal") {
            o.front_end = FrontEndChoice::terminal;
        } else if (arg == "--headless") {
            o.front_end = FrontEndChoice::headless;
        } else if (arg == "--fast") {
            o.fast = true;
        } else if (arg == "--mute") {
            o.mute = true;
        } else if (arg == "--volume" || arg == "--scale") {
            const bool volume = arg == "--volume";
            const auto value =
                i + 1 < arguments.size() ? whole_number(arguments[i + 1]) : std::nullopt;
            const int low = volume ? 0 : 1, high = volume ? 100 : 8;
            if (!value || *value < low || *value > high) {
                parsed.error = "option '" + arg + "' needs a whole number from " +
                               std::to_string(low) + " to " + std::to_string(high);
                return parsed;
            }
            (volume ? o.volume : o.scale) = *value;
            ++i;
        } else if (arg == "--fullscreen") {
            o.fullscreen = true;
        } else if (arg == "--help" || arg == "-h") {
            o.help = true;
        } else if (arg == "--version") {
            o.version = true;
        } else if (arg == "--capture" || arg.starts_with("--capture=")) {
            std::string dir;
            if (arg == "--capture") {
                if (i + 1 == arguments.size()) {
                    parsed.error = "option '--capture' needs a folder";
                    return parsed;
                }
                dir = arguments[++i];
            } else {
                dir = arg.substr(10);
            }
            if (dir.empty()) {
                parsed.error = "option '--capture' needs a folder";
                return parsed;
            }
            o.capture_dir = dir;
        } else {
            parsed.error = "unknown option '" + arg + "'";
            return parsed;
        }
    }
    return parsed;
}

}  // namespace jibester
