// The terminal front end as a terminal sees it: the bytes it sends for whole
// screens, for each typed character and for a whole dialogue, how soon a
// typed key is echoed, and how little CPU it takes while it waits at a
// question. Each program runs on a pseudo-terminal of 80x25 of its own.
//
//   terminal_tool [seconds of waiting, default 10]

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pty_program.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using jibester::testing::PtyProgram;

struct Usage {
    double cpu_seconds = 0;
    long wakeups = 0;  // voluntary context switches
};

Usage usage_of(pid_t pid) {
    Usage usage;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const std::size_t close = text.rfind(')');
    if (close != std::string::npos) {
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        std::vector<std::string> values;
        while (fields >> field) values.push_back(field);
        // after the name: state is field 3, utime 14 and stime 15
        if (values.size() > 12) {
            const double ticks = std::stod(values[11]) + std::stod(values[12]);
            usage.cpu_seconds = ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
        }
    }
    // The threads together: the main one waits in poll, the others are audio and SDL's.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            usage.wakeups = std::stol(line.substr(24));
    }
    return usage;
}

struct Waiting {
    double cpu_percent, wakeups, seconds;
};

// CPU and wake-ups of a program left waiting for `seconds`.
Waiting waiting(const PtyProgram& program, double seconds) {
    const Usage before = usage_of(program.pid());
    const auto started = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const Usage after = usage_of(program.pid());
    const double waited = std::chrono::duration<double>(Clock::now() - started).count();
    return {100 * (after.cpu_seconds - before.cpu_seconds) / waited,
            double(after.wakeups - before.wakeups), waited};
}

void row(const std::string& what, const std::string& value) {
    std::printf("| %-56s | %20s |\n", what.c_str(), value.c_str());
}

std::string number(double value, const char* unit, int decimals = 0) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f %s", decimals, value, unit);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    const double wait_seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const std::string probe = JIBESTER_TERMINAL_PROBE;
    const std::string program = JIBESTER_BINARY;
    const auto limit = std::chrono::milliseconds(10000);

    std::printf("| %-56s | %20s |\n", "measurement (80x25 pseudo-terminal)", "value");
    std::printf("|%s|%s|\n", std::string(58, '-').c_str(), std::string(22, '-').c_str());

    {  // A full text screen: 128 colour pairs and the 256 glyphs.
        PtyProgram colours({probe, "colours"});
        colours.read_until("End", limit);
        colours.drain(std::chrono::milliseconds(300));
        row("bytes: every colour and glyph, TERM=xterm-256color",
            number(double(colours.bytes()), "B"));
    }
    {
        PtyProgram colours({probe, "colours"}, "screen");
        colours.read_until("End", limit);
        colours.drain(std::chrono::milliseconds(300));
        row("bytes: the same with TERM=screen (8 colours and bold)",
            number(double(colours.bytes()), "B"));
    }

    {  // Typing at the program's first question: only the changed cells go out.
        PtyProgram typing({program, "--terminal", "--fast"});
        typing.read_until("how old are you?", limit);
        typing.drain(std::chrono::milliseconds(300));
        const std::size_t start = typing.bytes();
        std::vector<double> latencies;
        const std::string typed = "the quick brown fox jumps over the lazy dog";
        for (char c : typed) {
            const auto sent = Clock::now();
            typing.send(std::string(1, c));
            if (!typing.read_until(std::string(1, c), limit)) break;
            latencies.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
            typing.drain(std::chrono::milliseconds(5));
        }
        row("bytes per typed character, echoed (mean of " + std::to_string(typed.size()) + ")",
            number(double(typing.bytes() - start) / double(typed.size()), "B", 1));
        std::sort(latencies.begin(), latencies.end());
        if (!latencies.empty()) {
            row("key-to-echo latency, median", number(latencies[latencies.size() / 2], "ms", 2));
            row("key-to-echo latency, 95th percentile",
                number(latencies[latencies.size() * 95 / 100], "ms", 2));
            row("key-to-echo latency, worst", number(latencies.back(), "ms", 2));
        }
        const auto [cpu, wakeups, waited] = waiting(typing, wait_seconds);
        row("CPU at the question over " + number(waited, "s", 1) + ", --fast",
            number(cpu, "% of a core", 3));
        row("wake-ups of its main thread in that time", number(wakeups, ""));
    }
    {  // In real time the machine's clock runs beside the wait (a steady timer when muted).
        PtyProgram waiting_program({program, "--terminal", "--mute"});
        waiting_program.read_until("how old are you?", limit);
        waiting_program.drain(std::chrono::milliseconds(1500));  // the tune plays out
        const auto [cpu, wakeups, waited] = waiting(waiting_program, wait_seconds);
        row("CPU at the question, --mute (real-time clock)", number(cpu, "% of a core", 3));
        row("wake-ups of its main thread in that time", number(wakeups, ""));
    }
    {  // A whole dialogue, typed ahead.
        PtyProgram whole({program, "--terminal", "--fast"});
        const auto started = Clock::now();
        whole.read_until("how old are you?", limit);
        for (const char* answer : {"twenty", "25", "8", "3", "3", "he", "Bob", "good", "rock"}) {
            whole.send(std::string(answer) + "\r");
        }
        whole.wait();
        row("bytes: a whole dialogue, start to end", number(double(whole.bytes()), "B"));
        row("its time from start to end",
            number(std::chrono::duration<double, std::milli>(Clock::now() - started).count(), "ms",
                   0));
    }

    {  // Mode 12h as symbols: the points and the makers' line, then the tunnel.
        PtyProgram title({probe, "title"});
        title.read_until("beyond", limit);
        title.drain(std::chrono::milliseconds(300));
        const std::size_t first = title.bytes();
        title.send("x");
        title.read_until("Morvane", limit);
        title.drain(std::chrono::milliseconds(300));
        row("bytes: the title's points screen as symbols", number(double(first), "B"));
        row("bytes: the tunnel that replaces it", number(double(title.bytes() - first), "B"));
        title.send("xx");
        title.wait();
    }

    return 0;
}
