#include <chrono>

#include "host/front_end.hpp"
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

void HeadlessFrontEnd::wake() {
    {
        std::lock_guard lock(mutex_);
        wake_pending_ = true;
    }
    woken_.notify_one();
}

void HeadlessFrontEnd::idle(Machine& machine) {
    check_stop_signal();
    if (!machine.key_wanted()) {
        // Waiting for the clock: sleep until its driver wakes us.
        std::unique_lock lock(mutex_);
        woken_.wait_for(lock, std::chrono::milliseconds(200), [this] { return wake_pending_; });
        wake_pending_ = false;
        return;
    }
    const auto byte = streams_.read_byte();
    if (!byte) throw PowerOff{};
    machine.keyboard.push(key_for_byte(*byte));
}

}  // namespace jibester
