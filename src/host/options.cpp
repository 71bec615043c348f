/*
 * Turns the words of the command line into an Options value or a one-line error, and holds the
 * texts for help and version. parse_options copies the words into a writable argument vector and
 * lets getopt_long take them one at a time. Each option it recognises goes to apply, which checks
 * any value and stores it; each one it rejects goes to refusal, which words the message. The first
 * error ends the parse. getopt_long keeps its position in global variables, so two threads must
 * not parse at the same time.
 */
#include "host/options.hpp"

#include <getopt.h>

#include <array>
#include <optional>
#include <string_view>

namespace jibester {

// The option list and the ranges here are plain text, not built from kLongOptions or from the
// limits in apply, so a new option or a changed range has to be entered in both places.
std::string usage_text() {
    return "Usage: jibester [--window | --terminal | --headless] [--fast] [--mute]\n"
           "                [--volume PERCENT] [--scale N] [--fullscreen]\n"
           "                [--capture DIR] [--help] [--version]\n"
           "\n"
           "  --window       show the program in a window\n"
           "  --terminal     show the program in this terminal\n"
           "  --headless     show nothing; for scripts and tests (the default when\n"
           "                 standard input and output are both redirected)\n"
           "  --fast         do not wait for sound in real time; nothing is heard\n"
           "  --mute         play no sound\n"
           "  --volume N     loudness of the speaker, 0 to 100 (default 25)\n"
           "  --scale N      window: start at N times the screen's size (1 to 8); by\n"
           "                 default the largest that fits the desktop\n"
           "  --fullscreen   window: start in full screen\n"
           "  --capture DIR  save each screen before it is erased, and the last one, as\n"
           "                 DIR/screen-NNN.png (and .txt for text screens), and all the\n"
           "                 speaker played as DIR/speaker.wav\n"
           "  -h, --help     show this help and exit\n"
           "  --version      show the version and exit\n"
           "\n"
           "An option's value may follow it (--scale 2) or be joined with '=' (--scale=2),\n"
           "and a long option may be shortened while it stays unambiguous (--full).\n"
           "\n"
           "Keys of the window, taken before the program sees them:\n"
           "  Alt+Enter, F11  full screen on and off\n"
           "  Ctrl+F5         save the screen as screenshot-NNN.png in the capture folder,\n"
           "                  or the pictures folder without --capture\n"
           "  Ctrl+F8         sound off and on\n"
           "\n"
           "In a terminal (at least 80x24): Ctrl-C is a key of the program's own, and\n"
           "Ctrl-Space, which terminals send as a NUL as they do a break, is Ctrl-Break.\n"
           "Ctrl-Z suspends the program to the shell, and the shell's fg takes it on.\n"
           "\n"
           "Exit status:\n"
           "  0      the program ended, also after an error report, a break or the end\n"
           "         of redirected input\n"
           "  1      it could not start (a capture folder that cannot be written or that\n"
           "         another run is capturing into, a front end that cannot run here),\n"
           "         or output was lost (standard output or a capture file could not\n"
           "         be written, or the window's display went away)\n"
           "  2      the command line was not understood\n"
           "  128+N  stopped by signal N (SIGTERM, SIGHUP, SIGINT; 129 also when the\n"
           "         terminal hangs up)\n"
           "  255    a low-level fault\n";
}

std::string version_text() {
    // The version is joined on by the compiler as an adjacent literal, so JIBESTER_VERSION must be
    // defined as a quoted string.
    return "jibester " JIBESTER_VERSION
           "\n"
           "Copyright (C) 2026 the JIBESTER for Linux developers.\n"
           "License GPLv2+: GNU GPL version 2 or later <https://gnu.org/licenses/gpl.html>.\n"
           "This is free software: you are free to change and redistribute it.\n"
           "There is NO WARRANTY, to the extent permitted by law.\n";
}

namespace {

// Values of the long options that take no short letter.
enum OptionId : int {
    // Numbering starts above any character value, so an id can't be confused with the 'h', '?' or
    // ':' that getopt_long also returns.
    kWindow = 256,
    kTerminal,
    kHeadless,
    kFast,
    kMute,
    kVolume,
    kScale,
    kFullscreen,
    kCapture,
    kVersion,
};

// Eleven options and the all-zero entry that getopt_long needs to find the end of the table; the
// array's size counts both. The null third field makes getopt_long return the fourth one as its
// result.
constexpr std::array<option, 12> kLongOptions{{
    {"window", no_argument, nullptr, kWindow},
    {"terminal", no_argument, nullptr, kTerminal},
    {"headless", no_argument, nullptr, kHeadless},
    {"fast", no_argument, nullptr, kFast},
    {"mute", no_argument, nullptr, kMute},
    {"volume", required_argument, nullptr, kVolume},
    {"scale", required_argument, nullptr, kScale},
    {"fullscreen", no_argument, nullptr, kFullscreen},
    {"capture", required_argument, nullptr, kCapture},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
}};

// Leading ':' makes a missing value its own answer; getopt prints nothing.
constexpr const char* kShortOptions = ":h";

// Accepts plain digits only, so a sign, a space or a decimal point gives nothing, as does empty
// text. The limit of four characters keeps the sum at 9999 or less, so it cannot overflow. Leading
// zeros count towards it: "0050" is 50, but "00050" is refused.
std::optional<int> whole_number(const std::string& text, int low, int high) {
    if (text.empty() || text.size() > 4) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < low || value > high) return std::nullopt;
    return value;
}

// A word of the command line as a message shows it: control characters
// escaped, so that a refusal stays one line.
std::string shown(std::string_view word) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (const char c : word) {
        // Plain char may be signed, and then a byte of 80h or more would compare as less than 20h
        // and be escaped. As unsigned it passes unchanged, which keeps UTF-8 text readable.
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\n') {
            text += "\\n";
        } else if (byte == '\t') {
            text += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            // The high four bits give the first hex digit and the low four the second: an Esc
            // byte, 1Bh, becomes \x1b.
            text += {'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
        } else {
            text += c;
        }
    }
    return text;
}

