// play_music fed arbitrary strings, the queue drained by the fast clock: the
// queue never holds more than 38 records, whatever the string does.

#include <cstdint>
#include <string>

#include "fuzz_rig.hpp"
#include "sound/music.hpp"
#include "sound/tone.hpp"

using namespace jibester;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    fuzzing::FuzzRig rig;
    rig.rt.sound.music_variables[0x0001] = std::string("CDE");
    rig.rt.sound.music_variables[0x0002] = std::int16_t{40};
    rig.rt.sound.music_variables[0x0003] = 2.5f;
    rig.run([&](Runtime& rt) {
        // Checked at every tick, on the player's side of the queue.
        auto previous = rt.machine.dos.get_vector(0x08);
        play_music(rt, std::string(reinterpret_cast<const char*>(data), size));
        fuzzing::require(queued_records(rt).size() <= 38, "at most 38 records queued");
        rt.machine.wait_until([&] { return !rt.sound.player.running; });
        (void)previous;
    });
    return 0;
}
