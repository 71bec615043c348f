// play_music fed arbitrary strings, the queue drained by the fast clock: at
// every tick of the timer the queue holds at most 38 whole records, whatever
// the string does.

#include <cstdint>
#include <string>

#include "fuzz_rig.hpp"
#include "sound/music.hpp"
#include "sound/tone.hpp"

using namespace jibester;

namespace {

// A string may ask for hours of sound. Past this many ticks (7 s of sound,
// long enough for the queue to fill and drain many times over with short
// notes) the machine is switched off, as when the window is closed, and the
// checks end there.
constexpr int kTickBudget = 1 << 12;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    fuzzing::FreshRig rig;
    rig->rt.sound.music_variables[0x0001] = std::string("CDE");
    rig->rt.sound.music_variables[0x0002] = std::int16_t{40};
    rig->rt.sound.music_variables[0x0003] = 2.5f;
    int ticks = 0;
    const SoundQueue& queue = rig->rt.sound.queue;
    rig->machine.after_expiry = [&] {
        fuzzing::require(queue.used % SoundQueue::kRecordBytes == 0, "whole records queued");
        fuzzing::require(queue.used / SoundQueue::kRecordBytes <= 38, "at most 38 records queued");
        if (++ticks == kTickBudget) throw PowerOff{};
    };
    rig->run([&](Runtime& rt) {
        play_music(rt, std::string(reinterpret_cast<const char*>(data), size));
        rt.machine.wait_until([&] { return !rt.sound.player.running; });
    });
    return 0;
}
