#pragma once
// The emulated PC: video adapter, keyboard, timer and speaker, firmware data
// and the operating system, presented to a person by a front end through
// HostLink.

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "machine/dos.hpp"
#include "machine/host_link.hpp"
#include "machine/keyboard.hpp"
#include "machine/speaker_sound.hpp"
#include "machine/timer.hpp"
#include "machine/video.hpp"

namespace jibester {

struct MachineStart {
    VideoStart video{};
    DosStart dos{};
    std::uint8_t model_byte = 0xFC;  // an AT-class machine
    bool enhanced_keyboard = true;
    bool floating_point = true;  // whether the floating-point support can start
    // The clock leaves real time: whenever the program waits, time jumps to the
    // moment the wait ends.
    bool fast_clock = false;
    double volume = 0.25;
};

class Machine {
public:
    explicit Machine(HostLink& host, const MachineStart& start = {});
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    HostLink& host;
    Video video;
    Keyboard keyboard;
    Dos dos;

    // Firmware data: the model byte at F000:FFFE and the keyboard flags at
    // 0040:0096, whose bit 4 tells of an enhanced keyboard.
    std::uint8_t model_byte;
    std::uint8_t keyboard_flags_96;
    bool floating_point;

    // Keyboard service 00h/10h: waits for a key through the front end.
    KeyWord read_key(bool enhanced);
    bool key_wanted() const { return key_wanted_; }
    // Keyboard service 01h/11h.
    std::optional<KeyWord> peek_key(bool enhanced) const { return keyboard.peek(enhanced); }

    // A processor fault (divide error 0, overflow 4) runs the handler at its vector.
    void raise_fault(std::uint8_t vector);

    // --- ports and interrupts ---
    // "Interrupts disabled": while the lock is held, no timer interrupt runs.
    // Interrupt handlers run with it held, so they may take it again.
    [[nodiscard]] std::unique_lock<std::recursive_mutex> disable_interrupts() {
        return std::unique_lock(interrupt_lock_);
    }
    void out(std::uint16_t port, std::uint8_t value);
    std::uint8_t in(std::uint16_t port);
    Timer& timer() { return timer_; }
    // The firmware's clock tick count, raised by its own 18.2 Hz timer handler.
    std::uint32_t bios_tick_count() const { return bios_ticks_; }

    // --- time ---
    // Timer clocks (1,193,182 a second) since the machine started.
    std::uint64_t now() const { return now_; }
    bool fast_clock() const { return fast_clock_; }
    // Runs the timer up to `clocks`, raising IRQ 0 at each expiry of channel 0.
    void advance_clock_to(std::uint64_t clocks);
    // Blocks the program until `done()` holds. In real time the front end idles
    // meanwhile and the clock's driver wakes it; with the fast clock time jumps.
    void wait_until(const std::function<bool()>& done);
    // Called by the clock's driver when a waiting program may go on; the front
    // end sets it to end its idle.
    void set_waker(std::function<void()> waker);

    // --- sound ---
    // The clock's real-time driver (the audio device, or a steady timer):
    // moves time on by `frames` samples and appends them to `out`.
    void run_audio(std::size_t frames, std::vector<std::int16_t>& out);
    // Renders whatever the fast clock has played; at the end, everything.
    void catch_up_audio();
    void finish_audio();
    // Every sample rendered, for capture (called on the clock's thread).
    std::function<void(const std::int16_t* samples, std::size_t count)> on_samples;
    // The machine's own bell sound.
    void ring_bell();
    void set_volume(double volume);

private:
    void raise_irq0();
    void deliver(std::vector<std::int16_t>& samples);

    bool key_wanted_ = false;
    std::recursive_mutex interrupt_lock_;
    SpeakerSound speaker_sound_;
    Timer timer_;
    std::uint64_t now_ = 0;
    std::uint32_t bios_ticks_ = 0;
    bool fast_clock_;
    std::function<bool()> wait_done_;
    std::function<void()> waker_;
    std::vector<std::int16_t> fast_samples_;
};

}  // namespace jibester
