/*
 * Turns timed speaker settings and bell rings into 16-bit samples. Settings and rings queue in
 * time order; rendering takes them off, runs two square-wave voices between them and adds each
 * level change to a ring buffer as a band-limited step. Samples are then summed from the ring,
 * high-pass filtered, scaled by the gain and written out. Times passed in must not run backwards,
 * and a sample is final only once time has passed it by half a kernel. When the sound is not
 * needed, stretches can be skipped while the state is kept consistent.
 */
#include "machine/speaker_sound.hpp"

#include <algorithm>
#include <cmath>

namespace jibester {

namespace {

constexpr int kPhases = 512;  // steps of the kernel table per sample
constexpr double kCutoffHz = 21500.0;
constexpr double kKaiserBeta = 9.0;
constexpr double kBellHz = 900.0;
constexpr double kBellSeconds = 0.25;
constexpr double kHighpassHz = 20.0;

// The feedback factor of a one-pole high-pass filter, just below 1. Rendering and silence skipping
// share it so that the filter decays alike in both.
double highpass_factor() {
    return 1 / (1 + 2 * M_PI * kHighpassHz / SpeakerSound::kSampleRate);
}

// Sums the power series, each term being the last times (x / 2k) squared. The window passes
// nothing above kKaiserBeta, for which 39 terms are ample.
double bessel_i0(double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 40; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
    }
    return sum;
}

// The step response of a Kaiser-windowed low-pass: 0 at -kHalfKernel samples,
// 1 at +kHalfKernel, sampled kPhases times per sample.
const std::vector<float>& step_table() {
    static const std::vector<float> table = [] {
        constexpr int half = SpeakerSound::kHalfKernel;
        const int points = 2 * half * kPhases + 1;
        const double fc = kCutoffHz / SpeakerSound::kSampleRate;
        std::vector<double> impulse(points);
        for (int i = 0; i < points; ++i) {
            const double x = static_cast<double>(i - half * kPhases) / kPhases;
            const double r = x / half;
            // Rounding could take 1 - r * r just below 0 at the ends, where the square root would
            // give NaN.
            const double window = bessel_i0(kKaiserBeta * std::sqrt(std::max(0.0, 1 - r * r))) /
                                  bessel_i0(kKaiserBeta);
            const double sinc = x == 0 ? 1 : std::sin(M_PI * 2 * fc * x) / (M_PI * 2 * fc * x);
            impulse[i] = 2 * fc * sinc * window;
        }
        std::vector<float> steps(points);
        double sum = 0;
        for (int i = 0; i < points; ++i) {
            // Integrates the impulse by the trapezoid rule to get the step.
            sum += i == 0 ? 0 : (impulse[i - 1] + impulse[i]) / 2;
            steps[i] = static_cast<float>(sum);
        }
        // Dividing by the total makes the last entry 1, so the table meets the full step that
        // takes over after it without a jump.
        for (float& s : steps) s = static_cast<float>(s / sum);
        return steps;
    }();
    return table;
}

}  // namespace

// The step table is built on the first edge rendered, so a run that renders
// nothing never pays for it.
SpeakerSound::SpeakerSound(double volume) : volume_(volume), gain_(volume) {}

void SpeakerSound::set_volume(double volume) {
    volume_ = volume;
    // Measured from the current gain, so a change during a fade goes on from where it is, and a
    // change of any size takes kFadeSamples samples.
    fade_step_ = std::abs(volume_ - gain_) / kFadeSamples;
}

void SpeakerSound::set_drive(std::uint64_t clocks, bool on, std::uint32_t count) {
    drives_.push_back({clocks, on, count});
}

void SpeakerSound::ring_bell(std::uint64_t clocks) {
    // Rings at the same moment sound as one: with no time between them
    // (input that never waits, the fast clock) they would otherwise pile up.
    if (!drives_.empty() && drives_.back().bell && drives_.back().clocks == clocks) return;
    drives_.push_back({clocks, false, 0, true});
}

// A ring while the bell still sounds only moves its end, leaving the wave in phase. Each half wave
// lasts about 663 timer clocks (1,193,182 / 900 / 2).
void SpeakerSound::start_bell(double now) {
    if (!bell_.sounding) {
        bell_.sounding = true;
        bell_.high_half = bell_.low_half = kTimerHz / kBellHz / 2;
        step(now, 1 - bell_.level);
        bell_.level = 1;
        bell_.next_edge = now + bell_.high_half;
    }
    bell_end_ = now + kBellSeconds * kTimerHz;
}

