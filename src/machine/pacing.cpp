#include "machine/pacing.hpp"

#include <cmath>

namespace jibester {

WallClockPacing::WallClockPacing() : start_(Clock::now()), anchor_time_(start_) {}

double WallClockPacing::wall_seconds() const {
    return std::chrono::duration<double>(Clock::now() - start_).count();
}

void WallClockPacing::restart_listener() {
    anchor_taken_ = taken_;
    anchor_time_ = Clock::now();
}

std::size_t WallClockPacing::lead() {
    const double heard =
        static_cast<double>(anchor_taken_) +
        std::chrono::duration<double>(Clock::now() - anchor_time_).count() * kSampleRate;
    if (heard >= static_cast<double>(taken_)) {
        // Run dry: the listener waits for the program from here on.
        if (taken_ > anchor_taken_) ++underruns_;
        restart_listener();
        return 0;
    }
    return static_cast<std::size_t>(static_cast<double>(taken_) - heard);
}

std::size_t WallClockPacing::samples_wanted() {
    if (quiet_) {
        quiet_ = false;
        restart_listener();
    }
    const std::size_t ahead = lead();
    return ahead >= kLeadSamples ? 0 : kLeadSamples - ahead;
}

int WallClockPacing::ms_until_wanted() {
    // Back when a third of the lead has been heard: a device may take a burst
    // of samples meanwhile, and a busy processor may wake the program late.
    constexpr std::size_t kRefillAt = kLeadSamples * 2 / 3;
    const std::size_t ahead = lead();
    if (ahead <= kRefillAt) return 0;
    return static_cast<int>(
        std::ceil(static_cast<double>(ahead - kRefillAt) * 1000.0 / kSampleRate));
}

void WallClockPacing::take(const std::int16_t*, std::size_t count) {
    taken_ += count;
}

int WallClockPacing::quiet_ms() {
    quiet_ = true;
    return -1;
}

}  // namespace jibester
