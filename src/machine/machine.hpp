#pragma once
// The emulated PC: video adapter, keyboard, firmware data and the operating
// system, presented to a person by a front end through HostLink.

#include <cstdint>

#include "machine/dos.hpp"
#include "machine/host_link.hpp"
#include "machine/keyboard.hpp"
#include "machine/video.hpp"

namespace jibester {

struct MachineStart {
    VideoStart video{};
    DosStart dos{};
    std::uint8_t model_byte = 0xFC;  // an AT-class machine
    bool enhanced_keyboard = true;
    bool floating_point = true;  // whether the floating-point support can start
};

class Machine {
public:
    explicit Machine(HostLink& host, const MachineStart& start = {});
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    HostLink& host;
    Video video;
    Keyboard keyboard;
    Dos dos;

    // Firmware data: the model byte at F000:FFFE and the keyboard flags at
    // 0040:0096, whose bit 4 tells of an enhanced keyboard.
    std::uint8_t model_byte;
    std::uint8_t keyboard_flags_96;
    bool floating_point;

    // Keyboard service 00h/10h: waits for a key through the front end.
    KeyWord read_key(bool enhanced);
    bool key_wanted() const { return key_wanted_; }
    // Keyboard service 01h/11h.
    std::optional<KeyWord> peek_key(bool enhanced) const { return keyboard.peek(enhanced); }

    // A processor fault (divide error 0, overflow 4) runs the handler at its vector.
    void raise_fault(std::uint8_t vector);

private:
    bool key_wanted_ = false;
};

}  // namespace jibester
