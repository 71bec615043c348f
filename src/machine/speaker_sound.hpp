#pragma once
// The speaker's sound: its drive, stamped in timer clocks, becomes 48 kHz
// samples. Every edge of the square wave is a band-limited step placed at its
// exact fractional sample position, so no alias falls into the audible band.

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

namespace jibester {

class SpeakerSound {
public:
    static constexpr int kSampleRate = 48000;
    static constexpr double kTimerHz = 1193182.0;
    static constexpr int kHalfKernel = 32;  // samples each side of an edge
    // Above this the speaker's wave is inaudible and is rendered as its mean level.
    static constexpr double kHighestAudibleHz = 20000.0;

    // The square wave's level at the loudest volume (1), as a share of full
    // scale. The rest is headroom: after the 20 Hz high-pass each edge starts
    // from a drooped level, so the lowest tone the sound service makes
    // (37 Hz) peaks at 1.85 times the level, still below full scale.
    static constexpr double kLoudestLevel = 0.5;

    // `volume` from 0 (silent) to 1 (the loudest).
    explicit SpeakerSound(double volume = 0.5);

    // From `clocks` on the speaker is driven by a square wave of `count` timer
    // clocks (high for the first half, rounded up), or rests when `on` is false.
    void set_drive(std::uint64_t clocks, bool on, std::uint32_t count);
    // The machine's own bell: about 900 Hz for a quarter second; a ring while the
    // last one sounds restarts it.
    void ring_bell(std::uint64_t clocks);
    // The level follows over kFadeSamples (5 ms), so that a change in
    // mid-note (muting, say) makes no click.
    void set_volume(double volume);
    double volume() const { return volume_; }
    static constexpr int kFadeSamples = kSampleRate / 200;

    // Appends every sample whose band-limited edges are all known by `clocks`.
    void render_until(std::uint64_t clocks, std::vector<std::int16_t>& out);
    std::uint64_t samples_rendered() const { return next_sample_; }
    // Nobody listens: moves on to `clocks` at once, the wave restarting there.
    void skip_until(std::uint64_t clocks);
    // Nothing sounds, every edge made so far has been rendered whole, and
    // what followed has died away: every sample from here on is 0.
    bool at_rest() const;
    // At rest: moves past the samples render_until would give for `clocks`,
    // all of them 0, and returns how many. 0 while anything could still be heard.
    std::uint64_t skip_silence(std::uint64_t clocks);

    static double clocks_to_samples(double clocks) { return clocks * kSampleRate / kTimerHz; }
    static std::uint64_t samples_to_clocks(std::uint64_t samples) {
        return static_cast<std::uint64_t>(static_cast<double>(samples) * kTimerHz / kSampleRate);
    }
    // The first sample whose moment is not before `clocks`: what changes at
    // `clocks` is heard, and seen in a video's frames, from that sample on.
    static std::uint64_t first_sample_from(std::uint64_t clocks) {
        auto sample = static_cast<std::uint64_t>(clocks_to_samples(static_cast<double>(clocks)));
        while (sample > 0 && samples_to_clocks(sample - 1) >= clocks) --sample;
        while (samples_to_clocks(sample) < clocks) ++sample;
        return sample;
    }

private:
    struct Drive {
        std::uint64_t clocks;
        bool on;
        std::uint32_t count;
        bool bell = false;  // a ring of the bell rather than a change of drive
    };
    struct SquareVoice {
        bool sounding = false;  // an audible wave is running
        double level = 0;       // -1, 0 or +1
        double next_edge = 0;   // clocks
        double high_half = 0, low_half = 0;
    };

    void generate_until(double clocks);
    void run_voice(SquareVoice& voice, double until);
    void apply_drive(const Drive& drive);
    void start_wave(double at, std::uint32_t count);
    void start_bell(double clocks);
    void step(double clocks, double delta);

    double volume_;
    double gain_;  // the level now, on its way to `volume_`
    double fade_step_ = 0;
    std::deque<Drive> drives_;  // in time order
    Drive drive_{0, false, 0};
    SquareVoice speaker_;
    SquareVoice bell_;
    double bell_end_ = 0;
    double generated_until_ = 0;

    static constexpr int kRing = 1 << 13;
    std::array<float, kRing> correction_{};  // band-limited part of each step
    std::array<float, kRing> settled_{};     // whole steps, from the end of their kernel on
    std::uint64_t next_sample_ = 0;
    std::uint64_t pending_until_ = 0;  // one past the last sample a step reaches
    double level_ = 0;
    double highpass_in_ = 0, highpass_out_ = 0;
};

}  // namespace jibester
