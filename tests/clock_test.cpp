// Real time and the fast clock are one mechanism: every record reaches the
// speaker at the same clock and every sample comes out the same, with the
// queue filled and the waits ending on single ticks.

#include <gtest/gtest.h>

#include <cstdlib>

#include "host/audio_out.hpp"
#include "sound/music.hpp"
#include "sound/tone.hpp"
#include "test_host.hpp"

namespace jibester {
namespace {

using testing::Rig;

enum class Pace { fast, wall_clock, audio_device };

struct Played {
    struct Change {
        std::uint64_t at;
        bool on;
        std::uint32_t count;
        bool operator==(const Change&) const = default;
    };
    std::vector<Change> changes;
    std::vector<std::int16_t> samples;
};

// A string longer than the queue holds, then 45 background tones.
void fill_the_queue(Runtime& rt) {
    play_music(rt, "T200 L32 O3 C D E F G A B > C D E F G A B > C D E F G A B > C D E F");
    play_music(rt, "MB");
    for (int i = 0; i < 45; ++i) sound_tone(rt, static_cast<std::int16_t>(300 + 20 * i), 0.4f);
    rt.machine.wait_until([&] { return !rt.sound.player.running; });
}

Played play(Pace pace) {
    MachineStart start;
    start.fast_clock = pace == Pace::fast;
    Rig rig(start);
    std::optional<AudioOut> audio;
    if (pace != Pace::fast) rig.machine.set_pacing(audio.emplace(pace == Pace::audio_device));
    Played played;
    rig.machine.timer().on_speaker_change = [&](std::uint64_t at, bool on, std::uint32_t count) {
        played.changes.push_back({at, on, count});
    };
    rig.machine.on_samples = [&](const std::int16_t* samples, std::size_t n) {
        played.samples.insert(played.samples.end(), samples, samples + n);
    };
    rig.run(fill_the_queue);
    rig.machine.finish_audio();
    return played;
}

class Clock : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ::setenv("SDL_AUDIODRIVER", "dummy", 1); }
};

TEST_F(Clock, RealTimePlaysEveryRecordAndSampleAsTheFastClockDoes) {
    const Played fast = play(Pace::fast);
    ASSERT_GT(fast.changes.size(), 90u);  // 50 records of the string, 45 tones, the stop
    for (Pace pace : {Pace::wall_clock, Pace::audio_device}) {
        SCOPED_TRACE(pace == Pace::wall_clock ? "wall clock" : "audio device");
        const Played real = play(pace);
        ASSERT_EQ(real.changes.size(), fast.changes.size());
        for (std::size_t i = 0; i < fast.changes.size(); ++i) {
            EXPECT_EQ(real.changes[i], fast.changes[i]) << "change " << i;
        }
        ASSERT_GE(real.samples.size(), fast.samples.size() - 64);
        const std::size_t common = std::min(real.samples.size(), fast.samples.size());
        std::size_t first_difference = common;
        for (std::size_t i = 0; i < common && first_difference == common; ++i) {
            if (real.samples[i] != fast.samples[i]) first_difference = i;
        }
        EXPECT_EQ(first_difference, common) << "of " << common << " samples";
    }
}

// Keys come after a while of wall time; notes how long each key wait may last.
class PatientHost : public testing::TestHost {
public:
    std::vector<int> key_timeouts;
    void idle(Machine& machine, int timeout_ms) override {
        if (machine.key_wanted()) key_timeouts.push_back(timeout_ms);
        if (timeout_ms >= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            machine.keyboard.push(key_word(0x1C, 0x0D));
        }
    }
};

TEST_F(Clock, AKeyWaitInSilenceSleepsWithoutEndAndBringsTheTickCountUp) {
    PatientHost host;
    Machine machine(host);
    WallClockPacing pacing;
    machine.set_pacing(pacing);
    std::size_t captured = 0;
    machine.on_samples = [&](const std::int16_t*, std::size_t n) { captured += n; };
    machine.ring_bell();  // rendered whole before the wait goes quiet
    const std::uint32_t ticks_before = machine.bios_tick_count();
    machine.read_key(true);
    ASSERT_FALSE(host.key_timeouts.empty());
    EXPECT_EQ(host.key_timeouts.back(), kIdleForever);
    EXPECT_GT(host.key_timeouts.size(), 1u) << "the bell's quarter second is paced";
    // The bell's 0.25 s and the 0.3 s of silence, at 18.2 ticks a second,
    // and the capture has the silence too.
    EXPECT_GE(machine.bios_tick_count() - ticks_before, 10u);
    EXPECT_GE(captured, static_cast<std::size_t>(0.55 * SpeakerSound::kSampleRate));
}

}  // namespace
}  // namespace jibester

