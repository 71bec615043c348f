/*
 * Plays queued sounds from the timer interrupt. sound_enqueue writes records into a ring;
 * sound_start hooks the timer and speeds it up; sound_timer_handler then counts each record down,
 * loads the next, and stops the player when the ring is empty. The program and the handler share
 * the queue and the player record, so code that changes both turns interrupts off first.
 * sound_init must obtain the queue's block at startup, and sound_shutdown restores the timer
 * before giving it back.
 */
#include "sound/tone.hpp"

#include <cfenv>
#include <cmath>

#include "frame/frame.hpp"
#include "machine/bit_cast.hpp"

namespace jibester {

namespace {

constexpr std::uint32_t kDivisorConstant = 1193180;
constexpr std::uint16_t kSilenceDivisor = 18;  // about 66 kHz, far above hearing
// 1193180 / 2048 is about 583 ticks a second, 32 times the standard rate.
constexpr std::uint16_t kSoundTickCount = 2048;
constexpr std::uint32_t kQueueParagraphs = SoundQueue::kBlockBytes / 16;

void write_record(SoundQueue& q, const SoundRecord& record) {
    const std::uint8_t bytes[SoundQueue::kRecordBytes] = {
        record.kind,
        static_cast<std::uint8_t>(record.ticks & 0xFF),
        static_cast<std::uint8_t>(record.ticks >> 8),
        static_cast<std::uint8_t>(record.divisor & 0xFF),
        static_cast<std::uint8_t>(record.divisor >> 8),
    };
    // The index wraps byte by byte because 192 is not a multiple of 5, so a record can straddle
    // the end of the ring. The caller must have checked for room.
    for (std::uint8_t byte : bytes) {
        q.block[static_cast<std::size_t>(q.write)] = byte;
        q.write = (q.write + 1) % SoundQueue::kRingBytes;
    }
    q.used += SoundQueue::kRecordBytes;
}

// The caller must make sure that a record is there; used is not tested here.
SoundRecord read_record(SoundQueue& q) {
    std::uint8_t bytes[SoundQueue::kRecordBytes];
    for (std::uint8_t& byte : bytes) {
        byte = q.block[static_cast<std::size_t>(q.read)];
        q.read = (q.read + 1) % SoundQueue::kRingBytes;
    }
    q.used -= SoundQueue::kRecordBytes;
    return {bytes[0], static_cast<std::uint16_t>(bytes[2] << 8 | bytes[1]),
            static_cast<std::uint16_t>(bytes[4] << 8 | bytes[3])};
}

void write_count(Machine& m, std::uint16_t port, std::uint16_t count) {
    m.out(port, static_cast<std::uint8_t>(count & 0xFF));
    m.out(port, static_cast<std::uint8_t>(count >> 8));
}

void mask_irq0(Machine& m, bool masked) {
    const std::uint8_t mask = m.in(0x21);
    // Changes only bit 0, the timer's, and keeps the mask of the other interrupt lines.
    m.out(0x21, masked ? mask | 0x01 : mask & ~0x01);
}

// What stopping, resetting and shutting down have in common.
void reset_player(Runtime& rt) {
    Machine& m = rt.machine;
    SoundPlayer& p = rt.sound.player;
    SoundQueue& q = rt.sound.queue;
    p.waiting_notes = 0;
    p.ticks_left = 0;
    p.running = false;
    // Moving write to read empties the ring; the old bytes stay but are no longer reachable.
    q.write = q.read;
    q.used = 0;
    // Clearing the two low bits shuts the timer 2 gate and cuts the speaker off.
    m.out(0x61, m.in(0x61) & ~0x03);
    auto cli = m.disable_interrupts();
    m.dos.set_vector(0x08, rt.frame.saved_timer_vector);
    write_count(m, 0x40, 0);  // 65,536: the standard 18.2 Hz
}

// Rounds to the nearest integer, ties to even.
double round_even(double value) {
    const int mode = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double rounded = std::nearbyint(value);
    std::fesetround(mode);
    return rounded;
}

}  // namespace

std::vector<SoundRecord> queued_records(Runtime& rt) {
    auto cli = rt.machine.disable_interrupts();
    // Reading from a copy leaves the live queue as it was.
    SoundQueue copy = rt.sound.queue;
    std::vector<SoundRecord> records;
    while (copy.used > 0) records.push_back(read_record(copy));
    return records;
}

std::uint16_t divisor_for(std::int16_t frequency) {
    if (frequency == 0) return kSilenceDivisor;
    // 0 marks a refused frequency, negative ones included. It cannot be mistaken for a real
    // divisor: even 32767 Hz gives 36, and 37 Hz gives 32248.
    if (frequency < 37) return 0;
    return static_cast<std::uint16_t>(kDivisorConstant / static_cast<std::uint32_t>(frequency));
}

std::uint16_t ticks_for_units(std::uint16_t units) {
    // One and a half ticks per unit, rounded down: 175 units make 262 ticks. The sum is formed in
    // 32 bits because 65535 units would give 98302, which is then capped.
    const std::uint32_t ticks = units + units / 2u;
    return static_cast<std::uint16_t>(std::min<std::uint32_t>(ticks, 65535));
}

Enqueued sound_enqueue(Runtime& rt, std::uint8_t kind, std::int16_t frequency,
                       std::uint16_t units) {
    if (kind == 0) frequency = 0;
    SoundQueue& q = rt.sound.queue;
    auto cli = rt.machine.disable_interrupts();
    // Comes before the range check, so a bad frequency is reported only once there is room.
    if (q.used > SoundQueue::kLastAcceptedUse) return Enqueued::queue_full;
    const std::uint16_t divisor = divisor_for(frequency);
    if (divisor == 0) return Enqueued::out_of_range;
    write_record(q, {kind, ticks_for_units(units), divisor});
    // Kind is 1 or 0, so gaps are not counted as waiting notes.
    rt.sound.player.waiting_notes += kind;
    return Enqueued::accepted;
}

void sound_timer_handler(Runtime& rt) {
    Machine& m = rt.machine;
    SoundPlayer& p = rt.sound.player;
    auto cli = m.disable_interrupts();
    // The first test keeps a count of 0 from wrapping to 65535; a count of 1 drops to 0, and the
    // next record starts on this same tick.
    const bool sounding = p.ticks_left != 0 && --p.ticks_left != 0;
    if (!sounding) {
        if (rt.sound.queue.used == 0) {
            sound_stop(rt);  // the last sound has ended
        } else {
            const SoundRecord record = read_record(rt.sound.queue);
            if (record.kind == 1) --p.waiting_notes;
            p.ticks_left = record.ticks;
            write_count(m, 0x42, record.divisor);
        }
    }
    // Steps of 8 in one byte come back to 0 after 32 ticks, which keeps the system clock at its
    // normal pace despite the faster timer.
    p.chain_counter = static_cast<std::uint8_t>(p.chain_counter - 8);
    if (p.chain_counter == 0) {
        // Every 32nd tick goes on to the system's clock, which acknowledges it.
        if (rt.frame.saved_timer_vector) rt.frame.saved_timer_vector();
    } else {
        // Ticks not passed on must be acknowledged here, or the interrupt controller would hold
        // back further ones.
        m.out(0x20, 0x20);
    }
}

void sound_start(Runtime& rt) {
    Machine& m = rt.machine;
    auto cli = m.disable_interrupts();
    mask_irq0(m, true);
    const bool was_running = rt.sound.player.running;
    rt.sound.player.running = true;
    // Calling this while sound is playing changes nothing. On a fresh start no note is loaded
    // here; the first tick finds ticks_left at 0 and takes the first record.
    if (!was_running) {
        m.dos.set_vector(0x08, [&rt] { sound_timer_handler(rt); });
        write_count(m, 0x40, kSoundTickCount);
        m.out(0x43, 0xB6);  // channel 2: low then high byte, square wave
        m.out(0x61, m.in(0x61) | 0x03);
    }
    mask_irq0(m, false);
}

void sound_stop(Runtime& rt) {
    Machine& m = rt.machine;
    auto cli = m.disable_interrupts();
    mask_irq0(m, true);
    reset_player(rt);
    mask_irq0(m, false);
}

bool sound_busy(const Runtime& rt) {
    const SoundPlayer& p = rt.sound.player;
    // The OR is below 2 exactly when both counts are 0 or 1, so one waiting note with one tick
    // left no longer counts as busy, and a new sound can be queued without a break.
    return (p.waiting_notes | p.ticks_left) >= 2;
}

void foreground_wait(Runtime& rt) {
    if (rt.sound.player.background) return;
    rt.machine.wait_until([&rt] { return !sound_busy(rt); });
}

void sound_tone(Runtime& rt, std::int16_t frequency, float duration) {
    // signbit also catches -0.0, which a test for less than zero would let through.
    if (std::signbit(duration)) raise_error(rt, error::kIllegalFunctionCall);
    if ((bit_cast<std::uint32_t>(duration) >> 16) == 0) {
        sound_stop(rt);  // +0 and the tiniest values stop all sound
        return;
    }
    // Past 65,535.5 the length has no count; so too for what cannot be rounded.
    if (!std::isfinite(duration) || round_even(duration) >= 65536) {
        raise_error(rt, error::kIllegalFunctionCall);
    }
    const double units = std::min(round_even(22.0 * static_cast<double>(duration)), 65535.0);
    // A very short duration, such as 0.02 (0.44 units), rounds to nothing and returns before the
    // frequency is checked.
    if (units == 0) return;
    foreground_wait(rt);
    Enqueued result;
    while ((result = sound_enqueue(rt, 1, frequency, static_cast<std::uint16_t>(units))) ==
           Enqueued::queue_full) {
        // Room comes when the player begins its next record.
        rt.machine.wait_until(
            [&rt] { return rt.sound.queue.used <= SoundQueue::kLastAcceptedUse; });
    }
    if (result == Enqueued::out_of_range) raise_error(rt, error::kIllegalFunctionCall);
    sound_start(rt);
}

void beep(Runtime& rt) {
    // Waits for the player to stop altogether, even in background mode, as sound_busy can turn
    // false a little earlier.
    rt.machine.wait_until([&rt] { return !rt.sound.player.running; });
    rt.machine.dos.direct_console_output(0x07);
}

void sound_init(Runtime& rt) {
    rt.sound.queue.block_segment = rt.machine.dos.allocate(kQueueParagraphs);
    if (!rt.sound.queue.block_segment) raise_error(rt, error::kOutOfMemory);
}

void music_reset(Runtime& rt) {
    rt.sound.music = MusicState{};
    rt.sound.player.background = false;
}

void sound_reset(Runtime& rt) {
    {
        auto cli = rt.machine.disable_interrupts();
        // The queue's block is kept, so sound can start again after a reset.
        reset_player(rt);
    }
    music_reset(rt);
}

void sound_shutdown(Runtime& rt) {
    {
        auto cli = rt.machine.disable_interrupts();
        reset_player(rt);
    }
    if (rt.sound.queue.block_segment) {
        rt.machine.dos.release(*rt.sound.queue.block_segment);
        // Clearing the segment keeps a second call from releasing the block twice.
        rt.sound.queue.block_segment.reset();
    }
}

void sound_fill_slots(StepLists& steps) {
    steps.startup[5].push_back(sound_init);
    steps.reset[4].push_back(sound_reset);
    steps.end[0].push_back(sound_shutdown);
}

}  // namespace jibester
