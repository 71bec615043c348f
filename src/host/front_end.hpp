#pragma once
// What every front end shares: the standard streams, and the hook for the
// moment the program has ended.

#include "host/stdio_link.hpp"
#include "machine/host_link.hpp"
#include "machine/machine.hpp"

namespace jibester {

class FrontEnd : public HostLink {
public:
    explicit FrontEnd(StdioStreams& streams) : streams_(streams) {}

    bool stdin_is_console() const override { return streams_.stdin_is_terminal(); }
    bool stdout_is_console() const override { return streams_.stdout_is_terminal(); }
    std::optional<std::uint8_t> read_stdin() override { return streams_.read_byte(); }
    void write_stdout(std::string_view bytes) override { streams_.write(bytes); }

    // The console's bell: the machine's own beep, unless the front end has one.
    void ring_bell(Machine& machine) override { machine.ring_bell(); }

    // The program is about to start on `machine`.
    virtual void program_starting(Machine& machine) { (void)machine; }

    // The program has ended; `key_taken` tells whether its own key pause has
    // just taken a key, after which nothing more is awaited.
    virtual void program_ended(Machine& machine, bool key_taken) {
        (void)machine;
        (void)key_taken;
    }

protected:
    StdioStreams& streams_;
};

// Nothing is shown: the screen lives in memory, for capture and tests. Keys,
// when standard input is a terminal, are its bytes.
class HeadlessFrontEnd : public FrontEnd {
public:
    using FrontEnd::FrontEnd;
    void idle(Machine& machine, int timeout_ms) override;
};

// The key word a byte typed on a plain terminal stands for.
KeyWord key_for_byte(std::uint8_t byte);

}  // namespace jibester
