// The speaker's device counts an underrun only when the program let the ring
// run dry while its sound was due: the silence an opened device starts with,
// the play-out of a quiet wait and the drain at the end are no underruns.

#include "host/audio_out.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace jibester {
namespace {

using Steady = std::chrono::steady_clock;

// Feeds the device as the machine does, for `ms` of wall time: what it wants,
// then a sleep until it wants more.
void feed(AudioOut& audio, int ms) {
    const std::vector<std::int16_t> tone(WallClockPacing::kLeadSamples, 3000);
    const auto end = Steady::now() + std::chrono::milliseconds(ms);
    while (Steady::now() < end) {
        const std::size_t wanted = audio.samples_wanted();
        if (wanted > 0) audio.take(tone.data(), wanted);
        std::this_thread::sleep_for(std::chrono::milliseconds(audio.ms_until_wanted()));
    }
}

// A quiet wait, as the machine's: until the device has played out and closed.
void go_quiet(AudioOut& audio) {
    for (int ms = audio.quiet_ms(); ms >= 0; ms = audio.quiet_ms())
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

TEST(AudioOut, CountsAnUnderrunOnlyWhereTheProgramHeldItsSoundBack) {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    struct Case {
        const char* name;
        int held_ms;  // the program computes this long without feeding the device
        bool underruns;
    };
    const Case cases[] = {{"fed all along", 0, false}, {"held up", 400, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioOut audio(true);
        ASSERT_TRUE(audio.device_open()) << audio.notice();
        // The opened device plays silence before the first sample.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        feed(audio, 300);
        std::this_thread::sleep_for(std::chrono::milliseconds(c.held_ms));
        feed(audio, 300);
        // A quiet wait plays out and closes the device; the next sound opens
        // it again, with its lead-in of silence.
        go_quiet(audio);
        EXPECT_FALSE(audio.device_open());
        feed(audio, 300);
        audio.finish(false);
        EXPECT_GT(audio.silent_samples(), 0u) << "the lead-in and the drain are silence";
        if (c.underruns) {
            EXPECT_GT(audio.underruns(), 0u);
        } else {
            EXPECT_EQ(audio.underruns(), 0u);
        }
    }
}

}  // namespace
}  // namespace jibester
