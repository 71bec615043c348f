#include "host/headless/headless.hpp"

#include <poll.h>
#include <unistd.h>

#include "host/stop_signals.hpp"

namespace jibester {

KeyWord key_for_byte(std::uint8_t byte) {
    switch (byte) {
        case 0x0A:  // a terminal in line mode ends the line with LF
        case 0x0D:
            return key_word(0x1C, 0x0D);
        case 0x08:
        case 0x7F:
            return key_word(0x0E, 0x08);
        case 0x09:
            return key_word(0x0F, 0x09);
        case 0x1B:
            return key_word(0x01, 0x1B);
        default:
            return key_word(0, byte);
    }
}

void HeadlessFrontEnd::idle(Machine& machine, int timeout_ms) {
    check_stop_signal();
    const bool key_wanted = machine.key_wanted();
    if (key_wanted && streams_.has_buffered_input()) {
        machine.keyboard.push(key_for_byte(*streams_.read_byte()));
        return;
    }
    // Keys are the bytes of standard input, and redirected input is waited
    // for on the same descriptor; a stop signal ends any wait.
    const bool watch_stdin = key_wanted || machine.stdin_wanted();
    pollfd fds[2] = {{stop_signal_fd(), POLLIN, 0}, {watch_stdin ? STDIN_FILENO : -1, POLLIN, 0}};
    const int ready = ::poll(fds, 2, timeout_ms);
    check_stop_signal();
    if (!key_wanted || ready <= 0 || fds[1].revents == 0) return;
    const auto byte = streams_.read_byte();
    if (!byte) throw PowerOff{};
    machine.keyboard.push(key_for_byte(*byte));
}

}  // namespace jibester
