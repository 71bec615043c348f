#pragma once
// What the machine needs of the front end that presents it: the program's
// standard streams, somewhere to wait, and the console bell.

#include <cstdint>
#include <optional>
#include <string_view>

namespace jibester {

class Machine;

inline constexpr int kIdleForever = -1;

class HostLink {
public:
    virtual ~HostLink() = default;

    // Whether standard input and output are the console (not a file or pipe).
    virtual bool stdin_is_console() const = 0;
    virtual bool stdout_is_console() const = 0;
    // One byte of redirected standard input; nothing once it has ended.
    virtual std::optional<std::uint8_t> read_stdin() = 0;
    // Whether read_stdin would return at once: a byte is there, or the end.
    virtual bool stdin_ready() = 0;
    virtual void write_stdout(std::string_view bytes) = 0;

    // The program waits, for a key (machine.key_wanted()), for redirected
    // standard input (machine.stdin_wanted()) or for the clock: present the
    // screen, take input into machine.keyboard, and return once something may
    // have changed (a key came, standard input became ready) or `timeout_ms` have passed
    // (kIdleForever: no limit); the caller checks again. Throws PowerOff when
    // the person closes the program or a stop signal came.
    virtual void idle(Machine& machine, int timeout_ms) = 0;
    // The console's bell, rung by a BEL written to the console.
    virtual void ring_bell(Machine& machine) = 0;
};

// The front end is going away (its window was closed, say): the program ends
// at once, without its key pause.
struct PowerOff {};

}  // namespace jibester
