#pragma once
// The speaker queue, its timer player, tones and the bell.

#include <cstdint>
#include <vector>

#include "frame/runtime.hpp"

namespace jibester {

enum class Enqueued { accepted, queue_full, out_of_range };

// Queues a sound of `units` (1.5 sound ticks each); frequency 0 is silence.
Enqueued sound_enqueue(Runtime& rt, std::uint8_t kind, std::int16_t frequency, std::uint16_t units);
void sound_start(Runtime& rt);
void sound_stop(Runtime& rt);
bool sound_busy(const Runtime& rt);
// In foreground mode, waits until at most the last tick of one note is left.
void foreground_wait(Runtime& rt);
void sound_tone(Runtime& rt, std::int16_t frequency, float duration);
// One ring of the console bell, once any queued sound has played out.
void beep(Runtime& rt);

void sound_init(Runtime& rt);
void sound_reset(Runtime& rt);
void music_reset(Runtime& rt);
void sound_shutdown(Runtime& rt);
// Runs at every timer interrupt while the player runs.
void sound_timer_handler(Runtime& rt);

void sound_fill_slots(StepLists& steps);

// The records still queued, oldest first (for diagnostics; takes the lock).
std::vector<SoundRecord> queued_records(Runtime& rt);

// The divisor of timer channel 2 for a frequency of 37 to 32,767 Hz, or 0 for silence.
std::uint16_t divisor_for(std::int16_t frequency);
// Sound ticks for a length in units.
std::uint16_t ticks_for_units(std::uint16_t units);

}  // namespace jibester
