/*
 * Port writes set up the channel counts, the interrupt mask and the speaker gate here, and an
 * expiry of channel 0 becomes at most one interrupt in service at a time. Counts arrive a byte at
 * a time through a latch per channel. A whole count for channel 0 waits for the next expiry, while
 * one for channel 2 reaches the speaker at once. A request that cannot be delivered stays as a
 * flag until take_held_request finds the line free.
 */
#include "machine/timer.hpp"

#include "machine/speaker_sound.hpp"

namespace jibester {

std::optional<std::uint32_t> Timer::Latch::take(std::uint8_t byte) {
    if (!high_next) {
        low = byte;
        high_next = true;
        return std::nullopt;
    }
    high_next = false;
    // The low byte comes first: A9h then 04h gives 04A9h, 1193 clocks.
    const std::uint32_t count = static_cast<std::uint32_t>(byte << 8 | low);
    return count == 0 ? kFullCount : count;
}

void Timer::write_port(std::uint16_t port, std::uint8_t value, std::uint64_t now) {
    switch (port) {
        case 0x20:
            if (value == 0x20) in_service_ = false;  // end of interrupt
            break;
        case 0x21:
            mask_ = value;
            break;
        case 0x40:
            if (auto count = channel0_latch_.take(value)) channel0_next_count_ = *count;
            break;
        case 0x42:
            if (auto count = channel2_latch_.take(value)) {
                channel2_count_ = *count;
                update_speaker(now);
            }
            break;
        case 0x43: {
            const int channel = value >> 6;
            if (channel == 0) channel0_latch_ = {};
            if (channel == 2) {
                // A new mode holds the output until a count is written.
                channel2_latch_ = {};
                channel2_count_.reset();
                update_speaker(now);
            }
            break;
        }
        case 0x61:
            port61_ = value;
            update_speaker(now);
            break;
        default:
            break;
    }
}

std::uint8_t Timer::read_port(std::uint16_t port) const {
    switch (port) {
        case 0x21:
            return mask_;
        case 0x61:
            return port61_;
        default:
            return 0xFF;
    }
}

bool Timer::expire() {
    if (channel0_next_count_) {
        channel0_count_ = *channel0_next_count_;
        channel0_next_count_.reset();
    }
    // The expiry moves on even when no interrupt is raised, so a masked spell does not shift the
    // later ones.
    next_expiry_ += channel0_count_;
    if (irq0_masked() || in_service_) {
        // This is one flag, not a tally: several expiries during one handler leave a single
        // request.
        request_pending_ = true;
        return false;
    }
    request_pending_ = false;
    in_service_ = true;
    return true;
}

bool Timer::take_held_request() {
    if (!request_pending_ || irq0_masked() || in_service_) return false;
    request_pending_ = false;
    in_service_ = true;
    return true;
}

void Timer::update_speaker(std::uint64_t now) {
    const bool on = speaker_gated_on() && channel2_count_.has_value();
    speaker_.set_drive(now, on, channel2_count_.value_or(0));
    if (on_speaker_change) on_speaker_change(now, on, channel2_count_.value_or(0));
}

}  // namespace jibester
