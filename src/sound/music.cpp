/*
 * Reads a music string command by command and turns its notes and rests into records for the timer
 * player. Player::play keeps scanning until the string ends or the queue is full; when full, it
 * waits for room and reads the same command again. StringStack holds the scan position, including
 * those of strings entered through X. Octave, tempo, length and articulation live in the Runtime,
 * so they carry over from one play_music call to the next.
 */
#include "sound/music.hpp"

#include <array>
#include <cfenv>
#include <cmath>
#include <optional>

#include "frame/frame.hpp"
#include "sound/tone.hpp"

namespace jibester {

namespace {

// Indexed by semitone from C (0) to B (11); lower octaves are derived from this row by halving.
constexpr std::array<int, 12> top_octave_hz = {4186, 4435, 4699, 4978, 5274, 5588,
                                               5920, 6272, 6645, 7040, 7459, 7902};
constexpr std::array<int, 7> kLetterSemitone = {9, 11, 0, 2, 4, 5, 7};  // A to G
// The main string and up to five nested ones.
constexpr int kStackDepth = 6;

// The strings being played, as saved scan positions: the main one and those an X
// has entered.
class StringStack {
public:
    // Only a view is kept, so the text must stay alive and unchanged while it is being played; the
    // same holds for enter().
    explicit StringStack(std::string_view text) { stack_[depth_++] = {text, 0}; }

    // The next character of the current string, blanks skipped and letters in
    // upper case; nothing at its end.
    std::optional<std::uint8_t> next() {
        skip_blanks();
        Position& p = top();
        if (p.index == p.text.size()) return std::nullopt;
        const auto ch = static_cast<std::uint8_t>(p.text[p.index++]);
        return ch >= 'a' && ch <= 'z' ? static_cast<std::uint8_t>(ch - 32) : ch;
    }
    // Restoring the index also undoes the skipping of blanks, so a peek leaves no trace.
    std::optional<std::uint8_t> peek() {
        const std::size_t saved = top().index;
        auto ch = next();
        top().index = saved;
        return ch;
    }
    // Valid only right after next() has returned a character, since it simply steps back one byte.
    void put_back() { --top().index; }
    bool at_end() {
        skip_blanks();
        return top().index == top().text.size();
    }
    // Three bytes exactly as they stand, blanks included.
    std::optional<std::array<std::uint8_t, 3>> raw3() {
        // next() would be wrong here: a location byte equal to 32 or 9 would be skipped as a
        // blank, and one in the range of a small letter would be changed.
        Position& p = top();
        if (p.text.size() - p.index < 3) return std::nullopt;
        std::array<std::uint8_t, 3> bytes{};
        for (auto& b : bytes) b = static_cast<std::uint8_t>(p.text[p.index++]);
        return bytes;
    }
    bool can_enter() const { return depth_ < kStackDepth; }
    void enter(std::string_view text) { stack_[depth_++] = {text, 0}; }
    // Leaves every ended string; false when none is left.
    bool seek_command() {
        // Dropping an ended string resumes the outer one just after the X reference that entered
        // it. The main string is kept on the stack, so top() stays valid.
        while (at_end()) {
            if (depth_ == 1) return false;
            --depth_;
        }
        return true;
    }
    std::size_t mark() const { return stack_[depth_ - 1].index; }
    // Sets the index of the current string only, so the depth must be what it was at mark().
    void rewind(std::size_t mark) { top().index = mark; }

private:
    struct Position {
        std::string_view text;
        std::size_t index;
    };
    Position& top() { return stack_[depth_ - 1]; }
    void skip_blanks() {
        Position& p = top();
        while (p.index < p.text.size() && (p.text[p.index] == ' ' || p.text[p.index] == '\t')) {
            ++p.index;
        }
    }
    std::array<Position, kStackDepth> stack_{};
    int depth_ = 0;
};

class Player {
public:
    Player(Runtime& rt, std::string_view text) : rt_(rt), scan_(text) {}
    void play();

private:
    enum class Outcome { done, queue_full };

