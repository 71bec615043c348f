#include "machine/machine.hpp"

namespace jibester {

Machine::Machine(HostLink& host_link, const MachineStart& start)
    : host(host_link),
      video(start.video),
      dos(*this, start.dos),
      model_byte(start.model_byte),
      keyboard_flags_96(start.enhanced_keyboard ? 0x10 : 0x00),
      floating_point(start.floating_point),
      speaker_sound_(start.volume),
      timer_(speaker_sound_),
      fast_clock_(start.fast_clock) {
    // The firmware's own clock tick: count it and acknowledge the interrupt.
    dos.set_vector(0x08, [this] {
        ++bios_ticks_;
        out(0x20, 0x20);
    });
    dos.set_vector(0x09, [] {});
}

KeyWord Machine::read_key(bool enhanced) {
    key_wanted_ = true;
    try {
        while (keyboard.empty()) host.idle(*this);
    } catch (...) {
        key_wanted_ = false;
        throw;
    }
    key_wanted_ = false;
    return *keyboard.take(enhanced);
}

void Machine::raise_fault(std::uint8_t vector) {
    if (auto handler = dos.get_vector(vector)) handler();
}

void Machine::out(std::uint16_t port, std::uint8_t value) {
    auto lock = disable_interrupts();
    timer_.write_port(port, value, now_);
}

std::uint8_t Machine::in(std::uint16_t port) {
    auto lock = disable_interrupts();
    return timer_.read_port(port);
}

void Machine::raise_irq0() {
    // Copied first: the handler may put another in its place.
    const InterruptHandler handler = dos.get_vector(0x08);
    if (handler) handler();
}

void Machine::advance_clock_to(std::uint64_t clocks) {
    {
        auto lock = disable_interrupts();
        if (timer_.take_held_request()) raise_irq0();
        while (timer_.next_expiry() <= clocks) {
            now_ = timer_.next_expiry();
            if (timer_.expire()) raise_irq0();
        }
        now_ = std::max(now_, clocks);
        if (wait_done_ && waker_ && wait_done_()) waker_();
    }
}

void Machine::set_waker(std::function<void()> waker) {
    auto lock = disable_interrupts();
    waker_ = std::move(waker);
}

void Machine::wait_until(const std::function<bool()>& done) {
    if (fast_clock_) {
        while (!done()) {
            std::uint64_t next;
            {
                auto lock = disable_interrupts();
                next = timer_.next_expiry();
            }
            advance_clock_to(next);
        }
        catch_up_audio();
        return;
    }
    {
        auto lock = disable_interrupts();
        wait_done_ = done;
    }
    try {
        while (!done()) host.idle(*this);
    } catch (...) {
        auto lock = disable_interrupts();
        wait_done_ = nullptr;
        throw;
    }
    auto lock = disable_interrupts();
    wait_done_ = nullptr;
}

void Machine::deliver(std::vector<std::int16_t>& samples) {
    if (on_samples && !samples.empty()) on_samples(samples.data(), samples.size());
}

void Machine::run_audio(std::size_t frames, std::vector<std::int16_t>& out_samples) {
    const std::size_t first = out_samples.size();
    std::uint64_t target;
    {
        auto lock = disable_interrupts();
        // Time runs ahead of the samples by the width of an edge, so that every
        // edge a sample depends on is known when it is rendered.
        target = SpeakerSound::samples_to_clocks(speaker_sound_.samples_rendered() + frames +
                                                 SpeakerSound::kHalfKernel + 1);
    }
    advance_clock_to(target);
    auto lock = disable_interrupts();
    speaker_sound_.render_until(now_, out_samples);
    if (on_samples && out_samples.size() > first) {
        on_samples(out_samples.data() + first, out_samples.size() - first);
    }
}

void Machine::catch_up_audio() {
    auto lock = disable_interrupts();
    if (!on_samples) {
        speaker_sound_.skip_until(now_);  // the fast clock has nobody to play to
        return;
    }
    fast_samples_.clear();
    speaker_sound_.render_until(now_, fast_samples_);
    deliver(fast_samples_);
}

void Machine::finish_audio() {
    auto lock = disable_interrupts();
    fast_samples_.clear();
    // Past the last edge's kernel, so that the last change is heard whole.
    speaker_sound_.render_until(
        now_ + SpeakerSound::samples_to_clocks(2 * SpeakerSound::kHalfKernel + 2), fast_samples_);
    deliver(fast_samples_);
}

void Machine::ring_bell() {
    auto lock = disable_interrupts();
    speaker_sound_.ring_bell(now_);
}

void Machine::set_volume(double volume) {
    auto lock = disable_interrupts();
    speaker_sound_.set_volume(volume);
}

}  // namespace jibester