// Adds a level change of `delta` at a fractional sample position. Samples within kHalfKernel of it
// get their share in `correction_`, for that sample alone; from the first sample after them
// `settled_` carries the whole change into the running level.
void SpeakerSound::step(double clocks, double delta) {
    if (delta == 0) return;
    const double position = clocks_to_samples(clocks);
    const auto first = static_cast<std::int64_t>(std::ceil(position - kHalfKernel));
    const auto last = static_cast<std::int64_t>(std::floor(position + kHalfKernel));
    const std::vector<float>& table = step_table();
    // Samples already rendered cannot be changed, so the step begins at the next one.
    for (std::int64_t n = std::max<std::int64_t>(first, static_cast<std::int64_t>(next_sample_));
         n <= last; ++n) {
        // An edge at position 100.25 puts sample 100 a quarter sample before the middle of the
        // step, 128 table steps ahead of its centre.
        const double at = (static_cast<double>(n) - position + kHalfKernel) * kPhases;
        const auto index = static_cast<std::size_t>(at);
        const double frac = at - static_cast<double>(index);
        const double s = index + 1 < table.size()
                             ? table[index] + (table[index + 1] - table[index]) * frac
                             : 1.0;
        correction_[static_cast<std::size_t>(n) % kRing] += static_cast<float>(delta * s);
    }
    // A step whose whole kernel is already past settles in the next sample, or the level would
    // stay wrong from then on.
    const std::int64_t settled_at =
        std::max<std::int64_t>(last + 1, static_cast<std::int64_t>(next_sample_));
    settled_[static_cast<std::size_t>(settled_at) % kRing] += static_cast<float>(delta);
    pending_until_ = std::max(pending_until_, static_cast<std::uint64_t>(settled_at) + 1);
}

// Flips the voice at each edge strictly before `until`. An edge exactly at `until` waits, so that
// a setting made at that moment is applied first.
void SpeakerSound::run_voice(SquareVoice& voice, double until) {
    while (voice.sounding && voice.next_edge < until) {
        const double edge = voice.next_edge;
        if (&voice == &bell_ && edge >= bell_end_) break;
        step(edge, -2 * voice.level);
        voice.level = -voice.level;
        voice.next_edge += voice.level > 0 ? voice.high_half : voice.low_half;
    }
    // The bell goes back to level 0 from whichever half it was in. An end exactly at `until` is
    // left alone, so a ring at that moment can still prolong it.
    if (&voice == &bell_ && bell_.sounding && bell_end_ < until) {
        step(bell_end_, -bell_.level);
        bell_.level = 0;
        bell_.sounding = false;
    }
}

void SpeakerSound::apply_drive(const Drive& drive) {
    const double at = static_cast<double>(drive.clocks);
    // The timer takes a count of 0 as 65536, its slowest rate, about 18.2 Hz.
    const std::uint32_t count = drive.count == 0 ? 65536 : drive.count;
    const bool audible = drive.on && kTimerHz / count <= kHighestAudibleHz;
    // Compared before `drive_` is overwritten below.
    const bool same_wave = audible && speaker_.sounding && drive_.count == drive.count;
    drive_ = drive;
    if (same_wave) return;  // the wave runs on in its phase
    if (!audible) {
        // An inaudible wave is heard as its mean, which is the rest level.
        step(at, -speaker_.level);
        speaker_ = {};
        return;
    }
    // From rest this is a step of 1, from the low half a step of 2, and from the high half
    // nothing.
    step(at, 1 - speaker_.level);
    start_wave(at, count);
}

void SpeakerSound::start_wave(double at, std::uint32_t count) {
    speaker_.sounding = true;
    speaker_.level = 1;
    // An odd count gives its extra clock to the high half: 5 becomes 3 high and 2 low, so the
    // period stays exact.
    speaker_.high_half = (count + 1) / 2;
    speaker_.low_half = count / 2;
    speaker_.next_edge = at + speaker_.high_half;
}

void SpeakerSound::generate_until(double clocks) {
    while (!drives_.empty() && static_cast<double>(drives_.front().clocks) <= clocks) {
        const Drive drive = drives_.front();
        drives_.pop_front();
        // A setting that arrives for a time already generated takes effect where generation
        // stands. Both voices are run up to that point before it changes them.
        const double at = std::max(static_cast<double>(drive.clocks), generated_until_);
        run_voice(speaker_, at);
        run_voice(bell_, at);
        if (drive.bell) {
            start_bell(at);
        } else {
            apply_drive({static_cast<std::uint64_t>(at), drive.on, drive.count});
        }
    }
    run_voice(speaker_, clocks);
    run_voice(bell_, clocks);
    generated_until_ = std::max(generated_until_, clocks);
}

