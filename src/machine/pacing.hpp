#pragma once
// How the machine's time keeps step with the world's while the program waits.
// The machine renders the speaker a little ahead of what is heard; the pacing
// says how far ahead it may go and when to come back. Without pacing (the fast
// clock) time jumps straight to the end of every wait.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace jibester {

class Pacing {
public:
    virtual ~Pacing() = default;

    // Samples the machine may render now to keep its lead on the listener.
    virtual std::size_t samples_wanted() = 0;
    // Milliseconds until samples will be wanted again.
    virtual int ms_until_wanted() = 0;
    // What the machine rendered, in order; null when nobody listens and only
    // the count matters.
    virtual void take(const std::int16_t* samples, std::size_t count) = 0;
    // Whether anybody hears the samples, so that they are worth rendering.
    virtual bool listening() const = 0;
    // Nothing sounds and the program waits for a key: milliseconds for which
    // the listener still plays what it was given, or -1 once it has gone quiet.
    virtual int quiet_ms() = 0;
    // The program has ended: the listener may play out what it has, unless
    // `at_once`.
    virtual void finish(bool at_once) { (void)at_once; }
    // Wall time, for bringing the clock up after a quiet wait.
    virtual double wall_seconds() const = 0;
};

// Pacing by the wall clock alone: a listener that takes 48,000 samples a
// second and hears nothing. When the program falls behind (it computed for
// longer than the lead), the listener waits for it rather than the program
// racing to catch up.
class WallClockPacing : public Pacing {
public:
    // 150 ms: what a real sound server needs on a busy processor (measured).
    static constexpr std::size_t kLeadSamples = 7200;
    static constexpr double kSampleRate = 48000.0;

    WallClockPacing();

    std::size_t samples_wanted() override;
    int ms_until_wanted() override;
    void take(const std::int16_t* samples, std::size_t count) override;
    bool listening() const override { return false; }
    int quiet_ms() override;
    double wall_seconds() const override;

    // Times the listener found nothing to play.
    std::uint64_t underruns() const { return underruns_; }

protected:
    // Samples given but not yet heard.
    virtual std::size_t lead();
    // The listener starts again from what it was last given.
    void restart_listener();
    bool quiet_ = false;
    std::uint64_t underruns_ = 0;

private:
    using Clock = std::chrono::steady_clock;
    Clock::time_point start_;
    std::uint64_t taken_ = 0;         // every sample given
    std::uint64_t anchor_taken_ = 0;  // heard by `anchor_time_`
    Clock::time_point anchor_time_;
};

}  // namespace jibester
