// The clock in real time and in fast mode must play the same records at the same samples.

#include <gtest/gtest.h>

#include "host/clock_driver.hpp"
#include "sound/music.hpp"
#include "sound/tone.hpp"
#include "test_host.hpp"

namespace jibester {
namespace {

using testing::Rig;

struct Capture {
    std::vector<std::uint64_t> record_starts;  // clocks
    std::size_t samples = 0;
};

Capture play_short_tune(bool fast) {
    MachineStart start;
    start.fast_clock = fast;
    Rig rig(start);
    Capture capture;
    rig.machine.timer().on_speaker_change = [&](std::uint64_t at, bool on, std::uint32_t) {
        if (on) capture.record_starts.push_back(at);
    };
    rig.machine.on_samples = [&](const std::int16_t*, std::size_t n) { capture.samples += n; };
    std::optional<ClockDriver> clock;
    if (!fast) clock.emplace(rig.machine, false);  // the steady timer, no device
    rig.run([](Runtime& rt) {
        sound_tone(rt, 600, 1);
        play_music(rt, "T240 L32 C D E");
        rt.machine.wait_until([&] { return !rt.sound.player.running; });
    });
    if (clock) clock->stop();
    rig.machine.finish_audio();
    return capture;
}

TEST(Clock, RealTimeAndFastPlayTheSameRecordsAtTheSameSamples) {
    const Capture fast = play_short_tune(true);
    const Capture real = play_short_tune(false);
    ASSERT_EQ(fast.record_starts.size(), 7u);
    ASSERT_EQ(real.record_starts.size(), fast.record_starts.size());
    for (std::size_t i = 0; i < fast.record_starts.size(); ++i) {
        const auto offset = [](const Capture& c, std::size_t k) {
            return SpeakerSound::clocks_to_samples(
                static_cast<double>(c.record_starts[k] - c.record_starts[0]));
        };
        EXPECT_NEAR(offset(real, i), offset(fast, i), 1.0) << "record " << i;
    }
    // Both captures reach past the last record.
    for (const Capture* c : {&fast, &real}) {
        EXPECT_GT(static_cast<double>(c->samples),
                  SpeakerSound::clocks_to_samples(static_cast<double>(c->record_starts.back())));
    }
}

}  // namespace
}  // namespace jibester
