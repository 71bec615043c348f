/*
 * Draws the graphics title and plays its sounds, then returns so that the dialogue can follow. The
 * steps run strictly in order: the graphics mode comes first because the points and boxes need it,
 * and the counted pause holds the first picture before it is cleared for the boxes and the tune.
 */
#include "script/title.hpp"

#include <array>

#include "frame/frame.hpp"
#include "screen/console.hpp"
#include "screen/display.hpp"
#include "screen/graphics.hpp"
#include "sound/music.hpp"
#include "sound/tone.hpp"

namespace jibester {

namespace {

constexpr std::uint16_t kTitle = 1;

struct Pixel {
    std::int16_t x, y;
};

constexpr std::array<Pixel, 21> kPoints = {
    {{20, 20},   {20, 50},   {100, 25}, {100, 75},  {200, 50},  {300, 89},  {310, 120},
     {380, 195}, {195, 195}, {50, 160}, {500, 100}, {100, 100}, {465, 150}, {575, 400},
     {50, 470},  {455, 70},  {70, 455}, {390, 100}, {100, 390}, {200, 300}, {470, 50}}};

// The phrases lean on settings left by the one before: the first ends in L16 for the second's
// opening note, and the third stays in octave 3, where the second's last "<" left it.
constexpr std::array<std::string_view, 4> kTune = {
    "L16 < B. > C D. C# D. C# D. C# L4 D L16",
    "E. < B > L4 C L16 D. < A L4 B",
    "L16 G. A B. A# B. A# B. A# L4 ",
    "B L16 A. G G. F# F#. A G. E L4 D",
};

// Becomes 48 units (22 * 2.2 = 48.4, rounded), then 72 timer ticks, about an eighth of a second.
constexpr float kToneDuration = 2.2f;
constexpr double kPauseLimit = 90000.0;
constexpr float kBoxCount = 40;
constexpr float kBoxStep = 5;

}  // namespace

PauseCount count_pause() {
    // A counted pause whose length is the machine's speed; volatile keeps every
    // addition and comparison.
    volatile float pause_counter = 1;
    long iterations = 0;
    // Ends with the counter at 90001 after 90000 rounds; a float holds whole numbers of this size
    // exactly.
    while (!(static_cast<double>(pause_counter) > kPauseLimit)) {
        pause_counter = pause_counter + 1.0f;
        ++iterations;
    }
    return {iterations, pause_counter};
}

void run_title_sequence(Runtime& rt) {
    at_step(rt, kTitle, 1);
    set_screen_mode(rt, 12);
    at_step(rt, kTitle, 2);
    set_colors(rt, 15, {}, {});
    at_step(rt, kTitle, 3);
    for (const Pixel& p : kPoints) plot_point(rt, p.x, p.y);
    at_step(rt, kTitle, 4);
    locate_cursor(rt, 12, 30);
    at_step(rt, kTitle, 5);
    print_line(rt, "Morvane goes beyond....");
    at_step(rt, kTitle, 6);
    for (std::int16_t hz : std::array<std::int16_t, 3>{400, 450, 500}) {
        sound_tone(rt, hz, kToneDuration);
    }
    at_step(rt, kTitle, 7);
    count_pause();
    at_step(rt, kTitle, 8);
    clear_screen(rt);

    at_step(rt, kTitle, 9);
    float box_left = 0, box_top = 0, box_right = 639, box_bottom = 479;
    at_step(rt, kTitle, 10);
    // Each box lies 5 pixels inside the last. The fortieth runs from (195, 195) to (444, 284), so
    // the corners do not cross.
    for (float box_counter = 1; !(box_counter > kBoxCount); box_counter += 1) {
        draw_box(rt, box_left, box_top, box_right, box_bottom);
        box_left += kBoxStep;
        box_top += kBoxStep;
        box_right += -kBoxStep;
        box_bottom += -kBoxStep;
    }
    at_step(rt, kTitle, 11);
    locate_cursor(rt, 15, 32);
    at_step(rt, kTitle, 12);
    print_line(rt, "     Morvane    ");
    at_step(rt, kTitle, 13);
    for (std::string_view phrase : kTune) play_music(rt, phrase);
}

}  // namespace jibester
