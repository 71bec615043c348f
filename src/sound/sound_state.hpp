#pragma once
// The records of the sound services: the queue, the player and the music settings.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <variant>

#include "machine/dos.hpp"

namespace jibester {

// One queued sound, 5 bytes in the queue: kind, ticks (low byte first), divisor.
struct SoundRecord {
    std::uint8_t kind;  // 1: a counted sound; 0: an articulation gap
    std::uint16_t ticks;
    std::uint16_t divisor;
};

struct SoundQueue {
    static constexpr int kRingBytes = 192;
    static constexpr int kBlockBytes = 256;
    static constexpr int kRecordBytes = 5;
    static constexpr int kLastAcceptedUse = 187;  // so at most 38 records

    std::optional<std::uint32_t> block_segment;  // the block obtained at start
    std::array<std::uint8_t, kBlockBytes> block{};
    int read = 0;
    int write = 0;
    int used = 0;
};

struct SoundPlayer {
    bool running = false;
    std::uint16_t waiting_notes = 0;
    std::uint16_t ticks_left = 0;
    std::uint8_t chain_counter = 8;
    bool background = false;
};

enum class Articulation : std::uint8_t { normal, legato, staccato };

struct MusicState {
    std::uint8_t tempo = 120;
    std::uint8_t default_length = 4;
    std::uint8_t octave = 4;
    Articulation articulation = Articulation::normal;
    bool sounding_part_queued = false;
};

// The variables a music string may name by location (X and "=").
using MusicValue = std::variant<std::int16_t, std::string, float, double>;

struct SoundState {
    SoundQueue queue;
    SoundPlayer player;
    MusicState music;
    std::map<std::uint16_t, MusicValue> music_variables;
};

}  // namespace jibester