// The test of the name skips the closing entry, whose value is 0. An id of 0, which getopt_long
// leaves for a name it can't match, therefore finds nothing, and refusal depends on that.
const option* long_option_by_id(int id) {
    for (const option& o : kLongOptions)
        if (o.name && o.val == id) return &o;
    return nullptr;
}

// What getopt refused, in words: it tells only "refused" and, for a known
// option, which one, so an unknown or ambiguous name is looked up here.
std::string refusal(const std::string& arg, int known_id, bool value_missing) {
    // A word without the two dashes was refused for a short option, and known_id then holds its
    // letter rather than an OptionId.
    if (!arg.starts_with("--")) {
        const char letter = static_cast<char>(known_id);
        return value_missing ? "option '-" + shown({&letter, 1}) + "' needs a value"
                             : "invalid option '-" + shown({&letter, 1}) + "'";
    }
    // Cuts the name out between the dashes and any '='. In "--foo=1" the '=' is at 5, so three
    // characters are taken, "foo". Without a '=' the count is huge and substr stops at the end of
    // the word.
    const std::string name = arg.substr(2, arg.find('=') - 2);
    if (const option* o = long_option_by_id(known_id)) {
        const std::string full = std::string("--") + o->name;
        return value_missing ? "option '" + full + "' needs a value"
                             : "option '" + full + "' takes no value";
    }
    // Counts the options that the typed name could be short for. "--f" begins both fast and
    // fullscreen, so it is ambiguous; "--xyz" begins none and is unrecognized. Only a name that
    // getopt_long could not settle gets this far.
    int matches = 0;
    for (const option& o : kLongOptions)
        if (o.name && std::string_view(o.name).starts_with(name)) ++matches;
    return matches > 1 ? "option '--" + shown(name) + "' is ambiguous"
                       : "unrecognized option '--" + shown(name) + "'";
}

// The id must be in kLongOptions, since the result of the lookup is used without a test; apply
// passes kVolume or kScale.
std::string bad_number(int id, int low, int high) {
    return "option '--" + std::string(long_option_by_id(id)->name) +
           "' needs a whole number from " + std::to_string(low) + " to " + std::to_string(high);
}

// Takes one recognised option into `o`; returns an error, or "" when it fits.
std::string apply(int id, const char* value, Options& o) {
    // Each case overwrites what an earlier option stored, so the last one wins: "--window
    // --headless" runs headless. `value` is null for options that take none, so only the cases
    // marked required_argument in kLongOptions may read it.
    switch (id) {
        case kWindow:
            o.front_end = FrontEndChoice::window;
            break;
        case kTerminal:
            o.front_end = FrontEndChoice::terminal;
            break;
        case kHeadless:
            o.front_end = FrontEndChoice::headless;
            break;
        case kFast:
            o.fast = true;
            break;
        case kMute:
            o.mute = true;
            break;
        case kFullscreen:
            o.fullscreen = true;
            break;
        case 'h':
            o.help = true;
            break;
        case kVersion:
            o.version = true;
            break;
        case kVolume:
        case kScale: {
            const bool volume = id == kVolume;
            // These limits both check the number and appear in the message. "--scale 9" lies
            // outside 1 to 8 and is answered with "option '--scale' needs a whole number from 1 to
            // 8".
            const int low = volume ? 0 : 1, high = volume ? 100 : 8;
            const auto number = whole_number(value, low, high);
            if (!number) return bad_number(id, low, high);
            (volume ? o.volume : o.scale) = *number;
            break;
        }
        case kCapture:
            // getopt_long counts "--capture=" as having a value, an empty one, so that has to be
            // caught here.
            if (*value == '\0') return "option '--capture' needs a folder";
            o.capture_dir = value;
            break;
    }
    return "";
}

}  // namespace

ParsedOptions parse_options(const std::vector<std::string>& arguments) {
    // getopt works on a writable argv; it may permute it.
    std::vector<std::string> words{"jibester"};
    // getopt starts reading at index 1, so the arguments follow a program name in slot 0.
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers lead into the strings' own buffers, so `words` must be complete before this
    // loop and must not grow after it.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // Counted from `words`, since `argv` has the closing null pointer as well.
    const int argc = static_cast<int>(words.size());

    ParsedOptions parsed;
    optind = 0;  // a full restart, so the parser can be called more than once
    opterr = 0;
    for (;;) {
        // optarg points into `words` when the option has a value; apply copies what it needs out
        // of it.
        const int id = getopt_long(argc, argv.data(), kShortOptions, kLongOptions.data(), nullptr);
        if (id == -1) break;
        if (id == '?' || id == ':') {
            // optind has already moved past a refused long option, so the word is the one before
            // it. optopt tells which known option was at fault. The options taken before the error
            // stay in the result, so a caller should look at `error` first.
            parsed.error = refusal(argv[optind - 1], optopt, id == ':');
            return parsed;
        }
        parsed.error = apply(id, optarg, parsed.options);
        if (!parsed.error.empty()) return parsed;
    }
    // getopt_long normally moves words that are not options to the end, so options after a stray
    // word are still applied: "foo --mute" sets mute and then reports 'foo'. Only the first such
    // word is named.
    if (optind < argc) parsed.error = "unexpected argument '" + shown(argv[optind]) + "'";
    return parsed;
}

}  // namespace jibester
