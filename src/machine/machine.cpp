#include "machine/machine.hpp"

namespace jibester {

Machine::Machine(HostLink& host_link, const MachineStart& start)
    : host(host_link),
      video(start.video),
      dos(*this, start.dos),
      model_byte(start.model_byte),
      keyboard_flags_96(start.enhanced_keyboard ? 0x10 : 0x00),
      floating_point(start.floating_point) {}

KeyWord Machine::read_key(bool enhanced) {
    key_wanted_ = true;
    try {
        while (keyboard.empty()) host.idle(*this);
    } catch (...) {
        key_wanted_ = false;
        throw;
    }
    key_wanted_ = false;
    return *keyboard.take(enhanced);
}

void Machine::raise_fault(std::uint8_t vector) {
    if (auto handler = dos.get_vector(vector)) handler();
}

}  // namespace jibester
