#include <benchmark/benchmark.h>

#include "machine/speaker_sound.hpp"
#include "sound/tone.hpp"
#include "test_host.hpp"

namespace jibester {
namespace {

// One second of a title note, rendered band-limited.
void BM_RenderOneSecondOfTone(benchmark::State& state) {
    SpeakerSound sound;
    sound.set_drive(0, true, static_cast<std::uint32_t>(state.range(0)));
    std::vector<std::int16_t> out;
    out.reserve(48000);
    std::uint64_t second = 0;
    for (auto _ : state) {
        out.clear();
        ++second;
        sound.render_until(static_cast<std::uint64_t>(second * 1193182), out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel("one iteration = 1 s of audio");
}
BENCHMARK(BM_RenderOneSecondOfTone)->Arg(2982)->Arg(1015)->Arg(60);

// The timer handler's cost per tick while a long tone plays.
void BM_HandlerTick(benchmark::State& state) {
    MachineStart start;
    start.fast_clock = true;
    testing::Rig rig(start);
    rig.run([&](Runtime& rt) {
        sound_tone(rt, 400, 1900);  // nearly 65,535 ticks
        std::uint64_t at = rt.machine.now();
        for (auto _ : state) {
            at += 2048;
            rt.machine.advance_clock_to(at);
            if (!rt.sound.player.running) sound_tone(rt, 400, 1900);
        }
    });
}
BENCHMARK(BM_HandlerTick);

}  // namespace
}  // namespace jibester
