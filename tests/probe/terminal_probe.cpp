// jibester_terminal_probe: the terminal front end with small programs of its
// own in place of the script, for the tests and benchmarks that drive it
// through a real terminal. Each scene paints a known screen, or reports the
// key words it receives.
//
//   keys LOG    shows each key word and appends it (4 hex digits) to LOG; Alt-X ends
//   echo        a prompt that echoes what is typed; Alt-X ends
//   colours     every attribute, every glyph and a cursor; a key ends
//   cursor      the cursor shapes in turn, one per key
//   title       a mode-12h title picture; a key goes to text mode, another ends
//   error       an error report with its key pause
//   break       the break message with its key pause
//   crash       dies of SIGSEGV at a key
//   bell        rings the bell, then waits for a key
//
// With --clock after the scene, the machine's clock runs in real time from a
// steady timer (silently), as it does for the program without --fast; with
// --mute or --volume=0 the sound is off, as those options set it.

#include <signal.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include "frame/frame.hpp"
#include "host/audio_out.hpp"
#include "host/front_ends.hpp"
#include "input/keys.hpp"
#include "screen/console.hpp"
#include "screen/display.hpp"

namespace {

using namespace jibester;

constexpr KeyWord kAltX = keys::alt_letter('x');

std::string hex4(KeyWord key) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", key);
    return text;
}

void show_keys(Runtime& rt, const std::string& log_path) {
    std::FILE* log = std::fopen(log_path.c_str(), "a");
    print_line(rt, "Keys (Alt-X ends):");
    for (;;) {
        const KeyWord key = rt.machine.read_key(true);
        if (log) {
            std::fprintf(log, "%s\n", hex4(key).c_str());
            std::fflush(log);
        }
        print_text(rt, hex4(key) + " ");
        if (key == kAltX) break;
    }
    if (log) std::fclose(log);
    print_line(rt, "");
}

void echo(Runtime& rt) {
    print_text(rt, "> ");
    for (;;) {
        rt.machine.video.set_cursor_shape({6, 7});  // printing hides it
        const KeyWord key = rt.machine.read_key(true);
        if (key == kAltX) break;
        const auto ch = static_cast<std::uint8_t>(key & 0xFF);
        if (ch == 0x0D) {
            print_line(rt, "");
            print_text(rt, "> ");
        } else if (ch >= 0x20 && ch != 0xE0) {
            write_char(rt, ch);
        }
    }
    print_line(rt, "");
}

// Row 1: the 16 foreground colours on black; rows 2-8 the same on the other
// backgrounds; row 9 blinking; rows 11-14 the 256 glyphs, 64 a row.
void colours(Runtime& rt) {
    for (int bg = 0; bg < 8; ++bg) {
        for (int fg = 0; fg < 16; ++fg) {
            set_colors(rt, fg, bg);
            locate_cursor(rt, 1 + bg, 1 + fg * 3);
            print_text(rt, "Ab");
        }
    }
    for (int fg = 0; fg < 16; ++fg) {
        set_colors(rt, 16 + fg, 1);
        locate_cursor(rt, 9, 1 + fg * 3);
        print_text(rt, "Bl");
    }
    set_colors(rt, 7, 0);
    for (int code = 0; code < 256; ++code) {
        const std::string one(1, static_cast<char>(code));
        write_cells(rt, 11 + code / 64, 1 + code % 64, one);
    }
    locate_cursor(rt, 20, 10);
    print_text(rt, "End");
    rt.machine.video.set_cursor_position(19, 13);
    rt.machine.video.set_cursor_shape({13, 14});
    rt.machine.read_key(true);
}

void cursor(Runtime& rt) {
    print_line(rt, "Cursor shapes");
    const CursorShape shapes[] = {{0x20, 0x00}, {14, 15}, {8, 15}, {6, 7}, {0, 7}};
    for (const CursorShape& shape : shapes) {
        rt.machine.video.set_cursor_position(2, 5);
        rt.machine.video.set_cursor_shape(shape);
        rt.machine.read_key(true);
    }
}

