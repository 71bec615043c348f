/*
 * Plays music strings on a simulated fast machine and checks what reaches the sound queue and the
 * speaker. With background mode set, play_music returns while its records are still queued, so
 * their ticks and divisors can be read straight from the queue. Where timing matters, a speaker
 * callback logs changes as Drive entries, and the time between two neighbours gives the length of
 * a record. A note is a sounding record, usually followed by a silent one with divisor 18. Octave,
 * length, tempo and mode live in the Runtime and last from one string to the next, so a case that
 * needs the starting settings builds its own Rig.
 */
#include "sound/music.hpp"

#include <gtest/gtest.h>

#include <numeric>

#include "sound/tone.hpp"
#include "test_host.hpp"
#include "title_tune.hpp"

namespace jibester {
namespace {

using namespace std::string_view_literals;
using testing::fast_machine;
using testing::Rig;

// The phrases depend on this order because settings carry over. The L16 that ends the first gives
// the second its opening length, and the L4 that ends the third makes the fourth's B a quarter
// note. The "<" before the second's A leaves octave 3 for the last two.
constexpr const char* kTune[4] = {
    "L16 < B. > C D. C# D. C# D. C# L4 D L16",
    "E. < B > L4 C L16 D. < A L4 B",
    "L16 G. A B. A# B. A# B. A# L4 ",
    "B L16 A. G G. F# F#. A G. E L4 D",
};

// The ticks still to play after the one now sounding.
std::uint32_t ticks_to_play(Runtime& rt) {
    // A record must be sounding when this is called: with ticks_left at 0 the unsigned subtraction
    // below would wrap to a huge number.
    const auto queued = queued_records(rt);
    return std::accumulate(queued.begin(), queued.end(), rt.sound.player.ticks_left - 1u,
                           [](std::uint32_t sum, const SoundRecord& r) { return sum + r.ticks; });
}

// One logged speaker change. The time is in timer clocks, 2048 to a player tick, and the count is
// the divisor set with it.
struct Drive {
    std::uint64_t at;
    bool on;
    std::uint32_t count;
};

struct PlayedRecord {
    std::uint32_t divisor;
    std::uint64_t ticks, start;
    // The start is left out on purpose, so that expected records can be written with a start of 0
    // and still match played ones.
    bool operator==(const PlayedRecord& o) const {
        return divisor == o.divisor && ticks == o.ticks;
    }
};

// A change with the speaker on opens a record and the next change, of either kind, closes it:
// 30720 clocks between them make 15 ticks. The last change has no successor and opens nothing, so
// the player must have stopped before the log is complete.
std::vector<PlayedRecord> records_played(const std::vector<Drive>& drives) {
    std::vector<PlayedRecord> played;
    for (std::size_t i = 0; i + 1 < drives.size(); ++i) {
        if (drives[i].on) {
            played.push_back(
                {drives[i].count, (drives[i + 1].at - drives[i].at) / 2048, drives[i].at});
        }
    }
    return played;
}

TEST(Music, TheTitleTunePlaysItsThirtyThreeNotes) {
    Rig rig(fast_machine());
    std::vector<Drive> drives;
    // Set before the run, so that the very first record is logged too.
    rig.machine.timer().on_speaker_change = [&](std::uint64_t at, bool on, std::uint32_t count) {
        drives.push_back({at, on, count});
    };
    std::vector<std::uint32_t> left_on_return;
    rig.run([&](Runtime& rt) {
        for (const char* phrase : kTune) {
            play_music(rt, phrase);
            left_on_return.push_back(ticks_to_play(rt));
        }
        EXPECT_EQ(rt.sound.music.octave, 3);
        EXPECT_EQ(rt.sound.music.default_length, 4);
        // play_music returns with the end of the phrase still to play. Without this wait the last
        // records would have no closing change and would be missing from the count.
        rt.machine.wait_until([&] { return !rt.sound.player.running; });
    });
    // A phrase returns at the last tick of its second-to-last note. The first leaves the gap of a
    // sixteenth C# and a quarter D: 9 + 262 + 37 = 308. The third leaves the gap of a dotted
    // sixteenth B and a sixteenth A#: 13 + 64 + 9 = 86.
    EXPECT_EQ(left_on_return, (std::vector<std::uint32_t>{308, 308, 86, 308}));

    std::vector<std::pair<std::uint32_t, std::uint64_t>> records;  // divisor, ticks
    for (std::size_t i = 0; i + 1 < drives.size(); ++i) {
        if (drives[i].on)
            records.emplace_back(drives[i].count, (drives[i + 1].at - drives[i].at) / 2048);
    }
    // Thirty-three notes with a gap after each make 66 records. The check must stop the test on
    // failure, since the loop below indexes up to records[65].
    ASSERT_EQ(records.size(), 66u);
    std::uint64_t total = 0;
    for (std::size_t n = 0; n < 33; ++n) {
        EXPECT_EQ(records[2 * n].first, testing::kTitleTune[n].divisor) << "note " << n + 1;
        EXPECT_EQ(records[2 * n].second, testing::kTitleTune[n].sounding) << "note " << n + 1;
        EXPECT_EQ(records[2 * n + 1].first, 18u) << "gap " << n + 1;
        EXPECT_EQ(records[2 * n + 1].second, testing::kTitleTune[n].gap) << "gap " << n + 1;
        total += records[2 * n].second + records[2 * n + 1].second;
    }
    EXPECT_EQ(total, 4057u);
}

// Plays `text` from the program-start settings and gives the records it queued
// (in background mode, so that nothing plays before they are looked at).
std::vector<SoundRecord> queued_by(const std::string& text) {
    // A new Rig for each text keeps one case's octave, tempo or length from leaking into the next.
    Rig rig(fast_machine());
    std::vector<SoundRecord> records;
    rig.run([&](Runtime& rt) {
        rt.sound.player.background = true;
        play_music(rt, text);
        records = queued_records(rt);
    });
    return records;
}

TEST(Music, LengthsDotsRestsAndArticulation) {
    struct Case {
        const char* text;
        // At the starting tempo and length a note is 200 units, and a unit is one and a half
        // ticks. Normally 7/8 of it sounds and 1/8 is gap: 175 and 25 units, cut down to 262 and
        // 37 ticks. MS splits it 3/4 and 1/4, giving 225 and 75, and ML sounds all 300. A rest is
        // one record with divisor 18.
        std::vector<std::pair<std::uint16_t, std::uint16_t>> records;  // ticks, divisor
    } cases[] = {
        {"P4.", {{450, 18}}},
        {"MS C", {{225, 1139}, {75, 18}}},
        {"ML C", {{300, 1139}}},
        {"c#16", {{64, 1075}, {9, 18}}},
        {"C #16", {{64, 1075}, {9, 18}}},
        {"C+16", {{64, 1075}, {9, 18}}},
        {"D-16", {{64, 1075}, {9, 18}}},
        {"L16 C..", {{114, 1139}, {15, 18}}},  // 87 units: 76 and 10
        {"N0", {{300, 18}}},
        {"N40;8", {{130, 1918}, {18, 18}}},  // D# of octave 3, length 8
        {"P0 P;", {}},
        {"C;D", {{262, 1139}, {37, 18}, {262, 1015}, {37, 18}}},
        {"O6 > A O0 < A", {{262, 169}, {37, 18}, {262, 10847}, {37, 18}}},
        {"T1 2 0 L 6 4 C", {{15, 1139}, {1, 18}}},
        {"O# C", {{262, 18356}, {37, 18}}},
        {"O+;C", {{262, 18356}, {37, 18}}},  // a ";" after the sign ends the number
        {"T255 L64 ML C", {{7, 1139}}},
        {"T255 L64 C", {{6, 1139}}},  // u = 5: s = 4, g = 0, and no gap record
    };
    for (const Case& c : cases) {
        const auto records = queued_by(c.text);
        std::vector<std::pair<std::uint16_t, std::uint16_t>> got;
        for (const SoundRecord& r : records) got.emplace_back(r.ticks, r.divisor);
        EXPECT_EQ(got, c.records) << c.text;
    }
}

TEST(Music, CommandsThatQueueNothingStartNothing) {
    Rig rig(fast_machine());
    rig.run([](Runtime& rt) {
        play_music(rt, "T200 L8 O2 MS");
        EXPECT_FALSE(rt.sound.player.running);
        // Settings alone take no machine time, so the clock still stands at its start.
        EXPECT_EQ(rt.machine.now(), 0u);
        EXPECT_EQ(rt.sound.music.tempo, 200);
        play_music(rt, "");
        // Leading zeros are accepted, and the tempo goes from 200 back to 120.
        play_music(rt, "T00120");
        EXPECT_EQ(rt.sound.music.tempo, 120);
        play_music(rt, "MB C D E MF");
        EXPECT_FALSE(rt.sound.player.background);
        // It ended in foreground mode, so it waited as a foreground string does.
        EXPECT_GT(rt.machine.now(), 0u);
        EXPECT_FALSE(sound_busy(rt));
    });
}

TEST(Music, AStringLongerThanTheQueuePlaysEveryRecordOnceInOrder) {
    // L64 at T120 is 12 units: a note sounds 10 units (15 ticks) with a gap of
    // 1 (1 tick); P64 is one silent record of 12 units (18 ticks).
    const std::vector<std::uint32_t> octave_4 = {1139, 1015, 904, 854, 760, 677, 603};  // C to B
    // Three runs of the scale give 21 notes, or 42 records, more than the queue takes at once.
    // This forces play_music to wait for room partway through.
    std::vector<PlayedRecord> notes;
    for (int i = 0; i < 21; ++i) {
        notes.push_back({octave_4[static_cast<std::size_t>(i % 7)], 15, 0});
        notes.push_back({18, 1, 0});
    }
    std::vector<PlayedRecord> rest_first = notes;
    // One extra record at the front shifts the rest by one, so the full queue now splits a note
    // from its gap.
    rest_first.insert(rest_first.begin(), {18, 18, 0});
    struct Case {
        const char* text;
        std::vector<PlayedRecord> records;
    } cases[] = {
        // The queue fills between two notes.
        {"L64 CDEFGAB CDEFGAB CDEFGAB", notes},
        // The queue fills with the 19th note's sounding part, and its gap
        // waits for room without the note being queued again.
        {"L64 P64 CDEFGAB CDEFGAB CDEFGAB", rest_first},
    };
    for (const Case& c : cases) {
        for (bool background : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.text << (background ? " in background" : ""));
            Rig rig(fast_machine());
            std::vector<Drive> drives;
            rig.machine.timer().on_speaker_change = [&](std::uint64_t at, bool on,
                                                        std::uint32_t count) {
                drives.push_back({at, on, count});
            };
            std::uint64_t returned = 0;
            rig.run([&](Runtime& rt) {
                rt.sound.player.background = background;
                play_music(rt, c.text);
                // Read before the wait below, which moves the clock on to the end of the tune.
                returned = rt.machine.now();
                if (!background) {
                    // At the last tick of the second-to-last note: its gap and
                    // the last note with its gap are left.
                    EXPECT_EQ(rt.sound.player.ticks_left, 1);
                    EXPECT_EQ(ticks_to_play(rt), 1u + 15 + 1);
                }
                rt.machine.wait_until([&] { return !rt.sound.player.running; });
            });
            const auto played = records_played(drives);
            // Must stop the test on failure: the indexes below count back from the end and would
            // wrap if too few records had played.
            ASSERT_EQ(played, c.records);
            const std::size_t n = played.size();
            // The queue holds 38 records. Of 42, record 3 has to leave it before the last can
            // enter, leaving records 4 to 41 waiting, and 42 - 39 = 3. With the leading rest it is
            // record 4 of 43.
            if (background) {
                // Back as soon as the last record is queued: when the record
                // that made room for it began.
                EXPECT_EQ(returned, played[n - 39].start);
            } else {
                // The last four records are two notes with their gaps, so n - 4 is where the
                // second-to-last note starts to sound. Its 15th and last tick begins after 14
                // whole ones.
                EXPECT_EQ(returned, played[n - 4].start + 14 * 2048);
            }
        }
    }
}

TEST(Music, AForegroundStringReturnsAtTheLastTickOfItsSecondToLastNote) {
    // What is left is the gap of the second-to-last note, if it has one, plus the whole last note.
    // For "MS C D" that is 75, then 225 + 75. In "C P4 D" the rest is second to last and has no
    // gap, so only D's 262 + 37 remain.
    struct Case {
        const char* text;
        std::uint32_t left;  // ticks still to play after the one sounding
    } cases[] = {
        {"ML C D E", 300},                                // E alone, legato
        {"MS C D", 75 + 225 + 75}, {"C D P4", 37 + 300},  // a rest is a note here
        {"C P4 D", 262 + 37},      {"T240 C D", 18 + 130 + 18},
    };
    for (const Case& c : cases) {
        Rig rig(fast_machine());
        rig.run([&](Runtime& rt) {
            play_music(rt, c.text);
            EXPECT_EQ(rt.sound.player.ticks_left, 1) << c.text;
            EXPECT_EQ(ticks_to_play(rt), c.left) << c.text;
        });
    }
}

// Both sides of the limit are tried: a chain of five sub-strings plays, and a chain of six stops
// the program with an out-of-memory error.
TEST(Music, XNestsFiveLevelsDeepAndNoMore) {
    for (int levels : {5, 6}) {
        Rig rig(fast_machine());
        rig.host.stdout_console = false;
        std::vector<std::uint16_t> divisors;
        rig.run([&](Runtime& rt) {
            // Level k plays level k + 1 and then note N(k + 1); the deepest plays
            // its note alone; the main string plays level 1 and then N1.
            auto reference = [](int k) {
                // Builds an X command: type byte 3 for a string, then the variable's 16-bit key,
                // low byte first. The zero high byte is appended as a character, because inside a
                // plain literal it would end the string.
                return std::string("X\x03") + static_cast<char>(0x40 + k) + '\0';
            };
            for (int k = 1; k <= levels; ++k) {
                const std::string note = "N" + std::to_string(k + 1);
                rt.sound.music_variables[static_cast<std::uint16_t>(0x40 + k)] =
                    k == levels ? note : reference(k + 1) + note;
            }
            // Keeps the records in the queue, where the loop below reads them.
            rt.sound.player.background = true;
            if (levels == 5) {
                play_music(rt, reference(1) + "N1");
            } else {
                // Caught here rather than left to end the run, so that the queue can still be
                // examined afterwards.
                EXPECT_THROW(play_music(rt, reference(1) + "N1"), ProgramStop);
                EXPECT_EQ(rt.frame.error_code, error::kOutOfMemory);
            }
            for (const SoundRecord& r : queued_records(rt)) {
                // Skips the gap records, leaving one divisor for each note.
                if (r.kind == 1) divisors.push_back(r.divisor);
            }
        });
        if (levels == 5) {
            // N6 down to N1: F, E, D#, D, C# and C of octave 0.
            EXPECT_EQ(divisors,
                      (std::vector<std::uint16_t>{13714, 14550, 15297, 16344, 17292, 18356}));
        } else {
            // Each note stands after the X in its string, so the sixth level fails before a single
            // note has been queued.
            EXPECT_TRUE(divisors.empty());
        }
    }
}

TEST(Music, ErrorsLeaveWhatCameBeforeInEffect) {
    struct Case {
        // A string_view with the sv suffix keeps the zero bytes inside the references; a plain C
        // string would be cut at the first one.
        std::string_view text;
        std::uint16_t code;
        // A note completed before the error counts as two records, sound and gap. In "C.;D" the C
        // is already queued when the semicolon after the dot is refused.
        std::size_t records_before;
    } cases[] = {
        {"L8 C Q"sv, error::kIllegalFunctionCall, 2},
        {"B#"sv, error::kIllegalFunctionCall, 0},
        {"C-"sv, error::kIllegalFunctionCall, 0},
        {"E#"sv, error::kIllegalFunctionCall, 0},
        {"F-"sv, error::kIllegalFunctionCall, 0},
        {"C65"sv, error::kIllegalFunctionCall, 0},
        {"L65"sv, error::kIllegalFunctionCall, 0},
        {"L0"sv, error::kIllegalFunctionCall, 0},
        {"T31"sv, error::kIllegalFunctionCall, 0},
        {"T256"sv, error::kIllegalFunctionCall, 0},
        {"O7"sv, error::kIllegalFunctionCall, 0},
        {"N85"sv, error::kIllegalFunctionCall, 0},
        {"P65"sv, error::kIllegalFunctionCall, 0},
        {"C L"sv, error::kIllegalFunctionCall, 2},
        {"TC"sv, error::kIllegalFunctionCall, 0},
        {"O-"sv, error::kIllegalFunctionCall, 0},
        {"T00120C"sv, error::kIllegalFunctionCall, 0},
        {"C.;D"sv, error::kIllegalFunctionCall, 2},
        {"MB;"sv, error::kIllegalFunctionCall, 0},
        {"MQ"sv, error::kIllegalFunctionCall, 0},
        {"M"sv, error::kIllegalFunctionCall, 0},
        {"C,D"sv, error::kIllegalFunctionCall, 2},
        {"\xE3"sv, error::kIllegalFunctionCall, 0},
        {"X\x03"sv, error::kIllegalFunctionCall, 0},
        {"X\x09\x00\x00"sv, error::kIllegalFunctionCall, 0},
        {"X\x04\x10\x00"sv, error::kTypeMismatch, 0},
        {"X\x03\x77\x00"sv, error::kIllegalFunctionCall, 0},
        {"T=\x03\x20\x00"sv, error::kTypeMismatch, 0},
        {"X\x03\x30\x00"sv, error::kOutOfMemory, 0},  // a string that plays itself
    };
    for (const Case& c : cases) {
        Rig rig(fast_machine());
        rig.host.stdout_console = false;
        // A value no case expects, so a run that never reaches the assignment below cannot pass by
        // accident.
        std::size_t queued = 99;
        std::uint8_t tempo = 0;
        rig.run([&](Runtime& rt) {
            rt.sound.music_variables[0x0010] = float{150};
            rt.sound.music_variables[0x0020] = std::string("C");
            // The explicit length of 4 keeps the final zero byte. The string names its own key,
            // 0x0030, and so nests until the depth limit stops it.
            rt.sound.music_variables[0x0030] = std::string("X\x03\x30\x00", 4);
            rt.sound.player.background = true;
            // A tempo other than the starting 120 shows that the earlier setting survives the
            // error, and that a refused T31 or T256 changes nothing.
            play_music(rt, "T150");
            EXPECT_THROW(play_music(rt, c.text), ProgramStop) << c.text;
            EXPECT_EQ(rt.frame.error_code, c.code) << c.text;
            queued = queued_records(rt).size();
            tempo = rt.sound.music.tempo;
            // Even where a note was queued before the error, the player has not been started.
            EXPECT_FALSE(rt.sound.player.running) << c.text;
        });
        EXPECT_EQ(queued, c.records_before) << c.text;
        EXPECT_EQ(tempo, 150) << c.text;
    }
}

TEST(Music, VariablesPlayAsSubStringsAndNumbers) {
    Rig rig(fast_machine());
    rig.run([](Runtime& rt) {
        rt.sound.music_variables[0x0100] = std::string("L16 C");
        rt.sound.music_variables[0x0102] = std::int16_t{3};
        // A half goes to the even neighbour here; rounding up would give octave 3 and a different
        // divisor for the E.
        rt.sound.music_variables[0x0104] = 2.5;  // rounds to 2
        rt.sound.player.background = true;
        // The two bytes after the type are the key, low byte first, so \x02\x01 is 0x0102. Type 2
        // reads an integer, 3 a string and 8 a double.
        play_music(rt, "X\x03\x00\x01;O=\x02\x02\x01;D O=\x08\x04\x01;E"sv);
        const auto records = queued_records(rt);
        ASSERT_EQ(records.size(), 6u);
        EXPECT_EQ(records[0].divisor, 1139);  // C of octave 4, from the sub-string
        // The arguments are octave and semitone above C, so D is 2 and the E below is 4. Even
        // indexes are notes, odd ones their gaps.
        EXPECT_EQ(records[2].divisor, divisor_for(static_cast<std::int16_t>(note_frequency(3, 2))));
        EXPECT_EQ(records[4].divisor, divisor_for(static_cast<std::int16_t>(note_frequency(2, 4))));
        EXPECT_EQ(rt.sound.music.default_length, 16);  // the sub-string's setting lasts
    });
}

// Equal temperament around A = 440 in octave 2, rounded to the nearest whole hertz. An octave
// doubles the frequency, so A in octave 4 is 1760, and B in octave 3, at 987.77, becomes 988.
TEST(Music, NoteTableMatchesItsRule) {
    EXPECT_EQ(note_frequency(4, 9), 1760);
    EXPECT_EQ(note_frequency(2, 9), 440);
    EXPECT_EQ(note_frequency(0, 0), 65);
    EXPECT_EQ(note_frequency(3, 11), 988);
    EXPECT_EQ(note_frequency(6, 11), 7902);
}

}  // namespace
}  // namespace jibester
