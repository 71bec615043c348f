#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <optional>

#include "sound/tone.hpp"
#include "test_host.hpp"

namespace jibester {
namespace {

using testing::fast_machine;
using testing::Rig;

constexpr std::uint64_t kTick = 2048;  // timer clocks per sound tick

struct Drive {
    std::uint64_t at;
    bool on;
    std::uint32_t count;
};

// Each record that began, with its length, from the speaker's drive changes.
struct Played {
    std::uint32_t divisor;
    std::uint64_t ticks;
    std::uint64_t start;
};

std::vector<Played> records_played(const std::vector<Drive>& drives) {
    std::vector<Played> played;
    for (std::size_t i = 0; i + 1 < drives.size(); ++i) {
        if (!drives[i].on) continue;
        played.push_back(
            {drives[i].count, (drives[i + 1].at - drives[i].at) / kTick, drives[i].at});
    }
    return played;
}

TEST(SoundTone, LengthsFrequenciesAndRefusals) {
    struct Case {
        std::int16_t frequency;
        float duration;
        bool refused;
        int records;
        std::uint16_t ticks, divisor;
    } cases[] = {
        {400, 2.2f, false, 1, 72, 2982},
        {450, 2.2f, false, 1, 72, 2651},
        {500, 2.2f, false, 1, 72, 2386},
        {0, 1, false, 1, 33, 18},
        {37, 1, false, 1, 33, 32248},
        {32767, 1, false, 1, 33, 36},
        {440, 0.02f, false, 0, 0, 0},
        {440, 0.023f, false, 1, 1, 2711},
        {440, 0.25f, false, 1, 9, 2711},   // 5.5 units: 6, ties to even
        {440, 0.75f, false, 1, 24, 2711},  // 16.5 units: 16
        {440, 1985, false, 1, 65505, 2711},
        {440, 1986, false, 1, 65535, 2711},
        {440, 65535.49f, false, 1, 65535, 2711},
        {440, 65535.5f, true, 0, 0, 0},
        {36, 1, true, 0, 0, 0},
        {-440, 1, true, 0, 0, 0},
        {440, -0.0f, true, 0, 0, 0},
        {440, -1, true, 0, 0, 0},
        {440, INFINITY, true, 0, 0, 0},
        {440, NAN, true, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Rig rig(fast_machine());
        rig.host.stdout_console = false;
        rig.run([&](Runtime& rt) {
            if (c.refused) {
                EXPECT_THROW(sound_tone(rt, c.frequency, c.duration), ProgramStop)
                    << c.frequency << " " << c.duration;
                EXPECT_EQ(rt.frame.error_code, error::kIllegalFunctionCall);
            } else {
                sound_tone(rt, c.frequency, c.duration);
            }
            const auto queued = queued_records(rt);
            ASSERT_EQ(queued.size(), static_cast<std::size_t>(c.records))
                << c.frequency << " " << c.duration;
            if (c.records == 1) {
                EXPECT_EQ(queued[0].kind, 1);
                EXPECT_EQ(queued[0].ticks, c.ticks) << c.duration;
                EXPECT_EQ(queued[0].divisor, c.divisor) << c.frequency;
                EXPECT_EQ(rt.sound.player.waiting_notes, 1);
                EXPECT_TRUE(rt.sound.player.running);
            }
        });
    }
}

TEST(SoundTone, ZeroAndTheTiniestDurationsStopAllSoundAtOnce) {
    const float smallest_counted = std::ldexp(1.0f, -133);  // the lowest with upper 16 bits set
    struct Case {
        std::int16_t frequency;
        float duration;
        bool stops;
    } cases[] = {
        {1000, 0, true},
        {5, 0, true},
        {440, std::numeric_limits<float>::denorm_min(), true},
        {440, std::nextafter(smallest_counted, 0.0f), true},
        // From 2^-133 on the duration counts, rounds to no units and changes
        // nothing; the frequency is never looked at.
        {440, smallest_counted, false},
        {5, smallest_counted, false},
    };
    for (const Case& c : cases) {
        Rig rig(fast_machine());
        rig.host.stdout_console = false;
        bool returned = false;
        rig.run([&](Runtime& rt) {
            sound_tone(rt, 400, 5);
            sound_tone(rt, 450, 5);  // queued at once: the first has not begun
            sound_tone(rt, c.frequency, c.duration);
            returned = true;
            EXPECT_EQ(queued_records(rt).size(), c.stops ? 0u : 2u) << c.duration;
            EXPECT_EQ(rt.sound.player.running, !c.stops) << c.duration;
            EXPECT_EQ(rt.machine.timer().speaker_gated_on(), !c.stops) << c.duration;
        });
        EXPECT_TRUE(returned) << c.duration;
        EXPECT_EQ(rig.rt.frame.error_code, 0) << c.duration;
    }
}

TEST(SoundTone, ThreeTonesPlayBackToBackAndReturnAtTheLastTickOfEach) {
    Rig rig(fast_machine());
    std::vector<Drive> drives;
    rig.machine.timer().on_speaker_change = [&](std::uint64_t at, bool on, std::uint32_t count) {
        drives.push_back({at, on, count});
    };
    std::vector<std::uint64_t> returned;
    rig.run([&](Runtime& rt) {
        for (std::int16_t hz : std::array<std::int16_t, 3>{400, 450, 500}) {
            sound_tone(rt, hz, 2.2f);
            returned.push_back(rt.machine.now());
        }
        rt.machine.wait_until([&] { return !rt.sound.player.running; });
    });
    const auto played = records_played(drives);
    ASSERT_EQ(played.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(played[i].ticks, 72u);
    EXPECT_EQ(played[1].start, played[0].start + 72 * kTick);
    EXPECT_EQ(played[0].start % kTick, 0u);  // ticks keep the clock's 2,048 grid
    // The first returns at once; so does the second, since before the first tick
    // one note waits and nothing sounds. The third waits for the first tone's last tick.
    EXPECT_EQ(returned[0], 0u);
    EXPECT_EQ(returned[1], 0u);
    EXPECT_EQ(returned[2], played[0].start + 71 * kTick);
}

TEST(SoundTone, AThirtyNinthRecordWaitsForTheNextRecordToBegin) {
    Rig rig(fast_machine());
    std::vector<Drive> drives;
    rig.machine.timer().on_speaker_change = [&](std::uint64_t at, bool on, std::uint32_t count) {
        drives.push_back({at, on, count});
    };
    std::uint64_t returned = 0;
    rig.run([&](Runtime& rt) {
        rt.sound.player.background = true;  // no foreground wait before queueing
        for (int i = 0; i < 38; ++i) ASSERT_EQ(sound_enqueue(rt, 1, 440, 10), Enqueued::accepted);
        EXPECT_EQ(sound_enqueue(rt, 1, 440, 10), Enqueued::queue_full);
        sound_start(rt);
        // Once the first record sounds, one more fills the queue again.
        rt.machine.wait_until([&] { return rt.sound.player.ticks_left != 0; });
        ASSERT_EQ(sound_enqueue(rt, 1, 440, 10), Enqueued::accepted);
        sound_tone(rt, 880, 1);
        returned = rt.machine.now();
        const auto queued = queued_records(rt);
        ASSERT_EQ(queued.size(), 38u);
        EXPECT_EQ(queued.back().divisor, 1355);
        EXPECT_EQ(rt.sound.player.waiting_notes, 38);
        rt.machine.wait_until([&] { return !rt.sound.player.running; });
    });
    const auto played = records_played(drives);
    ASSERT_EQ(played.size(), 40u);
    EXPECT_EQ(returned, played[1].start);  // the very tick the second record begins
    EXPECT_EQ(played[1].start, played[0].start + 15 * kTick);
    EXPECT_EQ(played.back().divisor, 1355u);
    EXPECT_EQ(played.back().ticks, 33u);
}

TEST(SoundBusy, TrueFromTwoWaitingNotesOrTwoTicksLeft) {
    struct Case {
        std::uint16_t waiting, ticks;
        bool busy;
    } cases[] = {{0, 0, false}, {1, 0, false}, {0, 1, false}, {1, 1, false},
                 {2, 0, true},  {0, 2, true},  {1, 2, true},  {3, 5, true}};
    Rig rig(fast_machine());
    rig.run([&](Runtime& rt) {
        for (const Case& c : cases) {
            rt.sound.player.waiting_notes = c.waiting;
            rt.sound.player.ticks_left = c.ticks;
            EXPECT_EQ(sound_busy(rt), c.busy) << c.waiting << " " << c.ticks;
        }
        rt.sound.player.waiting_notes = 0;
        rt.sound.player.ticks_left = 0;
    });
}

TEST(SoundBusy, FollowsAPlaybackTickByTick) {
    Rig rig(fast_machine());
    std::vector<bool> busy;  // before the first tick, then after each
    rig.run([&](Runtime& rt) {
        rt.sound.player.background = true;
        // A note of 3 ticks, a gap of 1, a note of 1 tick and one of 3.
        ASSERT_EQ(sound_enqueue(rt, 1, 440, 2), Enqueued::accepted);
        ASSERT_EQ(sound_enqueue(rt, 0, 0, 1), Enqueued::accepted);
        ASSERT_EQ(sound_enqueue(rt, 1, 440, 1), Enqueued::accepted);
        ASSERT_EQ(sound_enqueue(rt, 1, 440, 2), Enqueued::accepted);
        sound_start(rt);
        std::optional<std::uint64_t> last;
        rt.machine.wait_until([&] {
            if (last != rt.machine.now()) {
                last = rt.machine.now();
                busy.push_back(sound_busy(rt));
            }
            return !rt.sound.player.running;
        });
    });
    // Three notes wait, then two while the first and the gap sound (ticks 1 to
    // 4); the 1-tick note leaves one waiting and is in its last tick (5); the
    // last note has ticks 6 to 8, and tick 9 finds the queue empty.
    EXPECT_EQ(busy,
              (std::vector<bool>{true, true, true, true, true, false, true, true, false, false}));
}

TEST(Beep, RingsOnlyOnceTheQueueHasPlayedOut) {
    for (bool background : {false, true}) {
        SCOPED_TRACE(background ? "background" : "foreground");
        Rig rig(fast_machine());
        std::vector<Drive> drives;
        rig.machine.timer().on_speaker_change = [&](std::uint64_t at, bool on,
                                                    std::uint32_t count) {
            drives.push_back({at, on, count});
        };
        rig.run([&](Runtime& rt) {
            rt.sound.player.background = background;
            beep(rt);  // idle player: at once
            EXPECT_EQ(rt.machine.now(), 0u);
            sound_tone(rt, 400, 2.2f);
            sound_tone(rt, 450, 2.2f);
            beep(rt);
            EXPECT_FALSE(rt.sound.player.running);
        });
        const auto played = records_played(drives);
        ASSERT_EQ(played.size(), 2u);
        ASSERT_EQ(rig.host.bell_times.size(), 2u);
        // The tick after the second tone's last one finds the queue empty.
        EXPECT_EQ(rig.host.bell_times[1], played[1].start + 72 * kTick);
    }
}

TEST(Player, PassesEveryThirtySecondTickToTheSystemClock) {
    Rig rig(fast_machine());
    rig.run([](Runtime& rt) {
        const std::uint32_t before = rt.machine.bios_tick_count();
        sound_tone(rt, 400, 10);  // 330 ticks, then one that finds the queue empty
        rt.machine.wait_until([&] { return !rt.sound.player.running; });
        EXPECT_EQ(rt.machine.bios_tick_count() - before, 11u);  // ticks 1, 33, ... 321
    });
}

TEST(Player, ShutdownCutsSoundAndGivesTheQueueBlockBack) {
    Rig rig(fast_machine());
    std::uint32_t free_while_running = 0;
    rig.run([&](Runtime& rt) {
        sound_tone(rt, 400, 100);
        free_while_running = rt.machine.dos.largest_free_block();
    });
    EXPECT_FALSE(rig.machine.timer().speaker_gated_on());
    EXPECT_EQ(rig.machine.dos.largest_free_block(), free_while_running + 16);
}

TEST(Player, NoMemoryForTheQueueIsErrorSeven) {
    MachineStart start = fast_machine();
    start.dos.memory_paragraphs = 0x100 + 0x400 + 0x1000;  // the program fills it all
    Rig rig(start);
    rig.host.stdout_console = false;
    bool ran = false;
    rig.run([&](Runtime&) { ran = true; });
    EXPECT_FALSE(ran);
    EXPECT_EQ(rig.host.stdout_bytes,
              "\r\nOut of memory in module JIBSTER7 at address 0000:0000\r\n");
}

// --- the speaker's sound ---

std::vector<std::int16_t> render_tone(std::uint32_t count, std::size_t samples) {
    SpeakerSound sound;
    sound.set_drive(0, true, count);
    std::vector<std::int16_t> out;
    sound.render_until(SpeakerSound::samples_to_clocks(samples + 100), out);
    out.resize(samples);
    return out;
}

void fft(std::vector<std::complex<double>>& a) {
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2 * M_PI / static_cast<double>(len));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> wn = 1;
            for (std::size_t k = 0; k < len / 2; ++k, wn *= w) {
                const auto u = a[i + k], v = a[i + k + len / 2] * wn;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

// Power below 20 kHz away from the tone's harmonics, against the tone's, in dB.
double alias_level_db(std::uint32_t count) {
    constexpr std::size_t n = 1 << 16;
    const auto samples = render_tone(count, n + 4096);
    std::vector<std::complex<double>> bins(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double x = 2 * M_PI * static_cast<double>(i) / (n - 1);
        const double window =
            0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
        bins[i] = samples[i + 4096] * window;  // past the high-pass filter's settling
    }
    fft(bins);
    const double hz_per_bin = 48000.0 / n;
    const double f0 = 1193182.0 / count;
    double tone = 0, rest = 0;
    for (std::size_t k = 1; k < n / 2; ++k) {
        const double f = static_cast<double>(k) * hz_per_bin;
        if (f > 20000 || f < 30) continue;
        const double power = std::norm(bins[k]);
        const double harmonic = std::round(f / f0);
        const bool near_harmonic = harmonic >= 1 && std::fabs(f - harmonic * f0) < 6 * hz_per_bin;
        if (near_harmonic && harmonic == 1) tone += power;
        if (!near_harmonic) rest += power;
    }
    return 10 * std::log10(rest / tone);
}

TEST(SpeakerSound, AliasesOfEveryTitleNoteLieFiftyDecibelsUnderTheTone) {
    for (std::uint32_t divisor : {2982u, 2651u, 2386u, 1207u, 1139u, 1015u, 1075u, 904u, 1355u,
                                  1521u, 1280u, 1612u, 1810u, 2032u}) {
        EXPECT_LT(alias_level_db(divisor), -50.0) << "divisor " << divisor;
    }
}

TEST(SpeakerSound, AtTheLoudestNoToneOfTheServiceOrBellReachesFullScale) {
    // From the lowest tone (37 Hz, where the high-pass droops most) to the
    // highest audible ones, and the bell, started from rest and at steady state.
    for (std::uint32_t count : {32248u, 16000u, 2982u, 904u, 100u, 60u, 0u}) {
        SpeakerSound sound(1.0);
        if (count == 0) {
            sound.ring_bell(0);
        } else {
            sound.set_drive(0, true, count);
        }
        std::vector<std::int16_t> out;
        sound.render_until(SpeakerSound::samples_to_clocks(96000), out);
        int peak = 0;
        for (std::int16_t s : out) peak = std::max(peak, std::abs(static_cast<int>(s)));
        EXPECT_LT(peak, 32767) << "count " << count;
        EXPECT_GT(peak, 32767 * SpeakerSound::kLoudestLevel * 0.9) << "count " << count;
    }
}

TEST(SpeakerSound, MutingAndUnmutingInMidNoteFadeWithoutAStep) {
    constexpr std::uint64_t kMuteAt = 24000 + 30, kUnmuteAt = 36000 + 30, kEnd = 48000;
    for (std::uint32_t count : {2982u, 904u}) {  // the title's first tone, a high note
        SCOPED_TRACE(count);
        auto render = [count](bool mute) {
            SpeakerSound sound(1.0);
            sound.set_drive(0, true, count);
            std::vector<std::int16_t> out;
            sound.render_until(SpeakerSound::samples_to_clocks(kMuteAt), out);
            if (mute) sound.set_volume(0);
            sound.render_until(SpeakerSound::samples_to_clocks(kUnmuteAt), out);
            if (mute) sound.set_volume(1);
            sound.render_until(SpeakerSound::samples_to_clocks(kEnd), out);
            return out;
        };
        const auto tone = render(false), muted = render(true);
        ASSERT_EQ(muted.size(), tone.size());
        // Away from the wave's own edges a cut would be a step of the wave's
        // whole level; a fade is a slope of its level over kFadeSamples.
        const int level = static_cast<int>(32767 * SpeakerSound::kLoudestLevel);
        auto near_edge = [&](std::size_t n) {
            for (std::size_t k = n - 3; k <= n + 3 && k < tone.size(); ++k) {
                if (std::abs(tone[k] - tone[k - 1]) > level / 4) return true;
            }
            return false;
        };
        int tone_slope = 0, muted_slope = 0, edge_step = 0, muted_edge_step = 0;
        for (std::size_t n = 4800; n < tone.size(); ++n) {
            const int t = std::abs(tone[n] - tone[n - 1]), m = std::abs(muted[n] - muted[n - 1]);
            if (near_edge(n)) {
                edge_step = std::max(edge_step, t);
                muted_edge_step = std::max(muted_edge_step, m);
            } else {
                tone_slope = std::max(tone_slope, t);
                muted_slope = std::max(muted_slope, m);
            }
        }
        EXPECT_LE(muted_edge_step, edge_step);
        EXPECT_LE(muted_slope, tone_slope + 2 * level / SpeakerSound::kFadeSamples);
        // Silent from the end of the fade until the sound comes back (each
        // change meets the samples rendered by then, a kernel's width early).
        const auto silence_end = muted.begin() + kUnmuteAt - SpeakerSound::kHalfKernel - 1;
        EXPECT_EQ(std::find_if(muted.begin() + kMuteAt + SpeakerSound::kFadeSamples, silence_end,
                               [](std::int16_t v) { return v != 0; }),
                  silence_end);
        EXPECT_EQ(muted.back(), tone.back());
    }
}

TEST(SpeakerSound, AnInaudibleCountIsSilentWithoutAClick) {
    for (std::uint32_t count : {18u, 50u}) {
        const auto samples = render_tone(count, 4800);
        for (std::int16_t s : samples) ASSERT_EQ(s, 0) << count;
    }
}

TEST(SpeakerSound, EdgesLandAtTheirExactSample) {
    // A tone from clock 100,000 and a rest from clock 300,000: each level change
    // crosses half height within a sample of its exact position.
    SpeakerSound sound;
    sound.set_drive(100000, true, 4000);  // 298 Hz: long half-cycles
    sound.set_drive(300000, false, 4000);
    std::vector<std::int16_t> out;
    sound.render_until(400000, out);
    const double half = 0.5 * 0.5 * SpeakerSound::kLoudestLevel * 32767;
    auto crossing = [&](double from_sample, double level) {
        for (auto n = static_cast<std::size_t>(from_sample) - 40; n < out.size(); ++n) {
            if (out[n] > level) return static_cast<double>(n);
        }
        return -1.0;
    };
    const double start = SpeakerSound::clocks_to_samples(100000);
    EXPECT_NEAR(crossing(start, half), start, 1.0);
    // 99 half-cycles later the wave is low, and rises to rest at 300,000 clocks.
    const double stop = SpeakerSound::clocks_to_samples(300000);
    EXPECT_NEAR(crossing(stop, -half), stop, 1.0);
}

TEST(SpeakerSound, RecordEdgesOfAFastRunLandOnTheirTicks) {
    Rig rig(fast_machine());
    std::vector<std::int16_t> samples;
    rig.machine.on_samples = [&](const std::int16_t* s, std::size_t n) {
        samples.insert(samples.end(), s, s + n);
    };
    std::vector<Drive> drives;
    rig.machine.timer().on_speaker_change = [&](std::uint64_t at, bool on, std::uint32_t count) {
        drives.push_back({at, on, count});
    };
    rig.run([](Runtime& rt) {
        sound_tone(rt, 100, 1);  // 33 ticks of a 100 Hz tone: 5 ms half-cycles
        sound_tone(rt, 0, 1);    // then 33 ticks of silence
        rt.machine.wait_until([&] { return !rt.sound.player.running; });
    });
    rig.machine.finish_audio();
    const auto played = records_played(drives);
    ASSERT_EQ(played.size(), 2u);
    const double tone_start = SpeakerSound::clocks_to_samples(static_cast<double>(played[0].start));
    const double rest_start = SpeakerSound::clocks_to_samples(static_cast<double>(played[1].start));
    EXPECT_EQ(played[1].start - played[0].start, 33 * kTick);
    ASSERT_GT(samples.size(), static_cast<std::size_t>(rest_start) + 100);
    const double half = 0.5 * 0.5 * SpeakerSound::kLoudestLevel * 32767;
    auto first_over = [&](double from) {
        for (auto n = static_cast<std::size_t>(from) - 30; n < samples.size(); ++n) {
            if (std::abs(samples[n]) > half) return static_cast<double>(n);
        }
        return -1.0;
    };
    EXPECT_NEAR(first_over(tone_start), tone_start, 1.0);
    // The silence starts at its tick: from there on the speaker only settles.
    for (auto n = static_cast<std::size_t>(rest_start) + 40; n < samples.size(); ++n) {
        ASSERT_LT(std::abs(samples[n]), half) << n;
    }
}

}  // namespace
}  // namespace jibester