namespace jibester {
namespace {

// Background music, then a byte of redirected input that comes only after
// the host has idled `late_idles` times for it, then the music's end.
Played read_late_input(Pace pace, int late_idles, int* idles) {
    MachineStart start;
    start.fast_clock = pace == Pace::fast;
    Rig rig(start);
    rig.redirect_both();
    rig.host.stdin_bytes = {'7'};
    rig.host.stdin_late_idles = late_idles;
    WallClockPacing pacing;
    if (pace != Pace::fast) rig.machine.set_pacing(pacing);
    Played played;
    rig.machine.timer().on_speaker_change = [&](std::uint64_t at, bool on, std::uint32_t count) {
        played.changes.push_back({at, on, count});
    };
    rig.run([](Runtime& rt) {
        play_music(rt, "MB T240 L16 O4 C D E F G");
        EXPECT_EQ(rt.machine.dos.read_stdin(), std::optional<std::uint8_t>('7'));
        EXPECT_FALSE(rt.machine.stdin_wanted());
        rt.machine.wait_until([&] { return !rt.sound.player.running; });
    });
    *idles = rig.host.stdin_idles;
    return played;
}

TEST(InputWait, ABytesWaitLetsTheMusicPlayOnAsIfItHadBeenThere) {
    int idles = 0;
    const Played at_once = read_late_input(Pace::fast, 0, &idles);
    EXPECT_EQ(idles, 0);
    ASSERT_GE(at_once.changes.size(), 5u);
    // Real time lets the clock run through the wait, so every note lands on
    // the clock it has when the byte is there at once and the music plays
    // after it. Only the end, which comes once the byte has, is later.
    const Played real = read_late_input(Pace::wall_clock, 40, &idles);
    EXPECT_EQ(idles, 40);
    ASSERT_EQ(real.changes.size(), at_once.changes.size());
    for (std::size_t i = 0; i + 1 < real.changes.size(); ++i) {
        EXPECT_EQ(real.changes[i], at_once.changes[i]) << "change " << i;
    }
    EXPECT_GT(real.changes.back().at, at_once.changes.back().at);
}

// The wall clock jumps by five minutes while the program waits for a key in
// silence.
class JumpingWallClock : public WallClockPacing {
public:
    double offset = 0;
    double wall_seconds() const override { return WallClockPacing::wall_seconds() + offset; }
};

class FiveMinutesLater : public testing::TestHost {
public:
    JumpingWallClock* clock = nullptr;
    void idle(Machine& machine, int timeout_ms) override {
        if (timeout_ms >= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
            return;
        }
        clock->offset += 300;
        machine.keyboard.push(key_word(0x1C, 0x0D));
    }
};

TEST(QuietWait, FiveMinutesOfSilenceGoToTheCaptureInOneBulkWrite) {
    FiveMinutesLater host;
    Machine machine(host);
    JumpingWallClock clock;
    host.clock = &clock;
    machine.set_pacing(clock);
    std::vector<std::int16_t> samples;
    std::vector<std::uint64_t> silences;
    machine.on_samples = [&](const std::int16_t* s, std::size_t n) {
        samples.insert(samples.end(), s, s + n);
    };
    machine.on_silence = [&](std::uint64_t n) { silences.push_back(n); };
    machine.ring_bell();
    const std::uint32_t ticks_before = machine.bios_tick_count();
    machine.read_key(true);
    ASSERT_EQ(silences.size(), 1u);
    EXPECT_GE(silences[0], 299u * SpeakerSound::kSampleRate);
    // What was rendered sample by sample: the bell and its dying away.
    EXPECT_LT(samples.size(), static_cast<std::size_t>(SpeakerSound::kSampleRate));
    EXPECT_EQ(samples.back(), 0);
    EXPECT_GE(machine.bios_tick_count() - ticks_before, 300u * 18u);
}

TEST(SpeakerSound, SilenceSkippedInBulkIsTheSilenceRenderedAndWhatFollowsIsTheSame) {
    constexpr std::uint64_t kQuietFrom = 200000, kToneAt = 4'000'000;
    auto render = [](bool skip) {
        SpeakerSound sound;
        sound.set_drive(10000, true, 1207);
        sound.set_drive(kQuietFrom, false, 1207);
        std::vector<std::int16_t> out;
        if (skip) {
            // As after a quiet wait: the sound dies away, then the silence is skipped.
            for (std::uint64_t at = kQuietFrom; sound.skip_silence(kToneAt) == 0; at += 12000) {
                sound.render_until(at, out);
            }
            out.resize(sound.samples_rendered(), 0);
        }
        sound.set_drive(kToneAt, true, 904);
        sound.set_drive(kToneAt + 100000, false, 904);
        sound.render_until(kToneAt + 200000, out);
        return out;
    };
    const auto rendered = render(false), skipped = render(true);
    EXPECT_EQ(skipped, rendered);
    // Nothing is skipped while the tone sounds or its edges are still to be rendered.
    SpeakerSound sounding;
    sounding.set_drive(0, true, 1207);
    EXPECT_EQ(sounding.skip_silence(100000), 0u);
}

}  // namespace
}  // namespace jibester
