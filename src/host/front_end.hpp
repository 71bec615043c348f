#pragma once
// What every front end shares: the standard streams, and the hooks for the
// moments the program starts and ends.

#include <iostream>
#include <string>

#include "host/stdio_link.hpp"
#include "machine/host_link.hpp"
#include "machine/machine.hpp"

namespace jibester {

inline std::string no_sound_notice(const std::string& reason) {
    return "no sound (" + reason + "); going on silently";
}

class FrontEnd : public HostLink {
public:
    explicit FrontEnd(StdioStreams& streams) : streams_(streams) {}

    bool stdin_is_console() const override { return streams_.stdin_is_terminal(); }
    bool stdout_is_console() const override { return streams_.stdout_is_terminal(); }
    std::optional<std::uint8_t> read_stdin() override { return streams_.read_byte(); }
    void write_stdout(std::string_view bytes) override { streams_.write(bytes); }

    // The console's bell: the machine's own beep, unless the front end has one.
    void ring_bell(Machine& machine) override { machine.ring_bell(); }

    // The program goes on without sound, for `reason`; told before it starts.
    virtual void sound_unavailable(const std::string& reason) {
        std::cerr << "jibester: " << no_sound_notice(reason) << "\n";
    }

    // The program is about to start on `machine`; a front end may hold it
    // until it can be shown, or end it with PowerOff.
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

}  // namespace jibester
