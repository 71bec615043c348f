#pragma once
// The interval timer's channels 0 and 2, the interrupt controller's line for
// IRQ 0, and the speaker gate of port 61h, as the program reaches them through
// ports 20h, 21h, 40h, 42h, 43h and 61h.

#include <cstdint>
#include <functional>
#include <optional>

namespace jibester {

class SpeakerSound;

class Timer {
public:
    static constexpr std::uint32_t kFullCount = 65536;  // a count of 0 written

    explicit Timer(SpeakerSound& speaker) : speaker_(speaker) {}

    void write_port(std::uint16_t port, std::uint8_t value, std::uint64_t now);
    std::uint8_t read_port(std::uint16_t port) const;

    // Channel 0 ends its count at `next_expiry`; the count written meanwhile
    // takes over from then on, as mode 3 does.
    std::uint64_t next_expiry() const { return next_expiry_; }
    // Moves past the expiry; returns whether IRQ 0 is to be raised now.
    bool expire();
    // A request held back by the mask or an unfinished handler, now deliverable.
    bool take_held_request();
    std::uint32_t channel0_count() const { return channel0_count_; }
    std::uint32_t channel2_count() const { return channel2_count_.value_or(0); }
    bool irq0_masked() const { return (mask_ & 1) != 0; }
    bool speaker_gated_on() const { return (port61_ & 3) == 3; }
    // Told of every change of the speaker's drive, as the sound hears it.
    std::function<void(std::uint64_t now, bool on, std::uint32_t count)> on_speaker_change;

private:
    struct Latch {
        bool high_next = false;
        std::uint8_t low = 0;
        // Returns the whole count once its second byte has come.
        std::optional<std::uint32_t> take(std::uint8_t byte);
    };
    void update_speaker(std::uint64_t now);

    SpeakerSound& speaker_;
    std::uint32_t channel0_count_ = kFullCount;
    std::optional<std::uint32_t> channel0_next_count_;
    std::uint64_t next_expiry_ = kFullCount;
    Latch channel0_latch_, channel2_latch_;
    std::optional<std::uint32_t> channel2_count_;  // none until one is written
    std::uint8_t mask_ = 0;
    bool in_service_ = false;
    bool request_pending_ = false;
    std::uint8_t port61_ = 0;
};

}  // namespace jibester
