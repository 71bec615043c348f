#pragma once
// A front end for tests: standard streams in memory, keys from a script.

#include <chrono>
#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "frame/frame.hpp"
#include "machine/machine.hpp"

namespace jibester::testing {

class TestHost : public HostLink {
public:
    bool stdin_console = true;
    bool stdout_console = true;
    std::deque<std::uint8_t> stdin_bytes;
    // Standard input becomes ready only after this many idles that wait for it.
    int stdin_late_idles = 0;
    int stdin_idles = 0;
    std::string stdout_bytes;
    std::deque<KeyWord> keys;  // handed over one per wait; none left ends the run
    int waits = 0;
    int bells = 0;
    std::vector<std::uint64_t> bell_times;  // machine clocks

    bool stdin_is_console() const override { return stdin_console; }
    bool stdout_is_console() const override { return stdout_console; }
    std::optional<std::uint8_t> read_stdin() override {
        if (stdin_bytes.empty()) return std::nullopt;
        const std::uint8_t byte = stdin_bytes.front();
        stdin_bytes.pop_front();
        return byte;
    }
    bool stdin_ready() override { return stdin_late_idles == 0; }
    void write_stdout(std::string_view bytes) override { stdout_bytes.append(bytes); }
    void idle(Machine& machine, int timeout_ms) override {
        if (machine.stdin_wanted()) {
            ++stdin_idles;
            if (timeout_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
            if (stdin_late_idles > 0) --stdin_late_idles;
            return;
        }
        if (!machine.key_wanted()) {
            // Waiting for the real-time clock's pacing; it always says how long.
            if (timeout_ms < 0) throw std::logic_error("a wait for the clock with no end");
            std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
            return;
        }
        ++waits;
        if (keys.empty()) throw PowerOff{};
        machine.keyboard.push(keys.front());
        keys.pop_front();
    }
    void ring_bell(Machine& machine) override {
        ++bells;
        bell_times.push_back(machine.now());
    }
};

// A machine with its run-time; `run` starts the program with the given body
// as the title sequence.
struct Rig {
    explicit Rig(MachineStart start = {}) : machine(host, start), rt(machine) {}
    TestHost host;
    Machine machine;
    Runtime rt;
    int run(std::function<void(Runtime&)> body = {}) {
        return start_program(rt, Script{std::move(body), {}});
    }
    void redirect_both() { host.stdin_console = host.stdout_console = false; }
};

inline MachineStart fast_machine() {
    MachineStart start;
    start.fast_clock = true;
    return start;
}

// The text of a row of the text buffer (from 1), as stored.
inline std::string text_row(const Video& video, int row) {
    std::string text;
    for (int column = 0; column < video.columns(); ++column) {
        text += static_cast<char>(video.text_buffer()[((row - 1) * video.columns() + column) * 2]);
    }
    return text;
}

inline std::uint8_t attribute_at(const Video& video, int row, int column) {
    return video.text_buffer()[((row - 1) * video.columns() + column - 1) * 2 + 1];
}

}  // namespace jibester::testing