// Moves to `clocks` without producing samples. Only the newest speaker setting survives; bells,
// sounding or queued, are dropped.
void SpeakerSound::skip_until(std::uint64_t clocks) {
    while (!drives_.empty() && drives_.front().clocks <= clocks) {
        if (!drives_.front().bell) drive_ = drives_.front();
        drives_.pop_front();
    }
    // What was still to be rendered is never heard.
    for (std::uint64_t n = next_sample_; n < pending_until_ && n < next_sample_ + kRing; ++n) {
        correction_[n % kRing] = 0;
        settled_[n % kRing] = 0;
    }
    next_sample_ = static_cast<std::uint64_t>(clocks_to_samples(static_cast<double>(clocks)));
    pending_until_ = next_sample_;
    generated_until_ = static_cast<double>(clocks);
    bell_ = {};
    speaker_ = {};
    const std::uint32_t count = drive_.count == 0 ? 65536 : drive_.count;
    // The same test of audibility as in apply_drive; the two must agree, or skipping would change
    // what is heard afterwards.
    if (drive_.on && kTimerHz / count <= kHighestAudibleHz) {
        // The wave starts anew, its level already settled: no edge to render.
        start_wave(static_cast<double>(clocks), count);
    }
    // The filter's last input equals the new level and its output is 0, so the next sample starts
    // without a click.
    level_ = highpass_in_ = speaker_.level;

    highpass_out_ = 0;
}

bool SpeakerSound::at_rest() const {
    // The high-pass filter's output dies away after the last edge too; until
    // it rounds to 0, stopping would be a click.
    const double loudest = std::max(gain_, volume_) * kLoudestLevel * 32767.0;
    return drives_.empty() && !speaker_.sounding && !bell_.sounding &&
           next_sample_ >= pending_until_ && std::abs(highpass_out_ * loudest) < 0.5;
}

std::uint64_t SpeakerSound::skip_silence(std::uint64_t clocks) {
    if (!at_rest()) return 0;
    const auto known = static_cast<std::int64_t>(clocks_to_samples(static_cast<double>(clocks)));
    // An edge reaches kHalfKernel samples back, so later samples could still change. render_until
    // stops at the same bound.
    const std::int64_t last = known - kHalfKernel - 1;
    if (last < static_cast<std::int64_t>(next_sample_)) return 0;
    const auto count = static_cast<std::uint64_t>(last + 1) - next_sample_;
    // The filter's output dies away as it would have, sample by sample.
    highpass_out_ *= std::pow(highpass_factor(), static_cast<double>(count));

    next_sample_ += count;
    pending_until_ = next_sample_;
    generated_until_ = std::max(generated_until_, static_cast<double>(clocks));
    return count;
}

void SpeakerSound::render_until(std::uint64_t clocks, std::vector<std::int16_t>& out) {
    const double highpass = highpass_factor();
    const auto known = static_cast<std::int64_t>(clocks_to_samples(static_cast<double>(clocks)));
    const std::int64_t last = known - kHalfKernel - 1;
    // In slices, so that the ring never holds more than it has room for.
    constexpr std::int64_t kSlice = kRing / 2 - 4 * kHalfKernel;
    while (static_cast<std::int64_t>(next_sample_) <= last) {
        const std::int64_t slice_end =
            std::min<std::int64_t>(last, static_cast<std::int64_t>(next_sample_) + kSlice);
        // Edges are needed up to half a kernel past the slice's last sample, but none are made
        // beyond `clocks`.
        generate_until(std::min(static_cast<double>(clocks),
                                static_cast<double>(samples_to_clocks(
                                    static_cast<std::uint64_t>(slice_end + kHalfKernel + 1)))));
        for (; static_cast<std::int64_t>(next_sample_) <= slice_end; ++next_sample_) {
            const std::size_t slot = next_sample_ % kRing;
            level_ += settled_[slot];
            const double raw = level_ + correction_[slot];
            // The slot is used again kRing samples later, so it must be empty by then.
            settled_[slot] = 0;
            correction_[slot] = 0;
            // A constant input adds nothing here, so the output shrinks by the factor at each
            // sample and a steady level fades to silence.
            highpass_out_ = highpass * (highpass_out_ + raw - highpass_in_);
            highpass_in_ = raw;
            if (gain_ != volume_) {
                // Limiting at the volume makes the gain land on it exactly, which ends the fade.
                gain_ = gain_ < volume_ ? std::min(volume_, gain_ + fade_step_)
                                        : std::max(volume_, gain_ - fade_step_);
            }
            const double sample =
                std::clamp(highpass_out_ * gain_ * kLoudestLevel * 32767.0, -32768.0, 32767.0);
            out.push_back(static_cast<std::int16_t>(std::lround(sample)));
        }
    }
}

}  // namespace jibester