void title(Runtime& rt) {
    set_screen_mode(rt, 12);
    set_colors(rt, 15);
    Video& video = rt.machine.video;
    const int points[][2] = {{20, 20},   {20, 50},   {100, 25},  {100, 75}, {200, 50},  {300, 89},
                             {310, 120}, {380, 195}, {195, 195}, {50, 160}, {500, 100}, {100, 100},
                             {465, 150}, {575, 400}, {50, 470},  {455, 70}, {70, 455},  {390, 100},
                             {100, 390}, {200, 300}, {470, 50}};
    for (const auto& p : points) video.write_pixel(p[0], p[1], 15);
    video.mark_written();
    locate_cursor(rt, 12, 30);
    print_line(rt, "Morvane goes beyond....");
    rt.machine.read_key(true);
    clear_screen(rt);
    for (int k = 0; k < 40; ++k) {
        const int left = 5 * k, top = 5 * k, right = 639 - 5 * k, bottom = 479 - 5 * k;
        video.write_horizontal_run(left, right, top, 15);
        video.write_horizontal_run(left, right, bottom, 15);
        video.write_vertical_run(left, top, bottom, 15);
        video.write_vertical_run(right, top, bottom, 15);
    }
    video.mark_written();
    locate_cursor(rt, 15, 32);
    print_line(rt, "     Morvane    ");
    rt.machine.read_key(true);
    set_screen_mode(rt, 0);
    print_line(rt, "Text again");
    rt.machine.read_key(true);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string scene = argc > 1 ? argv[1] : "";
    const std::string log = argc > 2 ? argv[2] : "/dev/null";
    bool real_time = false, mute = false, silent = false;
    for (int i = 2; i < argc; ++i) {
        const std::string argument = argv[i];
        real_time = real_time || argument == "--clock";
        mute = mute || argument == "--mute";
        silent = silent || argument == "--volume=0";
    }
    ::signal(SIGPIPE, SIG_IGN);

    std::function<void(Runtime&)> body;
    if (scene == "keys") {
        body = [log](Runtime& rt) { show_keys(rt, log); };
    } else if (scene == "echo") {
        body = echo;
    } else if (scene == "colours") {
        body = colours;
    } else if (scene == "cursor") {
        body = cursor;
    } else if (scene == "title") {
        body = title;
    } else if (scene == "error") {
        body = [](Runtime& rt) {
            print_line(rt, "Something is wrong");
            raise_error(rt, error::kIllegalFunctionCall);
        };
    } else if (scene == "break") {
        body = [](Runtime& rt) {
            print_line(rt, "Breaking off");
            break_program(rt);
        };
    } else if (scene == "crash") {
        body = [](Runtime& rt) {
            print_line(rt, "About to crash");
            rt.machine.read_key(true);
            ::raise(SIGSEGV);
        };
    } else if (scene == "bell") {
        body = [](Runtime& rt) {
            print_line(rt, "Ringing\a");
            rt.machine.read_key(true);
        };
    } else {
        std::cerr << "usage: jibester_terminal_probe keys LOG|echo|colours|cursor|title|error|"
                     "break|crash|bell\n";
        return 2;
    }

    StdioStreams streams;
    Options options;
    options.front_end = FrontEndChoice::terminal;
    options.fast = !real_time;
    options.mute = mute;
    if (silent) options.volume = 0;
    std::string why;
    const auto front_end = make_terminal_front_end(streams, options, why);
    if (!front_end) {
        std::cerr << "jibester_terminal_probe: " << why << "\n";
        return 1;
    }
    MachineStart start;
    start.fast_clock = !real_time;
    Machine machine(*front_end, start);
    std::optional<AudioOut> audio;
    if (real_time) machine.set_pacing(audio.emplace(false));
    Runtime rt(machine);
    const int status = start_program(rt, Script{body, {}});
    front_end->program_ended(machine, rt.frame.key_pause_took_key);
    streams.flush();
    return status;
}
