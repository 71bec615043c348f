#pragma once
// The emulated PC: video adapter, keyboard, timer and speaker, firmware data
// and the operating system, presented to a person by a front end through
// HostLink.

#include <cstdint>
#include <functional>
#include <vector>

#include "machine/dos.hpp"
#include "machine/host_link.hpp"
#include "machine/keyboard.hpp"
#include "machine/pacing.hpp"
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
    // The clock leaves real time: whenever the program waits for the clock,
    // time jumps to the moment the wait ends.
    bool fast_clock = false;
    double volume = 0.5;  // of the loudest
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
    // A byte of redirected standard input that is not there yet is waited for
    // as a key is: time moves, sound plays out and the front end is tended.
    void wait_for_stdin();
    bool stdin_wanted() const { return stdin_wanted_; }
    // Keyboard service 01h/11h.
    std::optional<KeyWord> peek_key(bool enhanced) const { return keyboard.peek(enhanced); }

    // A processor fault (divide error 0, overflow 4) runs the handler at its vector.
    void raise_fault(std::uint8_t vector);

    // --- ports and interrupts ---
    // "Interrupts disabled". The clock moves only inside the program's waits,
    // so no interrupt comes between two instructions anyway; the guard marks
    // the sections that rely on that, and a wait inside one is a fault.
    class InterruptsOff {
    public:
        explicit InterruptsOff(Machine& machine) : machine_(machine) { ++machine_.interrupts_off_; }
        ~InterruptsOff() { --machine_.interrupts_off_; }
        InterruptsOff(const InterruptsOff&) = delete;
        InterruptsOff& operator=(const InterruptsOff&) = delete;

    private:
        Machine& machine_;
    };
    [[nodiscard]] InterruptsOff disable_interrupts() { return InterruptsOff(*this); }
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
    // Blocks the program until `done()` holds. It is checked after every
    // expiry of the timer, so the wait ends on the very tick where it first
    // holds. In real time the front end idles while the pacing holds time
    // back; with the fast clock time jumps from expiry to expiry.
    void wait_until(const std::function<bool()>& done);
    // Called after every expiry of channel 0 and the interrupt it raised, for
    // checks that must hold at every tick.
    std::function<void()> after_expiry;
    // Called whenever the clock has moved on, at every expiry and at the end
    // of each run of the clock, before the program acts at the new time.
    std::function<void()> on_clock_moved;
    // Real time follows `pacing`; until one is set, the machine's own wall clock.
    void set_pacing(Pacing& pacing) { pacing_ = &pacing; }

    // --- sound ---
    // Renders what is left at the end of the program, past the last edge, and
    // lets the listener play it out unless `at_once`.
    void finish_audio(bool at_once = false);
    // Every sample rendered, for capture.
    std::function<void(const std::int16_t* samples, std::size_t count)> on_samples;
    // Silence after a quiet wait, given as a count of zero samples rather than
    // through on_samples; unset, it goes to on_samples as zeros.
    std::function<void(std::uint64_t count)> on_silence;
    // The machine's own bell sound.
    void ring_bell();
    void set_volume(double volume);
    // Nothing sounds or is about to: the speaker rests, its last edge has been
    // rendered and has died away, and the timer ticks at the firmware's own rate.
    bool at_rest() const;

private:
    void raise_irq0();
    // Runs the timer up to `clocks`, stopping at the first expiry after which
    // `done` holds.
    void run_clock(std::uint64_t clocks, const std::function<bool()>* done);
    // One step of a real-time wait: run the clock as far as the pacing lets
    // it, or idle until it lets it go further.
    void pace(const std::function<bool()>& done);
    // After a quiet wait the clock is brought up to wall time in one step.
    void leave_quiet();
    // Renders the speaker up to `until` for capture and, if `heard` in real
    // time, for the pacing's listener.
    void render_audio(std::uint64_t until, bool heard);
    // Renders up to `until` after a quiet wait, its silence in bulk.
    void render_quiet(std::uint64_t until);
    void give_silence(std::uint64_t count);

    // The program waits for input from outside, a key or standard input.
    bool input_wanted() const { return key_wanted_ || stdin_wanted_; }

    bool key_wanted_ = false;
    bool stdin_wanted_ = false;
    int interrupts_off_ = 0;
    SpeakerSound speaker_sound_;
    Timer timer_;
    std::uint64_t now_ = 0;
    std::uint32_t bios_ticks_ = 0;
    bool fast_clock_;
    WallClockPacing wall_clock_;
    Pacing* pacing_ = &wall_clock_;
    bool quiet_ = false;
    double quiet_since_ = 0;
    std::vector<std::int16_t> samples_;
};

}  // namespace jibester
