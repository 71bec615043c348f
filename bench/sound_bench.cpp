/*
 * Times three parts of the sound path: rendering speaker clocks into samples, the tone handler
 * under a clock moved by hand, and the end of a long silent wait for a key. The first uses the
 * renderer alone, the others a whole machine. The last reports its own time, from the moment its
 * host pushes the key until the read returns, so the bell before it is not counted.
 */
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "host/capture/capture.hpp"
#include "host/capture/wav_capture.hpp"
#include "machine/speaker_sound.hpp"
#include "sound/tone.hpp"
#include "test_host.hpp"

namespace jibester {
namespace {

// One second of a title note, rendered band-limited.
void BM_RenderOneSecondOfTone(benchmark::State& state) {
    SpeakerSound sound;
    // The argument is the divisor of the 1193182 Hz timer clock: 2982 gives about 400 Hz and 60
    // about 19886 Hz.
    sound.set_drive(0, true, static_cast<std::uint32_t>(state.range(0)));
    std::vector<std::int16_t> out;
    out.reserve(48000);
    std::uint64_t second = 0;
    for (auto _ : state) {
        // Clearing keeps the reserved room, so the loop times rendering and not allocation.
        out.clear();
        ++second;
        // The limit is an absolute clock, so it must grow: the third pass renders up to clock
        // 3579546.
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
            // One pass is 2048 timer clocks, about 1.7 ms.
            at += 2048;
            rt.machine.advance_clock_to(at);
            // A tone that has run out is started again, so that later passes do not time an idle
            // handler.
            if (!rt.sound.player.running) sound_tone(rt, 400, 1900);
        }
    });
}
BENCHMARK(BM_HandlerTick);

// A wall clock that jumps five minutes while the program waits for a key in
// silence; the time from the key to the end of the wait is what counts.
class FiveMinutesLater : public HostLink {
public:
    struct JumpingClock : WallClockPacing {
        double offset = 0;
        double wall_seconds() const override { return WallClockPacing::wall_seconds() + offset; }
    } clock;
    std::chrono::steady_clock::time_point key_at;
    bool stdin_is_console() const override { return true; }
    bool stdout_is_console() const override { return true; }
    std::optional<std::uint8_t> read_stdin() override { return std::nullopt; }
    bool stdin_ready() override { return true; }
    void write_stdout(std::string_view) override {}
    void ring_bell(Machine&) override {}
    void idle(Machine& machine, int timeout_ms) override {
        // A timed wait really sleeps. A negative timeout has no limit, and only then does the
        // clock jump and the key arrive.
        if (timeout_ms >= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
            return;
        }
        clock.offset += 300;
        // Taken after the jump and before the push, so that the work of catching up with five
        // minutes falls inside the measured time.
        key_at = std::chrono::steady_clock::now();
        machine.keyboard.push(key_word(0x1C, 0x0D));
    }
};

// The key after a five-minute quiet wait, its silence written to speaker.wav.
void BM_KeyAfterAFiveMinuteQuietWait(benchmark::State& state) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("jibester-bench-quiet-" + std::to_string(::getpid()));
    std::string error;
    auto folder = CaptureFolder::open(dir, error);
    if (!folder) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state) {
        // A new host and machine for each pass start again with no offset and an empty wait.
        FiveMinutesLater host;
        Machine machine(host);
        machine.set_pacing(host.clock);
        WavCapture wav(*folder);
        machine.on_samples = [&wav](const std::int16_t* s, std::size_t n) { wav.append(s, n); };
        // Silence comes as a count: five minutes are 14,400,000 samples at 48000 a second.
        machine.on_silence = [&wav](std::uint64_t n) { wav.append_silence(n); };
        machine.set_volume(0.5);
        machine.ring_bell();
        machine.read_key(true);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - host.key_at).count());
    }
    // The folder object is let go before its directory is deleted.
    folder.reset();
    std::filesystem::remove_all(dir);
    state.SetLabel("from the key to the end of the wait; the bell plays first in real time");
}
BENCHMARK(BM_KeyAfterAFiveMinuteQuietWait)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
}  // namespace jibester
