#pragma once
// The music macro player: note letters, lengths, dots, octave, tempo,
// articulation and mode commands, queued for the timer player.

#include <string_view>

#include "frame/runtime.hpp"

namespace jibester {

void play_music(Runtime& rt, std::string_view text);

// The frequency in hertz of semitone 0-11 in octave 0-6.
int note_frequency(int octave, int semitone);

}  // namespace jibester
