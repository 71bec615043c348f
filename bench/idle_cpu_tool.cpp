// CPU use of the process while a long tone plays and the program waits in real
// time, paced by the wall clock and (where SDL has one) by an audio device.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "host/audio_out.hpp"
#include "sound/tone.hpp"
#include "test_host.hpp"

namespace {

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void measure(const char* name, bool device, double seconds) {
    using namespace jibester;
    testing::Rig rig;
    AudioOut audio(device);
    if (device && !audio.audible()) {
        std::printf("| %-28s | no device (%s) |\n", name, audio.notice().c_str());
        return;
    }
    rig.machine.set_pacing(audio);
    double cpu = 0, wall = 0;
    rig.run([&](Runtime& rt) {
        sound_tone(rt, 400, static_cast<float>(seconds * 17.66));  // 33 ticks a step
        sound_tone(rt, 450, 1);  // waits until the long tone is in its last tick
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = cpu_seconds();
        rt.machine.wait_until([&] { return !rt.sound.player.running; });
        cpu = cpu_seconds() - c0;
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    });
    std::printf("| %-28s | %8.2f s | %8.3f s | %6.2f %% | %10llu |\n", name, wall, cpu,
                100 * cpu / wall, static_cast<unsigned long long>(audio.silent_samples()));
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    std::printf("| %-28s | %10s | %10s | %8s | %10s |\n", "paced by", "waited", "cpu", "cpu/wall",
                "underrun");
    std::printf(
        "|------------------------------|------------|------------|----------|------------|\n");
    measure("wall clock (no device)", false, seconds);
    measure("audio device", true, seconds);
    return 0;
}
