#include "machine/machine.hpp"

#include <cassert>
#include <limits>

namespace jibester {

namespace {
constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
}  // namespace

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

namespace {
// Raises a flag for the length of a wait, however the wait ends.
class Raised {
public:
    explicit Raised(bool& flag) : flag_(flag) { flag_ = true; }
    ~Raised() { flag_ = false; }
    Raised(const Raised&) = delete;
    Raised& operator=(const Raised&) = delete;

private:
    bool& flag_;
};
}  // namespace

KeyWord Machine::read_key(bool enhanced) {
    {
        const Raised wanted(key_wanted_);
        wait_until([this] { return !keyboard.empty(); });
    }
    return *keyboard.take(enhanced);
}

void Machine::wait_for_stdin() {
    const Raised wanted(stdin_wanted_);
    wait_until([this] { return host.stdin_ready(); });
}

void Machine::raise_fault(std::uint8_t vector) {
    if (auto handler = dos.get_vector(vector)) handler();
}

void Machine::out(std::uint16_t port, std::uint8_t value) {
    timer_.write_port(port, value, now_);
}

std::uint8_t Machine::in(std::uint16_t port) {
    return timer_.read_port(port);
}

void Machine::raise_irq0() {
    // Copied first: the handler may put another in its place.
    const InterruptHandler handler = dos.get_vector(0x08);
    if (handler) handler();
}

void Machine::run_clock(std::uint64_t clocks, const std::function<bool()>* done) {
    assert(interrupts_off_ == 0 && "the clock moved with interrupts disabled");
    if (timer_.take_held_request()) raise_irq0();
    while (timer_.next_expiry() <= clocks) {
        now_ = timer_.next_expiry();
        if (on_clock_moved) on_clock_moved();
        if (timer_.expire()) raise_irq0();
        if (after_expiry) after_expiry();
        if (done && (*done)()) return;
    }
    if (clocks > now_) {
        now_ = clocks;
        if (on_clock_moved) on_clock_moved();
    }
}

void Machine::advance_clock_to(std::uint64_t clocks) {
    run_clock(clocks, nullptr);
}

bool Machine::at_rest() const {
    return timer_.channel0_count() == Timer::kFullCount && speaker_sound_.at_rest();
}

void Machine::wait_until(const std::function<bool()>& done) {
    if (done()) return;  // no time passes
    do {
        if (!fast_clock_) {
            pace(done);
        } else if (input_wanted()) {
            host.idle(*this, kIdleForever);  // input takes no time
        } else {
            run_clock(kNever, &done);
        }
    } while (!done());
    if (fast_clock_) render_audio(now_, false);
    if (quiet_) leave_quiet();
}

void Machine::pace(const std::function<bool()>& done) {
    if (input_wanted() && at_rest()) {
        if (!quiet_) {
            quiet_ = true;
            quiet_since_ = pacing_->wall_seconds();
        }
        host.idle(*this, pacing_->quiet_ms());
        return;
    }
    if (quiet_) leave_quiet();
    if (const std::size_t wanted = pacing_->samples_wanted()) {
        // Time runs ahead of the samples by the width of an edge, so that
        // every edge a sample depends on is known when it is rendered.
        run_clock(SpeakerSound::samples_to_clocks(speaker_sound_.samples_rendered() + wanted +
                                                  SpeakerSound::kHalfKernel + 1),
                  &done);
        render_audio(now_, true);
        if (done()) return;
    }
    host.idle(*this, pacing_->ms_until_wanted());
}

void Machine::leave_quiet() {
    quiet_ = false;
    const double quiet_for = pacing_->wall_seconds() - quiet_since_;
    if (quiet_for > 0) {
        advance_clock_to(now_ + static_cast<std::uint64_t>(quiet_for * SpeakerSound::kTimerHz));
    }
    // The silence is in the capture; the listener has long heard it.
    render_quiet(now_);
}

void Machine::render_quiet(std::uint64_t until) {
    // The wait went quiet at rest, so its samples are all 0: they go to the
    // capture in bulk.
    if (const std::uint64_t silent = speaker_sound_.skip_silence(until)) give_silence(silent);
    render_audio(until, false);
}

void Machine::give_silence(std::uint64_t count) {
    if (on_silence) {
        on_silence(count);
        return;
    }
    if (!on_samples) return;
    const std::vector<std::int16_t> zeros(SpeakerSound::kSampleRate, 0);
    for (std::uint64_t left = count; left > 0;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
        on_samples(zeros.data(), n);
        left -= n;
    }
}

void Machine::render_audio(std::uint64_t until, bool heard) {
    heard = heard && !fast_clock_;
    const bool listening = heard && pacing_->listening();
    const std::uint64_t before = speaker_sound_.samples_rendered();
    if (!on_samples && !listening) {
        speaker_sound_.skip_until(until);  // nobody listens
        if (heard) {
            pacing_->take(nullptr,
                          static_cast<std::size_t>(speaker_sound_.samples_rendered() - before));
        }
        return;
    }
    // A second at a time, however long the wait was.
    constexpr std::uint64_t kChunk = SpeakerSound::kSampleRate;
    std::uint64_t upto;
    do {
        upto = std::min(
            until, SpeakerSound::samples_to_clocks(speaker_sound_.samples_rendered() + kChunk));
        samples_.clear();
        speaker_sound_.render_until(upto, samples_);
        if (samples_.empty()) continue;
        if (on_samples) on_samples(samples_.data(), samples_.size());
        if (heard) pacing_->take(samples_.data(), samples_.size());
    } while (upto < until);
}

void Machine::finish_audio(bool at_once) {
    // Past the last edge's kernel, so that the last change is heard whole.
    render_audio(now_ + SpeakerSound::samples_to_clocks(2 * SpeakerSound::kHalfKernel + 2), true);
    if (!fast_clock_) pacing_->finish(at_once);
}

void Machine::ring_bell() {
    speaker_sound_.ring_bell(now_);
}

void Machine::set_volume(double volume) {
    speaker_sound_.set_volume(volume);
}

}  // namespace jibester
