#pragma once
// The program played through a sound server the way users start it: headless
// from a pipe, in a terminal (tmux) typing the first answer, and in a window
// (Xvfb) of a given size. Each function runs the program to its end and returns
// what went wrong, or nothing. A `prefix` starts the program under another
// command (taskset, say); `extra` options follow the front end's.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "run_binary.hpp"
#include "tmux_pane.hpp"
#include "x_display.hpp"

namespace jibester::testing {

constexpr const char* kFirstAnswer = "25\r";

inline std::string joined(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& w : words) line += (line.empty() ? "" : " ") + shell_quoted(w);
    return line;
}

inline std::string play_headless(const std::vector<std::string>& prefix = {},
                                 const std::vector<std::string>& extra = {}) {
    std::vector<std::string> arguments = {"--headless"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const Child child = spawn(arguments, false, false, prefix);
    if (child.pid < 0) return "cannot start the program";
    [[maybe_unused]] const ssize_t sent =
        ::write(child.in, kFirstAnswer, std::strlen(kFirstAnswer));
    ::close(child.in);
    std::string err;
    std::thread error_reader([&err, fd = child.err] { err = read_all(fd); });
    read_all(child.out);
    error_reader.join();
    const int status = wait_for(child);
    return status == 0 ? "" : "status " + std::to_string(status) + ": " + err;
}

// The terminal's server inherits this process's environment when it starts.
inline std::string play_in_terminal(const std::vector<std::string>& prefix = {},
                                    const std::vector<std::string>& extra = {}) {
    using namespace std::chrono_literals;
    TmuxPane pane;
    std::vector<std::string> command = prefix;
    command.push_back(JIBESTER_BINARY);
    command.push_back("--terminal");
    command.insert(command.end(), extra.begin(), extra.end());
    if (!pane.start(joined(command), {80, 25, "xterm-256color"})) return "no tmux";
    if (!pane.wait_for_text("how old", 30)) return "no first question: " + pane.screen();
    pane.text("25");
    pane.keys("Enter");
    if (!pane.wait_for_text("? 25", 10)) return "no answer shown: " + pane.screen();
    // The title's last note plays on beside the first question; a stop would cut it.
    std::this_thread::sleep_for(1500ms);
    pane.signal(SIGTERM);
    const auto status = pane.wait_for_exit(10);
    if (status != 128 + SIGTERM) return "did not end by its stop signal";
    return "";
}

// A window on a screen of `screen` (WxHxDEPTH), resized to `width`x`height`
// when those are not 0.
struct WindowSize {
    const char* name;
    const char* screen;
    std::vector<std::string> options;
    int width = 0, height = 0;
};

// 1280x960, 3840x2160, and full screen on a 3840x2160 screen.
inline const std::vector<WindowSize> kWindowSizes = {
    {"At1280x960", "1920x1080x24", {"--scale", "2"}},
    {"At3840x2160", "3840x2160x24", {"--scale", "1"}, 3840, 2160},
    {"FullScreen", "3840x2160x24", {"--fullscreen"}},
};

inline std::string play_in_window(const WindowSize& size,
                                  const std::vector<std::string>& prefix = {},
                                  const std::vector<std::string>& extra = {}) {
    using namespace std::chrono_literals;
    XServer x(size.screen);
    if (!x.running()) return "no Xvfb to start";
    ::setenv("DISPLAY", x.name().c_str(), 1);
    std::vector<std::string> arguments = {"--window"};
    arguments.insert(arguments.end(), size.options.begin(), size.options.end());
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const Child child = spawn(arguments, false, false, prefix);
    if (child.pid < 0) return "cannot start the program";
    std::string err;
    std::thread error_reader([&err, fd = child.err] { err = read_all(fd); });
    std::thread output_reader([fd = child.out] { read_all(fd); });
    [[maybe_unused]] const ssize_t sent =
        ::write(child.in, kFirstAnswer, std::strlen(kFirstAnswer));
    ::close(child.in);
    std::string wrong;
    const Window window = x.find_window("JIBESTER", 10s);
    if (!window) wrong = "no window";
    if (window && size.width > 0) x.resize(window, size.width, size.height);
    // The program has ended when its window says so; closing it ends the process.
    const Window ended = x.find_window("JIBESTER: the program has ended", 30s);
    if (ended && size.width > 0 && x.size(ended) != std::make_pair(size.width, size.height)) {
        wrong = "the window is not at its size";
    }
    if (ended) {
        x.close(ended);
    } else {
        ::kill(child.pid, SIGTERM);
        wrong = "the program did not end";
    }
    const int status = wait_for(child);
    error_reader.join();
    output_reader.join();
    if (wrong.empty() && status != 0) wrong = "status " + std::to_string(status) + ": " + err;
    if (wrong.empty() && !err.empty()) wrong = "told: " + err;
    return wrong;
}

}  // namespace jibester::testing