    [[noreturn]] void refuse(std::uint16_t code = error::kIllegalFunctionCall) {
        raise_error(rt_, code);
    }
    Outcome command();
    Outcome note(int octave, int semitone, int length);
    Outcome rest(int length);
    Outcome queue(int frequency, int units);
    int units_with_dots(int length);
    int number();
    int digits(bool first_taken, std::uint8_t first);
    std::optional<int> note_length();
    struct Reference {
        std::uint8_t type;
        std::uint16_t location;
    };
    Reference reference();
    const MusicValue& variable_at(std::uint16_t location);

    Runtime& rt_;
    StringStack scan_;
    bool queued_something_ = false;
};

// Queues as much as fits before starting the player, then alternates between waiting for room and
// queuing more. In foreground mode it finally waits for the sound to run down; in background mode
// it returns with records still queued.
void Player::play() {
    bool started = false;
    for (;;) {
        Outcome outcome = Outcome::done;
        bool finished = false;
        for (;;) {
            if (!scan_.seek_command()) {
                finished = true;
                break;
            }
            const std::size_t mark = scan_.mark();
            outcome = command();
            if (outcome == Outcome::queue_full) {
                // Only notes and rests report a full queue, and they neither enter a string nor
                // change the octave or length, so the command can safely be read again from its
                // first letter.
                scan_.rewind(mark);
                break;
            }
        }
        if (!started) {
            started = true;
            // A string of settings alone, such as "T120 O3", queues nothing and leaves the timer
            // untouched.
            if (queued_something_) sound_start(rt_);
        }
        if (finished) {
            foreground_wait(rt_);
            return;
        }
        if (!sound_busy(rt_)) sound_start(rt_);
        // Room comes when the player begins its next record.
        rt_.machine.wait_until(
            [this] { return rt_.sound.queue.used <= SoundQueue::kLastAcceptedUse; });
    }
}

Player::Outcome Player::command() {
    MusicState& music = rt_.sound.music;
    // seek_command has just found a character, so next() has a value here. The top bit is dropped
    // before the letter is matched.
    const std::uint8_t ch = *scan_.next() & 0x7F;
    switch (ch) {
        case 'A':
        case 'B':
        case 'C':
        case 'D':
        case 'E':
        case 'F':
        case 'G': {
            int semitone = kLetterSemitone[ch - 'A'];
            if (auto accidental = scan_.peek()) {
                if (*accidental == '#' || *accidental == '+' || *accidental == '-') {
                    scan_.next();
                    const bool sharp = *accidental != '-';
                    // B#, E#, C- and F- are refused. B# and C- would give semitones 12 and -1,
                    // outside the table.
                    if ((sharp && (ch == 'B' || ch == 'E')) ||
                        (!sharp && (ch == 'C' || ch == 'F'))) {
                        refuse();
                    }
                    semitone += sharp ? 1 : -1;
                }
            }
            const int length = note_length().value_or(0);
            return note(music.octave, semitone, length);
        }
        case 'N': {
            const int n = number();
            if (n < 0 || n > 84) refuse();
            const int length = note_length().value_or(0);
            // N0 is a rest, and rest() divides by its length, so a missing or zero length is
            // replaced here first.
            if (n == 0) return rest(length == 0 ? music.default_length : length);
            // Counts from 1 at the lowest C: N34 gives 33 / 12 = octave 2 and 33 % 12 = semitone
            // 9, an A of 440 Hz. A length after typed digits needs a ";" between, as in "N34;8",
            // because blanks do not part digits.
            return note((n - 1) / 12, (n - 1) % 12, length);
        }
        case 'O': {
            const int n = number();
            if (n < 0 || n > 6) refuse();
            music.octave = static_cast<std::uint8_t>(n);
            return Outcome::done;
        }
        case '<':
            // Stops at octave 0, as ">" does at 6, without an error, whereas O refuses a number
            // out of range.
            if (music.octave > 0) --music.octave;
            return Outcome::done;
        case '>':
            if (music.octave < 6) ++music.octave;
            return Outcome::done;
        case 'L': {
            const int n = number();
            if (n < 1 || n > 64) refuse();
            music.default_length = static_cast<std::uint8_t>(n);
            return Outcome::done;
        }
        case 'T': {
            const int n = number();
            if (n < 32 || n > 255) refuse();
            music.tempo = static_cast<std::uint8_t>(n);
            return Outcome::done;
        }
        case 'P': {
            const int n = number();
            if (n < 0 || n > 64) refuse();
            // P0 makes no sound, but its dots must still be consumed, or the next command would
            // start with "." and be refused.
            if (n == 0) {
                while (scan_.peek() == '.') scan_.next();
                return Outcome::done;
            }
            return rest(n);
        }
        case 'M': {
            const auto letter = scan_.next();
            if (!letter) refuse();
            switch (*letter) {
                case 'L':
                    music.articulation = Articulation::legato;
                    break;
                case 'N':
                    music.articulation = Articulation::normal;
                    break;
                case 'S':
                    music.articulation = Articulation::staccato;
                    break;
                case 'F':
                    rt_.sound.player.background = false;
                    break;
                case 'B':
                    rt_.sound.player.background = true;
                    break;
                default:
                    refuse();
            }
            return Outcome::done;
        }
        case 'X': {
            const Reference ref = reference();
            if (ref.type != 3) refuse(error::kTypeMismatch);
            // The type byte in the string and the kind actually stored must both be text.
            const auto* text = std::get_if<std::string>(&variable_at(ref.location));
            if (!text) refuse(error::kTypeMismatch);
            if (!scan_.can_enter()) refuse(error::kOutOfMemory);
            scan_.enter(*text);
            return Outcome::done;
        }
        default:
            refuse();
    }
}

int Player::units_with_dots(int length) {
    // The length must not be 0. At tempo 120 a quarter note has 96000 / (120 * 4) = 200 units; one
    // dot makes 300, two make 350. Each dot adds half of the previous step, so a long row of dots
    // adds nothing once the step reaches 0.
    int units = 96000 / (rt_.sound.music.tempo * length);
    for (int step = units; scan_.peek() == '.';) {
        scan_.next();
        step /= 2;
        units += step;
    }
    return units;
}

Player::Outcome Player::note(int octave, int semitone, int length) {
    const MusicState& music = rt_.sound.music;
    // A zero length, typed or absent, means the current L setting.
    if (length == 0) length = music.default_length;
    return queue(note_frequency(octave, semitone), units_with_dots(length));
}

Player::Outcome Player::rest(int length) {
    return queue(0, units_with_dots(length));
}

// Splits a note into a sounding part and a silent gap: 200 units become 175 + 25 in normal style,
// 150 + 50 in staccato and 200 + 0 in legato. A rest has frequency 0 and goes in whole, as one
// counted sound.
Player::Outcome Player::queue(int frequency, int units) {
    MusicState& music = rt_.sound.music;
    int sounding = units, gap = 0;
    if (frequency != 0) {
        switch (music.articulation) {
            case Articulation::normal:
                sounding = 7 * units / 8;
                gap = units / 8;
                break;
            case Articulation::staccato:
                sounding = 3 * units / 4;
                gap = units / 4;
                break;
            case Articulation::legato:
                break;
        }
        sounding = std::max(sounding, 1);
    }
    auto enqueue = [this](std::uint8_t kind, int hz, int length) {
        return sound_enqueue(rt_, kind, static_cast<std::int16_t>(hz),
                             static_cast<std::uint16_t>(length));
    };
    // When the sounding part fitted but the gap did not, the flag stays set, and the repeated
    // command queues only the gap instead of sounding the note twice.
    if (!music.sounding_part_queued) {
        queued_something_ = true;
        // Only a full queue needs handling: the lowest note is 65 Hz, above the 37 Hz limit in
        // divisor_for.
        if (enqueue(1, frequency, sounding) == Enqueued::queue_full) return Outcome::queue_full;
        music.sounding_part_queued = true;
    }
    if (gap != 0 && enqueue(0, 0, gap) == Enqueued::queue_full) return Outcome::queue_full;
    music.sounding_part_queued = false;
    return Outcome::done;
}

// A type code and a location, low byte first, exactly as they stand.
Player::Reference Player::reference() {
    const auto bytes = scan_.raw3();
    if (!bytes || (*bytes)[0] >= 9) refuse();
    // The bytes 2, 0x34, 0x12 mean type 2 at location 0x1234.
    return {(*bytes)[0], static_cast<std::uint16_t>((*bytes)[2] << 8 | (*bytes)[1])};
}

const MusicValue& Player::variable_at(std::uint16_t location) {
    const auto found = rt_.sound.music_variables.find(location);
    if (found == rt_.sound.music_variables.end()) refuse();
    return found->second;
}

// The number after N, O, P, T and L.
int Player::number() {
    const auto first = scan_.next();
    if (!first || (*first >= 'A' && *first <= 'Z')) refuse();
    int sign = 1;
    std::uint8_t ch = *first;
    bool consumed_first = true;
    // Signs may pile up, and each "-" flips the result: "--5" is 5.
    while (ch == '+' || ch == '-') {
        if (ch == '-') sign = -sign;
        const auto after = scan_.next();
        if (!after) refuse();  // a sign at the very end
        ch = *after;
        consumed_first = false;
    }
    if (ch == '=') {
        const Reference ref = reference();
        if (ref.type == 3) refuse(error::kTypeMismatch);
        // Returns before the lookup, so the location need not exist for these types.
        if (ref.type != 2 && ref.type != 4 && ref.type != 8) return 0;  // no numeric kind: 0
        const MusicValue& value = variable_at(ref.location);
        if (std::holds_alternative<std::string>(value)) refuse(error::kTypeMismatch);
        double v = 0;
        if (auto* i = std::get_if<std::int16_t>(&value)) v = *i;
        if (auto* f = std::get_if<float>(&value)) v = *f;
        if (auto* d = std::get_if<double>(&value)) v = *d;
        const int mode = std::fegetround();
        // Halves go to the even neighbour, 2.5 to 2 and 3.5 to 4, whatever rounding mode the
        // caller had; that mode is put back afterwards.
        std::fesetround(FE_TONEAREST);
        const double rounded = std::nearbyint(v);
        std::fesetround(mode);
        if (std::fabs(rounded) > 1e6) refuse();
        return sign * static_cast<int>(rounded);
    }
    if (ch >= '0' && ch <= '9') return sign * digits(true, ch);
    // A ";" where a digit could come ends the number; "," and, after a sign,
    // anything else are left for the next command.
    if (ch == ',' || (!consumed_first && ch != ';')) scan_.put_back();
    return 0;
}

// Up to five digits; ";" after them is consumed, anything else is left.
int Player::digits(bool first_taken, std::uint8_t first) {
    int value = 0, count = 0;
    if (first_taken) {
        value = first - '0';
        count = 1;
    }
    for (;;) {
        const auto ch = scan_.next();
        if (!ch) return value;
        // Checked before the character is looked at, so after five digits even a ";" is refused.
        if (count == 5) refuse();  // a fifth digit must end the string
        if (*ch >= '0' && *ch <= '9') {
            value = value * 10 + (*ch - '0');
            ++count;
            continue;
        }
        if (*ch != ';') scan_.put_back();
        return value;
    }
}

// A note's own length, 0 for none.
std::optional<int> Player::note_length() {
    // Peeks first, so that a letter, dot or other character stays in place for the dot count or
    // the next command.
    const auto ch = scan_.peek();
    if (!ch) return std::nullopt;
    if (*ch == ';') {
        scan_.next();
        return std::nullopt;
    }
    if (*ch < '0' || *ch > '9') return std::nullopt;
    const int length = digits(false, 0);
    // Zero passes here, unlike in the L command, because the callers replace it with the default
    // length.
    if (length > 64) refuse();
    return length;
}

}  // namespace

int note_frequency(int octave, int semitone) {
    const int shift = 6 - octave;
    if (shift == 0) return top_octave_hz[static_cast<std::size_t>(semitone)];
    // Halves once per octave below 6, adding half the divisor first to round: A in octave 2 is
    // (7040 + 8) >> 4 = 440. Octave 6 returns above because its shift of -1 would be undefined.
    return (top_octave_hz[static_cast<std::size_t>(semitone)] + (1 << (shift - 1))) >> shift;
}

void play_music(Runtime& rt, std::string_view text) {
    Player player(rt, text);
    player.play();
}

}  // namespace jibester
