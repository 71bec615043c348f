// The window front end under SDL's offscreen video and dummy audio drivers.

#include "host/window/window.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "host/front_ends.hpp"
#include "pty_program.hpp"
#include "run_binary.hpp"
#include "scratch_files.hpp"
#include "test_host.hpp"

namespace jibester {
namespace {

namespace fs = std::filesystem;
using testing::fresh_dir;

// --- the picture's place in the window ---

TEST(WindowLayout, WholeMultiplesWhereTheyFitAndA43RectangleBelowThem) {
    // The fields are in the window's own pixels. The expected rectangle gives the picture's left
    // and top corner and then its size, compared as a whole, so a wrong centring fails just like a
    // wrong scale.
    struct Case {
        int width, height;
        PictureRect rect;
    };
    // The scale is the smaller of the two whole quotients by 640 and 480. 1279x960 gives 1 and 2,
    // so 1: one missing column halves the picture, placed at (1279 - 640) / 2 = 319. Below 640x480
    // the whole-number rule gives way to the largest 4:3 rectangle: 600x480 takes 600x450 with
    // (480 - 450) / 2 = 15 rows above it.
    const Case cases[] = {
        {640, 480, {0, 0, 640, 480}},       {1280, 960, {0, 0, 1280, 960}},
        {1279, 960, {319, 240, 640, 480}},  {800, 700, {80, 110, 640, 480}},
        {1920, 1080, {320, 60, 1280, 960}}, {600, 480, {0, 15, 600, 450}},
        {640, 300, {120, 0, 400, 300}},     {320, 240, {0, 0, 320, 240}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(picture_rect(c.width, c.height), c.rect) << c.width << "x" << c.height;
    }
}

// Whole-pixel enlargement comes first and linear filtering second, so the factors are rounded up:
// a factor too small would leave the linear step to enlarge, and blur, the picture.
TEST(WindowLayout, PrescaleReachesTheRectangleSoTheLinearStepOnlyShrinks) {
    // The width and height are the picture's before scaling, and the rectangle is where it must
    // end up. A max_size of 0 sets no limit on the enlarged texture.
    struct Case {
        int width, height;
        PictureRect rect;
        int max_size;
        Prescale prescale;
    };
    // Each axis is worked out by itself. 720x400 into 1280x960 needs 1.78 and 2.4, so 2 and 3.
    // Into 2560x1920 it needs 3.56 and 4.8, so 4 and 5, but 4 * 720 = 2880 passes the limit of
    // 2048 and so does 3 * 720 = 2160, which leaves 2 across, while 5 * 400 = 2000 still fits.
    const Case cases[] = {
        {640, 480, {0, 0, 640, 480}, 0, {1, 1}},       // mode 12 at 1x: nothing to do
        {640, 480, {0, 0, 1920, 1440}, 0, {3, 3}},     // mode 12 at 3x: pure whole pixels
        {720, 400, {0, 0, 640, 480}, 0, {1, 2}},       // text: narrower, taller
        {720, 400, {0, 0, 1280, 960}, 0, {2, 3}},      //
        {720, 400, {0, 0, 320, 240}, 0, {1, 1}},       // shrinking only
        {720, 400, {0, 0, 2560, 1920}, 2048, {2, 5}},  // within the texture limit
    };
    for (const Case& c : cases) {
        EXPECT_EQ(prescale_for(c.width, c.height, c.rect, c.max_size), c.prescale)
            << c.width << "x" << c.height << " into " << c.rect.width << "x" << c.rect.height;
    }
}

// --- the cursor and the blink ---

TEST(WindowLayout, TheScaleIsTheLargestWholeOneWhoseWindowAndFrameFitTheUsableArea) {
    // The height decides on this desktop: two times 480 is 960, which leaves 64 rows for the
    // window's frame. The panel below takes 40 of them, and the 24 left are fewer than the 32 the
    // assumed frame needs.
    const SDL_Rect desktop{0, 0, 1280, 1024};
    const SDL_Rect panel_below{0, 0, 1280, 984};  // a 40-pixel panel
    const struct {
        // A request of 0 asks for the largest scale that fits. Another value is an upper wish: it
        // is kept when it fits, as 1 and 2 are on the desktop, and lowered when it does not.
        int requested;
        // An empty value means the usable area is not known. Then nothing can be checked against
        // it: a request of 8 stands as it is, and a request of 0 falls back to 1.
        std::optional<SDL_Rect> usable;
        // The first and third borders add to the height, the second and fourth to the width. {30,
        // 10, 5, 10} at 2x needs 1300x995 and just fits 1300x1000; {40, 0, 5, 0} needs 1005 rows
        // and drops to 1x.
        FrameBorders frame;
        int scale;
        // A notice is due when an explicit request was lowered, as 3 becomes 2 on the desktop
        // because 1440 rows do not fit. The automatic choice stays silent, even where nothing fits
        // and it settles for 1.
        bool notice;
    } cases[] = {
        {0, desktop, kAssumedFrame, 2, false},          // 960 + 32 <= 1024
        {0, panel_below, kAssumedFrame, 1, false},      // 960 + 32 > 984
        {0, SDL_Rect{0, 0, 1920, 1200}, {}, 2, false},  // 1440 > 1200
        {0, SDL_Rect{0, 0, 2560, 1440}, kAssumedFrame, 2, false},
        {0, SDL_Rect{0, 0, 3840, 2160}, kAssumedFrame, 4, false},
        {0, SDL_Rect{0, 0, 1279, 1024}, {}, 1, false},  // a pixel too narrow for 2
        {0, SDL_Rect{0, 0, 1300, 1000}, {30, 10, 5, 10}, 2, false},
        {0, SDL_Rect{0, 0, 1300, 1000}, {40, 0, 5, 0}, 1, false},
        {0, SDL_Rect{0, 0, 600, 400}, kAssumedFrame, 1, false},  // nothing fits: 1
        {3, desktop, kAssumedFrame, 2, true},
        {2, desktop, kAssumedFrame, 2, false},
        {1, desktop, kAssumedFrame, 1, false},
        {8, std::nullopt, kAssumedFrame, 8, false},  // no usable area known
        {0, std::nullopt, kAssumedFrame, 1, false},
    };
    for (const auto& c : cases) {
        const ScaleChoice choice = choose_scale(c.requested, c.usable, c.frame);
        // The area may be empty, so the message reads its size through a test and prints 0x0 in
        // that case.
        EXPECT_EQ(choice.scale, c.scale) << c.requested << " in " << (c.usable ? c.usable->w : 0)
                                         << "x" << (c.usable ? c.usable->h : 0);
        EXPECT_EQ(!choice.notice.empty(), c.notice) << choice.notice;
    }
}

TEST(WindowLayout, TheEndBarLiesInTheBorderOrMakesRoomAndNeverCoversThePicture) {
    // The width of the bar's text in characters. The full-screen test further down passes the same
    // 44 to find the bar in the frame it reads.
    constexpr int kColumns = 44;
    const struct {
        int width, height;
        PictureRect picture;
        // The bar is 20 rows high for each step of its text scale, unless the screen is too low.
        // Without a border, 1280x960 keeps 940 rows for the picture: 940 * 4 / 3 gives 1253
        // columns and 1253 * 3 / 4 gives 939 rows. At 300x30 the bar stops at half the height, 15
        // rows, and the picture gets the other 15.
        int bar_height, text_scale;
    } cases[] = {
        {1920, 1080, {320, 60, 1280, 960}, 40, 2},  // the border below holds it at 2x
        {1280, 1024, {0, 32, 1280, 960}, 20, 1},    // only at 1x
        {1024, 768, {192, 144, 640, 480}, 20, 1},
        {1280, 960, {13, 0, 1253, 939}, 20, 1},  // no border: the picture makes room
        {640, 480, {13, 0, 613, 459}, 20, 1},
        {300, 30, {140, 0, 20, 15}, 15, 1},
    };
    for (const auto& c : cases) {
        // The results are checked twice over: against the table's numbers, and against the
        // relations that hold for every size in it.
        const EndBarLayout layout = end_bar_layout(c.width, c.height, kColumns);
        EXPECT_EQ(layout.picture, c.picture) << c.width << "x" << c.height;
        EXPECT_EQ(layout.bar.h, c.bar_height) << c.width << "x" << c.height;
        EXPECT_EQ(layout.text_scale, c.text_scale) << c.width << "x" << c.height;
        // The whole width at the foot of the screen, below the picture.
        EXPECT_EQ(layout.bar.x, 0);
        EXPECT_EQ(layout.bar.w, c.width);
        EXPECT_EQ(layout.bar.y + layout.bar.h, c.height);
        // Touching is allowed, overlapping is not. At 1280x960 the bar starts at row 940 and the
        // picture ends after 939 rows, so rounding down leaves one row between them.
        EXPECT_GE(layout.bar.y, layout.picture.y + layout.picture.height);
    }
}

TEST(WindowCursor, BlinkPhases) {
    // Characters change twice a second or so; the cursor twice as often.
    EXPECT_TRUE(BlinkPhase::text_on(0));
    // A phase includes its first millisecond and excludes its last boundary: on from 0 to kTextMs
    // - 1, off from kTextMs, on again from twice that.
    EXPECT_TRUE(BlinkPhase::text_on(BlinkPhase::kTextMs - 1));
    EXPECT_FALSE(BlinkPhase::text_on(BlinkPhase::kTextMs));
    EXPECT_TRUE(BlinkPhase::text_on(2 * BlinkPhase::kTextMs));
    EXPECT_FALSE(BlinkPhase::cursor_on(BlinkPhase::kCursorMs));
    // By the time the characters first go off, the cursor has been off and is on again, so the two
    // blinks together make different pictures that a frame has to tell apart.
    EXPECT_TRUE(BlinkPhase::cursor_on(BlinkPhase::kTextMs));
    // Together the two bounds keep kTextMs above 400 and below about 555 milliseconds. The tests
    // that wait in real time rely on it being of that size.
    EXPECT_GT(1000.0 / BlinkPhase::kTextMs, 1.8);
    EXPECT_LT(1000.0 / BlinkPhase::kTextMs, 2.5);
    EXPECT_EQ(BlinkPhase::until_text_change(BlinkPhase::kTextMs - 10), 10u);
    // Exactly on a boundary the answer is a whole phase and not 0, so a loop that sleeps for this
    // long does not wake again at the same moment.
    EXPECT_EQ(BlinkPhase::until_cursor_change(BlinkPhase::kCursorMs), BlinkPhase::kCursorMs);
}

// --- keys ---

constexpr std::uint16_t kNone = KMOD_NONE, kShift = KMOD_LSHIFT, kCtrl = KMOD_LCTRL,
                        kAlt = KMOD_LALT, kNum = KMOD_NUM;

// A key as SDL reports it and the word the program should read for it. The word's high byte is the
// scan code and its low byte the character: Enter is 1Ch and 0Dh, so 0x1C0D.
struct KeyCase {
    SDL_Scancode scancode;
    SDL_Keycode keycode;
    std::uint16_t mod;
    // Empty means that the key gives no word at all. That is not the same as the word 0x0000,
    // which Ctrl-Break gives, so the two must not be merged into one value.
    std::optional<KeyWord> word;
};

// The lookup has no state: scancode, keycode and modifiers alone decide the word. Pairs that
// differ in one of them show which one counts, such as keypad 4 with and without Num Lock, or the
// Q key with the keycode of A.
TEST(WindowKeys, KeyWordsOfTheEditorsKeys) {
    const KeyCase cases[] = {
        {SDL_SCANCODE_RETURN, SDLK_RETURN, kNone, 0x1C0D},
        {SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, kNone, 0x1C0D},
        {SDL_SCANCODE_RETURN, SDLK_RETURN, kCtrl, 0x1C0A},
        {SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, kNone, 0x0E08},
        {SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, kCtrl, 0x0E7F},
        {SDL_SCANCODE_TAB, SDLK_TAB, kNone, 0x0F09},
        {SDL_SCANCODE_TAB, SDLK_TAB, kShift, 0x0F00},
        {SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, kNone, 0x011B},
        // the grey keys, with character E0h on the enhanced keyboard
        {SDL_SCANCODE_LEFT, SDLK_LEFT, kNone, 0x4BE0},
        {SDL_SCANCODE_RIGHT, SDLK_RIGHT, kShift, 0x4DE0},
        {SDL_SCANCODE_UP, SDLK_UP, kNone, 0x48E0},
        {SDL_SCANCODE_DOWN, SDLK_DOWN, kNone, 0x50E0},
        {SDL_SCANCODE_LEFT, SDLK_LEFT, kCtrl, 0x73E0},
        {SDL_SCANCODE_RIGHT, SDLK_RIGHT, kCtrl, 0x74E0},
        {SDL_SCANCODE_HOME, SDLK_HOME, kNone, 0x47E0},
        {SDL_SCANCODE_END, SDLK_END, kNone, 0x4FE0},
        {SDL_SCANCODE_END, SDLK_END, kCtrl, 0x75E0},
        {SDL_SCANCODE_HOME, SDLK_HOME, kCtrl, 0x77E0},
        {SDL_SCANCODE_INSERT, SDLK_INSERT, kNone, 0x52E0},
        {SDL_SCANCODE_DELETE, SDLK_DELETE, kNone, 0x53E0},
        {SDL_SCANCODE_PAGEUP, SDLK_PAGEUP, kNone, 0x49E0},
        {SDL_SCANCODE_PAGEDOWN, SDLK_PAGEDOWN, kNone, 0x51E0},
        {SDL_SCANCODE_PAGEUP, SDLK_PAGEUP, kCtrl, 0x84E0},
        {SDL_SCANCODE_PAGEDOWN, SDLK_PAGEDOWN, kCtrl, 0x76E0},
        {SDL_SCANCODE_UP, SDLK_UP, kAlt, 0x9800},
        // the keypad's cursor keys, without E0h; with Num Lock it types digits
        {SDL_SCANCODE_KP_4, SDLK_KP_4, kNone, 0x4B00},
        {SDL_SCANCODE_KP_4, SDLK_KP_4, kCtrl, 0x7300},
        {SDL_SCANCODE_KP_PERIOD, SDLK_KP_PERIOD, kNone, 0x5300},
        {SDL_SCANCODE_KP_4, SDLK_KP_4, kNum, std::nullopt},
        {SDL_SCANCODE_KP_4, SDLK_KP_4, kNum | kShift, 0x4B00},
        // F-keys
        {SDL_SCANCODE_F1, SDLK_F1, kNone, 0x3B00},
        {SDL_SCANCODE_F10, SDLK_F10, kNone, 0x4400},
        {SDL_SCANCODE_F1, SDLK_F1, kShift, 0x5400},
        {SDL_SCANCODE_F3, SDLK_F3, kCtrl, 0x6000},
        {SDL_SCANCODE_F10, SDLK_F10, kAlt, 0x7100},
        {SDL_SCANCODE_F12, SDLK_F12, kNone, 0x8600},
        {SDL_SCANCODE_F11, SDLK_F11, kShift, 0x8700},
        {SDL_SCANCODE_F12, SDLK_F12, kAlt, 0x8C00},
        // Ctrl-letters, Ctrl-C as a key, Ctrl-Break
        {SDL_SCANCODE_A, SDLK_a, kCtrl, 0x1E01},
        {SDL_SCANCODE_C, SDLK_c, kCtrl, 0x2E03},
        {SDL_SCANCODE_Z, SDLK_z, kCtrl | kShift, 0x2C1A},
        {SDL_SCANCODE_LEFTBRACKET, SDLK_LEFTBRACKET, kCtrl, 0x1A1B},
        {SDL_SCANCODE_2, SDLK_2, kCtrl, 0x0300},
        {SDL_SCANCODE_PAUSE, SDLK_PAUSE, kCtrl, 0x0000},
        {SDL_SCANCODE_SCROLLLOCK, SDLK_SCROLLLOCK, kCtrl, 0x0000},
        {SDL_SCANCODE_PAUSE, SDLK_PAUSE, kNone, std::nullopt},
        // Alt with letters and digits
        {SDL_SCANCODE_X, SDLK_x, kAlt, 0x2D00},
        {SDL_SCANCODE_1, SDLK_1, kAlt, 0x7800},
        {SDL_SCANCODE_0, SDLK_0, kAlt, 0x8100},
        {SDL_SCANCODE_EQUALS, SDLK_EQUALS, kAlt, 0x8300},
        // letters follow the layout: AZERTY's A sits where QWERTY has Q
        {SDL_SCANCODE_Q, SDLK_a, kCtrl, 0x1E01},
        {SDL_SCANCODE_SEMICOLON, SDLK_m, kAlt, 0x3200},
        {SDL_SCANCODE_M, SDLK_COMMA, kCtrl, std::nullopt},
        // a layout without Latin letters uses the key's place
        {SDL_SCANCODE_C, 0x0441, kCtrl, 0x2E03},
        // text keys give nothing here: their characters come as text
        {SDL_SCANCODE_A, SDLK_a, kNone, std::nullopt},
        {SDL_SCANCODE_A, SDLK_a, kShift, std::nullopt},
        {SDL_SCANCODE_SPACE, SDLK_SPACE, kNone, std::nullopt},
        {SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, kShift, std::nullopt},
    };
    for (const KeyCase& c : cases) {
        const auto word = key_word_for(c.scancode, c.keycode, c.mod, true);
        // An absent word is printed as FFFFFFFF, which no word of the table can be mistaken for.
        // The stream stays in hexadecimal, so the modifiers and the word both come out that way.
        EXPECT_EQ(word, c.word) << SDL_GetScancodeName(c.scancode) << " mod " << std::hex << c.mod
                                << " gave " << (word ? *word : 0xFFFFFFFFu);
    }
}

// The last argument switches the enhanced keyboard's marking off: the scan code stays and the low
// byte E0h becomes 0, so Left goes from 0x4BE0 to 0x4B00. The grey key then reads just like the
// keypad's.
TEST(WindowKeys, WithoutTheEnhancedKeyboardGreyKeysHaveCharacterZero) {
    EXPECT_EQ(key_word_for(SDL_SCANCODE_LEFT, SDLK_LEFT, kNone, false), 0x4B00);
    EXPECT_EQ(key_word_for(SDL_SCANCODE_HOME, SDLK_HOME, kCtrl, false), 0x7700);
}

// Hotkeys go by the key's place and not by its letter, and the left and right modifier count
// alike. A bare Enter or F5 must stay with the program, so the modifier is part of the match.
TEST(WindowKeys, Hotkeys) {
    EXPECT_EQ(hotkey_for(SDL_SCANCODE_RETURN, kAlt), Hotkey::fullscreen);
    EXPECT_EQ(hotkey_for(SDL_SCANCODE_KP_ENTER, KMOD_RALT), Hotkey::fullscreen);
    EXPECT_EQ(hotkey_for(SDL_SCANCODE_F11, kNone), Hotkey::fullscreen);
    EXPECT_EQ(hotkey_for(SDL_SCANCODE_F5, kCtrl), Hotkey::screenshot);
    EXPECT_EQ(hotkey_for(SDL_SCANCODE_F8, KMOD_RCTRL), Hotkey::mute);
    EXPECT_EQ(hotkey_for(SDL_SCANCODE_F11, kShift), Hotkey::none);  // the program's Shift-F11
    EXPECT_EQ(hotkey_for(SDL_SCANCODE_F5, kNone), Hotkey::none);
    EXPECT_EQ(hotkey_for(SDL_SCANCODE_RETURN, kNone), Hotkey::none);
}

// Builds the event that SDL would queue for a key. The modifiers are given by the caller and not
// derived from earlier events, so a sequence has to state for each event what is held at that
// moment.
SDL_Event key_event(Uint32 type, SDL_Scancode scancode, SDL_Keycode keycode, std::uint16_t mod,
                    bool repeat = false) {
    SDL_Event event{};
    event.type = type;
    // SDL_Event is a union whose members all begin with the type, so this names the same storage
    // as the line above.
    event.key.type = type;
    event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.key.repeat = repeat ? 1 : 0;
    event.key.keysym.scancode = scancode;
    event.key.keysym.sym = keycode;
    event.key.keysym.mod = mod;
    return event;
}

// For a modifier's own key the state already includes it, as SDL reports it: Left Ctrl goes down
// with kCtrl.
SDL_Event down(SDL_Scancode scancode, SDL_Keycode keycode, std::uint16_t mod = kNone) {
    return key_event(SDL_KEYDOWN, scancode, keycode, mod);
}
// The state is the one after the release, so Left Ctrl or Left Alt goes up without its own bit.
// The default suits a release that leaves nothing held.
SDL_Event up(SDL_Scancode scancode, SDL_Keycode keycode, std::uint16_t mod = kNone) {
    return key_event(SDL_KEYUP, scancode, keycode, mod);
}
// SDL's text field is 32 bytes with its terminator, so a longer string would be cut after 31
// bytes, perhaps inside a character. Callers split long text themselves.
SDL_Event text(const char* utf8) {
    SDL_Event event{};
    event.type = SDL_TEXTINPUT;
    event.text.type = SDL_TEXTINPUT;
    SDL_strlcpy(event.text.text, utf8, sizeof event.text.text);
    return event;
}

// Runs the events as one batch through a new translator, so nothing held or half composed is
// carried from one expectation to the next.
KeyInput translate(const std::vector<SDL_Event>& events) {
    KeyTranslator translator;
    KeyInput input;
    for (const SDL_Event& event : events) translator.take(event, input);
    // Some keys wait for what follows them: a letter with Right Alt may still be turned into text.
    // The end of the batch settles such a key, and without this call it would be missing from the
    // result.
    translator.end_batch(input);
    return input;
}

TEST(WindowKeys, TextBecomesCodePage437AndUnknownCharactersAreRefused) {
    // One event can hold several characters, as the fourth does with two, and each becomes a key
    // of its own. Typed text has scan code 0, so its words are just the code page's character.
    const KeyInput input = translate({text("a"), text("\xC3\xA9"), text("\xE2\x82\xAC"),
                                      text("\xCE\xB1\xE2\x96\x91"), text("\xC3")});
    // é is 82h; € has no form; α and ░ are E0h and B0h; a cut-off sequence is refused
    EXPECT_EQ(input.keys, (std::vector<KeyWord>{0x0061, 0x0082, 0x00E0, 0x00B0}));
    // The euro sign and the lone C3h byte make two. They are counted instead of being replaced by
    // some other character.
    EXPECT_EQ(input.refused, 2);
}

TEST(WindowKeys, TextIsIgnoredWhileCtrlOrAltIsHeld) {
    // Both shortcuts arrive twice, as a key and as its text. The key gives the word, 0x2E03 or
    // 0x2D00, and the text must be dropped or the program would also read a plain c or x. After
    // the releases, B gives no word as a key and its text gives 0x0062.
    const KeyInput input = translate({
        down(SDL_SCANCODE_LCTRL, SDLK_LCTRL, kCtrl),
        down(SDL_SCANCODE_C, SDLK_c, kCtrl),
        text("c"),
        up(SDL_SCANCODE_LCTRL, SDLK_LCTRL),  //
        down(SDL_SCANCODE_LALT, SDLK_LALT, kAlt),
        down(SDL_SCANCODE_X, SDLK_x, kAlt),
        text("x"),
        up(SDL_SCANCODE_LALT, SDLK_LALT),  //
        down(SDL_SCANCODE_B, SDLK_b),
        text("b"),
    });
    EXPECT_EQ(input.keys, (std::vector<KeyWord>{0x2E03, 0x2D00, 0x0062}));
    // Text dropped because of a held modifier does not count as refused: its key has already been
    // delivered.
    EXPECT_EQ(input.refused, 0);
}

TEST(WindowKeys, AltWithKeypadDigitsComposesACodeSentWhenAltIsLetGo) {
    // Holds Left Alt, types each digit with its release, then lets Alt go, and returns the words
    // of the whole batch. The modifier argument allows the same code to be typed with Num Lock on.
    auto compose = [](std::vector<SDL_Scancode> digits, std::uint16_t mod = kAlt) {
        std::vector<SDL_Event> events{down(SDL_SCANCODE_LALT, SDLK_LALT, mod)};
        for (auto d : digits) {
            events.push_back(down(d, SDL_GetKeyFromScancode(d), mod));
            events.push_back(up(d, SDL_GetKeyFromScancode(d), mod));
        }
        // Letting Alt go clears its bit but leaves Num Lock as it was, since that is a toggle and
        // not a held key.
        events.push_back(up(SDL_SCANCODE_LALT, SDLK_LALT, mod & KMOD_NUM));
        return translate(events).keys;
    };
    using Keys = std::vector<KeyWord>;
    // The digits are read as decimal: 130 is 82h. Braces around one number make a list holding
    // that one word, not a vector of that length.
    EXPECT_EQ(compose({SDL_SCANCODE_KP_1, SDL_SCANCODE_KP_3, SDL_SCANCODE_KP_0}), Keys{0x0082});
    // Num Lock makes no difference to composing: 65 is 41h with it on, though the same keys would
    // otherwise type digits.
    EXPECT_EQ(compose({SDL_SCANCODE_KP_6, SDL_SCANCODE_KP_5}, kAlt | kNum), Keys{0x0041});
    // the value is taken mod 256: 321 is 65
    EXPECT_EQ(compose({SDL_SCANCODE_KP_3, SDL_SCANCODE_KP_2, SDL_SCANCODE_KP_1}), Keys{0x0041});
    // 224 is a character with scan code 0, not an extended key
    EXPECT_EQ(compose({SDL_SCANCODE_KP_2, SDL_SCANCODE_KP_2, SDL_SCANCODE_KP_4}), Keys{0x00E0});
    // 0 and 256 would read as Ctrl-Break and send nothing
    EXPECT_EQ(compose({SDL_SCANCODE_KP_0}), Keys{});
    // The remainder is taken before the test for 0, so 256 is silent like 0 itself and does not
    // give the word 0x0000.
    EXPECT_EQ(compose({SDL_SCANCODE_KP_2, SDL_SCANCODE_KP_5, SDL_SCANCODE_KP_6}), Keys{});
    // Alt let go without digits sends nothing
    EXPECT_EQ(compose({}), Keys{});

    // Num Lock pressed on the way (as some tools do to reach the digits) keeps it
    const KeyInput locked = translate({
        down(SDL_SCANCODE_LALT, SDLK_LALT, kAlt),
        down(SDL_SCANCODE_KP_6, SDLK_KP_6, kAlt),
        down(SDL_SCANCODE_NUMLOCKCLEAR, SDLK_NUMLOCKCLEAR, kAlt | kNum),
        down(SDL_SCANCODE_KP_5, SDLK_KP_5, kAlt | kNum),
        up(SDL_SCANCODE_LALT, SDLK_LALT, kNum),
    });
    // The 6 before Num Lock and the 5 after it still make 65, which is 41h. Had Num Lock counted
    // as another key, the code would have been dropped, as in the case below.
    EXPECT_EQ(locked.keys, Keys{0x0041});

    // another key spoils the code: Alt-X goes, the code does not
    const KeyInput spoiled = translate({
        down(SDL_SCANCODE_LALT, SDLK_LALT, kAlt),
        down(SDL_SCANCODE_KP_6, SDLK_KP_6, kAlt),
        down(SDL_SCANCODE_X, SDLK_x, kAlt),
        up(SDL_SCANCODE_LALT, SDLK_LALT),
    });
    // Exactly one word: Alt-X is sent as it is pressed, and letting Alt go adds nothing for the 6
    // typed before it.
    EXPECT_EQ(spoiled.keys, Keys{0x2D00});
}

// With Right Alt a key cannot be judged when it goes down. The translator holds it until the text,
// the next key or the end of the batch shows whether it was AltGr typing a character or Alt with a
// letter.
TEST(WindowKeys, RightAltIsAltGrWhenItsTextIsAnotherCharacter) {
    using Keys = std::vector<KeyWord>;
    const auto ralt = static_cast<std::uint16_t>(KMOD_RALT);
    // AltGr+Q types @ on a German layout
    EXPECT_EQ(translate({down(SDL_SCANCODE_Q, SDLK_q, ralt), text("@")}).keys, Keys{0x0040});
    // Right Alt+A with its own letter (or none) is Alt-A
    EXPECT_EQ(translate({down(SDL_SCANCODE_A, SDLK_a, ralt), text("a")}).keys, Keys{0x1E00});
    // The comparison with the key's own letter has to ignore case: Shift makes the text a capital
    // A, which is still that key's letter, so this is Alt-A and the text is dropped.
    EXPECT_EQ(translate({down(SDL_SCANCODE_A, SDLK_a, ralt | kShift), text("A")}).keys,
              Keys{0x1E00});
    // No text follows, so it is the end of the batch that turns the held key into Alt-A.
    EXPECT_EQ(translate({down(SDL_SCANCODE_A, SDLK_a, ralt)}).keys, Keys{0x1E00});
    // The second key settles the first, which keeps them in the order they were pressed. The
    // expected list stands in parentheses because the preprocessor would otherwise split the
    // macro's arguments at its comma.
    EXPECT_EQ(
        translate({down(SDL_SCANCODE_A, SDLK_a, ralt), down(SDL_SCANCODE_B, SDLK_b, ralt)}).keys,
        (Keys{0x1E00, 0x3000}));
    // cursor keys with Right Alt are Alt keys at once
    EXPECT_EQ(translate({down(SDL_SCANCODE_UP, SDLK_UP, ralt), text("x")}).keys, Keys{0x9800});
}

TEST(WindowKeys, HotkeysGiveNoKeyWordAndRepeatOnlyTheProgramsKeys) {
    const KeyInput input = translate({
        key_event(SDL_KEYDOWN, SDL_SCANCODE_F8, SDLK_F8, kCtrl),
        key_event(SDL_KEYDOWN, SDL_SCANCODE_LEFT, SDLK_LEFT, kNone),
        key_event(SDL_KEYDOWN, SDL_SCANCODE_LEFT, SDLK_LEFT, kNone, true),
    });
    // The hotkey is reported beside the key words and not among them, so the caller can act on it
    // without the program seeing it.
    EXPECT_EQ(input.hotkey, Hotkey::mute);
    // Left and its repeat give two equal words, as a held key does on a PC, and Ctrl+F8 adds none.
    EXPECT_EQ(input.keys, (std::vector<KeyWord>{0x4BE0, 0x4BE0}));
    // A held F11 would otherwise switch full screen on and off at the keyboard's repeat rate.
    EXPECT_EQ(translate({key_event(SDL_KEYDOWN, SDL_SCANCODE_F11, SDLK_F11, kNone, true)}).hotkey,
              Hotkey::none);
}

// --- the window itself ---

class Window : public ::testing::Test {
protected:
    // SDL reads these variables when its video and audio start, so they are set before the first
    // Rig opens a window. They replace values already in the environment, which keeps the tests
    // off a real display and sound device.
    static void SetUpTestSuite() {
        ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    }

    // A window front end with a machine on it, as run_program builds them.
    // The offscreen driver's OpenGL is Mesa's llvmpipe, which the window gives
    // up for SDL's software renderer anyway, so that is named outright.
    struct Rig {
        // The order of the steps follows from what each one needs: the machine is built on the
        // window, the runtime on the machine, and the window is told of the program's start once
        // the machine exists.
        explicit Rig(Options options, const char* renderer = "software") {
            // Override priority is needed for the test's choice to win: with a lower one, SDL
            // would prefer a SDL_RENDER_DRIVER set in the environment.
            SDL_SetHintWithPriority(SDL_HINT_RENDER_DRIVER, renderer, SDL_HINT_OVERRIDE);
            std::string why;
            window = WindowFrontEnd::open(streams, options, why);
            if (!window) ADD_FAILURE() << why;
            machine.emplace(*window);
            rt.emplace(*machine);
            window->program_starting(*machine);
        }
        // Plays the given body as the program and returns its exit status. Events pushed
        // beforehand lie in SDL's queue until the body reads a key or idles.
        int run(std::function<void(Runtime&)> body) {
            return start_program(*rt, Script{std::move(body), {}});
        }
        // Members are destroyed from last to first: the runtime, the machine, the window, then the
        // streams. Each was built on the one before it, so changing their order would leave a
        // reference to something already gone.
        StdioStreams streams;
        std::unique_ptr<WindowFrontEnd> window;
        std::optional<Machine> machine;
        std::optional<Runtime> rt;
    };

    static Options scale(int k) {
        Options options;
        options.scale = k;
        return options;
    }

    // SDL copies the event into its queue and returns 1 when it was added; 0 means an event filter
    // dropped it and a negative value an error. Both fail here, before a test could wait for a key
    // that will not come.
    static void push(SDL_Event event) { ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError(); }

    // The renderers a picture test runs with: OpenGL too where it can be made,
    // but not under the sanitizers, which find the GL driver's own leaks and
    // the races between its uninstrumented threads.
    static std::vector<const char*> renderers() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        return {"software"};
#else
        return {"software", "opengl"};
#endif
    }
    // SDL can fall back to another renderer when the one asked for cannot be made, so this asks
    // the window which one it really has. If the query fails, the name stays null and the answer
    // is false.
    static bool renderer_is(const Rig& rig, const char* name) {
        SDL_RendererInfo info{};
        SDL_GetRendererInfo(SDL_GetRenderer(rig.window->sdl_window()), &info);
        return info.name && std::string_view(info.name) == name;
    }
    // A member of the fixture because Rig is a protected type there. Its body needs the drawing
    // helpers and stands further down.
    static void check_text_frame(Rig& rig);
};

// The machine's picture as the capture renders it, enlarged k times.
std::vector<std::uint32_t> expected_pixels(const Video& video, int k) {
    const IndexedPicture picture = render_indexed(video, true);
    const std::vector<std::uint32_t> argb = to_argb(picture, video);
    // Enlarging by k multiplies both sides, so k = 2 needs four times the pixels.
    std::vector<std::uint32_t> out(argb.size() * k * k);
    // Dividing by k picks the source pixel: with k = 2 the output's column 5 in row 3 comes from
    // column 2 in row 1. Nothing is blended, so a frame can be compared with this exactly.
    for (int y = 0; y < picture.height * k; ++y)
        for (int x = 0; x < picture.width * k; ++x)
            out[static_cast<std::size_t>(y) * picture.width * k + x] =
                argb[static_cast<std::size_t>(y / k) * picture.width + x / k];
    return out;
}

void draw_test_picture(Video& video) {
    video.set_video_mode(0x12);
    // Lines that close in on the middle: step i runs along row 6i and column 8i and stops as far
    // from the opposite edge. The last, i = 39, covers columns 312 to 327 and rows 234 to 245, so
    // no run is reversed. The colours go round from 1 to 15 and leave out 0, the background.
    for (int i = 0; i < 40; ++i) {
        const auto colour = static_cast<std::uint8_t>(1 + i % 15);
        video.write_horizontal_run(8 * i, 639 - 8 * i, 6 * i, colour);
        video.write_vertical_run(8 * i, 6 * i, 479 - 6 * i, colour);
    }
    // The last pixel of the screen, which a frame one row or column short would lose.
    video.write_pixel(639, 479, 15);
    video.set_colour_register(4, {63, 32, 0});  // the palette's colours count
}

TEST_F(Window, ModeTwelveFrameIsTheMachinesScreenPixelForPixel) {
    for (const char* renderer : renderers()) {
        // At 1x the window's pixels are the picture's own; 2x also shows that the enlargement does
        // not blend neighbours.
        for (int k : {1, 2}) {
            Rig rig(scale(k), renderer);
            ASSERT_TRUE(rig.window);
            // A machine without this renderer leaves the pass out instead of testing the fallback
            // under the wrong name.
            if (!renderer_is(rig, renderer)) continue;
            draw_test_picture(rig.machine->video);
            const auto shown = rig.window->present_and_read(*rig.machine);
            ASSERT_EQ(shown.width, 640 * k);
            ASSERT_EQ(shown.height, 480 * k);
            // Comparing the vectors as a truth value keeps their pixels out of the report; the
            // renderer and the scale are what identify the failing case.
            EXPECT_TRUE(shown.argb == expected_pixels(rig.machine->video, k))
                << renderer << ", scale " << k;
        }
    }
}

TEST_F(Window, AResizedWindowCentresTheWholeMultipleInABlackBorder) {
    // Software only: the offscreen driver's GL surface keeps its first size.
    Rig rig(scale(1));
    ASSERT_TRUE(rig.window);
    draw_test_picture(rig.machine->video);
    SDL_SetWindowSize(rig.window->sdl_window(), 800, 700);
    const auto shown = rig.window->present_and_read(*rig.machine);
    ASSERT_EQ(shown.width, 800);
    ASSERT_EQ(shown.height, 700);
    const auto expected = expected_pixels(rig.machine->video, 1);
    int wrong = 0;
    for (int y = 0; y < 700; ++y) {
        for (int x = 0; x < 800; ++x) {
            // The place follows from the sizes: (800 - 640) / 2 = 80 columns on each side and (700
            // - 480) / 2 = 110 rows above and below, so the picture ends before column 720 and row
            // 590.
            const bool inside = x >= 80 && x < 720 && y >= 110 && y < 590;
            // Inside, the offsets are taken off again to find the pixel in a picture 640 wide.
            // Outside, the border must be opaque black, alpha included.
            const std::uint32_t want =
                inside ? expected[static_cast<std::size_t>(y - 110) * 640 + (x - 80)] : 0xFF000000u;
            // Mismatches are added up and tested once, so a shifted picture gives one number and
            // not hundreds of thousands of failures.
            wrong += shown.argb[static_cast<std::size_t>(y) * 800 + x] != want;
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST_F(Window, TextFrameIsTheNinePixelCellsStretchedTo43) {
    for (const char* renderer : renderers()) {
        SCOPED_TRACE(renderer);
        Rig rig(scale(2), renderer);
        ASSERT_TRUE(rig.window);
        if (renderer_is(rig, renderer)) check_text_frame(rig);
    }
}

// Checks one text frame at scale 2. The linear step blends some window pixels, so this compares
// those that come from a single picture pixel and then makes sure that enough of them were found.
void Window::check_text_frame(Rig& rig) {
    Video& video = rig.machine->video;
    video.set_cursor_shape({0x20, 0});  // no cursor, so the frame does not blink
    std::uint8_t* cells = video.text_buffer();
    // The line drawing and block characters lie from B0h to DFh. In nine-pixel cells a VGA repeats
    // the eighth dot of C0h to DFh in the ninth column, so these would show a gap where that is
    // not done.
    const std::string_view line = "\xC9\xCD\xCD JIBESTER \xCD\xCD\xBB \xB0\xB1\xB2\xDB";
    for (int row = 0; row < 25; ++row) {
        for (int column = 0; column < 80; ++column) {
            // Adding the row shifts the text by one character per line, so a frame with rows mixed
            // up does not match by chance.
            cells[(row * 80 + column) * 2] =
                static_cast<std::uint8_t>(line[(row + column) % line.size()]);
            // The remainder keeps bit 7 clear. That is the blink bit, and with it set the frame
            // would depend on the moment it was drawn.
            cells[(row * 80 + column) * 2 + 1] =
                static_cast<std::uint8_t>((row * 7 + column) % 128);
        }
    }
    video.mark_written();
    const auto shown = rig.window->present_and_read(*rig.machine);
    ASSERT_EQ(shown.width, 1280);
    ASSERT_EQ(shown.height, 960);

    // 720x400 is enlarged 2x3 with whole pixels and shrunk linearly to 1280x960.
    // Where a window pixel's linear footprint lies inside one picture pixel's
    // block, it shows that pixel's colour exactly.
    const IndexedPicture picture = render_indexed(video, true);
    const auto argb = to_argb(picture, video);
    // Turns a position in the enlarged picture into the picture pixel it lies in. At the very edge
    // the position can be just below 0: -0.125 gives -1, and dividing that by 3 truncates to 0, so
    // the first row still counts as one block.
    auto block = [](double at, int size) { return static_cast<int>(std::floor(at) / size); };
    int checked = 0, wrong = 0;
    for (int y = 0; y < 960; ++y) {
        // The centre of window row y, measured in the 1200 enlarged rows. The linear step reaches
        // half a row to each side, and 0.75 leaves a margin for rounding. Row 1 has its centre at
        // 1.875 and spans 1.125 to 2.625, all in picture row 0; row 2 spans 2.375 to 3.875,
        // crosses into row 1 and is skipped.
        const double v = (y + 0.5) * 1200.0 / 960.0;
        const int row = block(v - 0.75, 3);
        if (row != block(v + 0.75, 3)) continue;
        for (int x = 0; x < 1280; ++x) {
            // The same for columns, with 1440 enlarged ones and blocks of 2. A block is narrower
            // here, so fewer columns pass: the centre of column 1 is 1.6875, and its reach from
            // 0.9375 to 2.4375 touches two blocks.
            const double u = (x + 0.5) * 1440.0 / 1280.0;
            const int column = block(u - 0.75, 2);
            if (column != block(u + 0.75, 2)) continue;
            ++checked;
            const std::uint32_t want = argb[static_cast<std::size_t>(row) * 720 + column];
            const std::uint32_t got = shown.argb[static_cast<std::size_t>(y) * 1280 + x];
            for (int shift : {0, 8, 16}) {
                // Filtering may round each colour by a little, so a difference of 2 is allowed.
                // Alpha is not compared, and leaving the loop at the first bad colour counts a
                // pixel once.
                if (std::abs(int(want >> shift & 0xFF) - int(got >> shift & 0xFF)) > 2) {
                    ++wrong;
                    break;
                }
            }
        }
    }
    // Without this a mistake in the skipping could compare nothing and still pass. About half of
    // the rows and a quarter of the columns qualify, roughly an eighth of the frame, so a tenth is
    // a bound it can meet.
    EXPECT_GT(checked, 1280 * 960 / 10);
    EXPECT_EQ(wrong, 0) << "of " << checked;
}

TEST_F(Window, ABlinkPresentsOnlyTheCellsThatBlinkAndTheWindowShowsTheWholePhase) {
    Rig rig(scale(2));
    ASSERT_TRUE(rig.window);
    Video& video = rig.machine->video;
    std::uint8_t* cells = video.text_buffer();
    for (int i = 0; i < 80 * 25; ++i) {
        cells[2 * i] = static_cast<std::uint8_t>('A' + i % 26);
        // 8Eh has the blink bit and 17h has not. One cell in 97 blinks, 21 of the 2000, so nearly
        // the whole frame should stay as it is from phase to phase.
        cells[2 * i + 1] = static_cast<std::uint8_t>(i % 97 == 0 ? 0x8E : 0x17);  // some blink
    }
    video.set_cursor_position(12, 40);
    video.set_cursor_shape({6, 7});
    video.mark_written();
    // The cursor changes within one phase of the characters, so 0, cursor, text and text + cursor
    // are the four combinations of both being on or off.
    const std::uint64_t cursor = BlinkPhase::kCursorMs, text = BlinkPhase::kTextMs;
    // Every phase drawn in full once, then the first phase again from its kept frame.
    const auto first = rig.window->present_at(*rig.machine, 0);
    for (std::uint64_t at : {cursor, text, text + cursor}) rig.window->present_at(*rig.machine, at);
    // Twice kTextMs has the same phase as 0, so this must match the first frame although three
    // others were shown between. Cells left over from one of those would differ.
    const auto again = rig.window->present_at(*rig.machine, 2 * text);
    ASSERT_EQ(first.width, 1280);
    // The loop below reads both frames with one index, so equal sizes are a condition for it and
    // not just another expectation.
    ASSERT_EQ(again.argb.size(), first.argb.size());
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < first.argb.size(); ++i) wrong += first.argb[i] != again.argb[i];
    EXPECT_EQ(wrong, 0u);
}

TEST_F(Window, TheFrameFollowsAModeSwitch) {
    Rig rig(scale(1));
    ASSERT_TRUE(rig.window);
    draw_test_picture(rig.machine->video);
    // The result is not looked at. The frame is shown so that the window has 640x480 graphics to
    // leave behind when the mode changes.
    rig.window->present_and_read(*rig.machine);
    rig.machine->video.set_video_mode(0x03);
    // A visible cursor would light part of the otherwise black screen.
    rig.machine->video.set_cursor_shape({0x20, 0});
    auto shown = rig.window->present_and_read(*rig.machine);
    // A fresh text screen is all black: nothing of the graphics is left.
    for (auto p : shown.argb) ASSERT_EQ(p, 0xFF000000u);
    // Sets the graphics mode again itself, so the switch is tested in both directions with
    // different picture sizes.
    draw_test_picture(rig.machine->video);
    shown = rig.window->present_and_read(*rig.machine);
    EXPECT_TRUE(shown.argb == expected_pixels(rig.machine->video, 1));
}

TEST_F(Window, TheCursorLightsTheLinesOfItsShapeScaledToTheCell) {
    struct Case {
        CursorShape shape;
        int first, last;  // lines of the 16-line cell, or first > last for none
    };
    const Case cases[] = {
        {{7, 7}, 14, 15}, {{4, 7}, 8, 15}, {{6, 7}, 12, 15}, {{0, 7}, 0, 15}, {{0x27, 7}, 1, 0},
    };
    constexpr int kRow = 3, kColumn = 10;
    for (int k : {1, 2}) {
        Rig rig(scale(k));
        ASSERT_TRUE(rig.window);
        Video& video = rig.machine->video;
        std::uint8_t* cells = video.text_buffer();
        for (int i = 0; i < 80 * 25; ++i) {
            // Blanks in grey on black: the cell shows nothing but the cursor, which takes its
            // colour from the attribute.
            cells[2 * i] = ' ';
            cells[2 * i + 1] = 0x07;
        }
        video.set_cursor_position(kRow, kColumn);
        // 720x400 is enlarged by whole numbers to at least the window's size
        // and shrunk linearly into it: a window row is lit or dark where both
        // texels it blends come from lit or from dark picture rows.
        const int height = 480 * k, enlarged = k == 1 ? 2 : 3;
        const double texels_per_row = 400.0 * enlarged / height;
        // The middle of the cursor's cell, away from its neighbours: column 10 starts at 90, and
        // 94.5 of 720 is window column 84 at 1x and 168 at 2x.
        const int x = static_cast<int>((kColumn * 9 + 4.5) * 640 * k / 720);
        for (const Case& c : cases) {
            video.set_cursor_shape(c.shape);
            const auto shown = rig.window->present_at(*rig.machine, 0);  // the cursor's on phase
            ASSERT_EQ(shown.height, height);
            int lit = 0;
            // Finds the cell's line for an enlarged row. Row 3 begins at picture row 48, so rows
            // above it give negative lines and are dark, and a case with first above last lights
            // nothing.
            const auto lights = [&](double texel) {
                const int line = static_cast<int>(std::floor(texel)) / enlarged - kRow * 16;
                return line >= c.first && line <= c.last;
            };
            for (int y = 0; y < height; ++y) {
                const double v = (y + 0.5) * texels_per_row;
                const bool want = lights(v - 0.5);
                if (want != lights(v + 0.5)) continue;
                const std::uint32_t got = shown.argb[static_cast<std::size_t>(y) * shown.width + x];
                // AAh in each channel is the grey of attribute 07h.
                const int grey = want ? 0xAA : 0;
                for (int shift : {0, 8, 16}) {
                    EXPECT_NEAR(static_cast<int>(got >> shift & 0xFF), grey, 3)
                        << "scale " << k << ", shape " << int(c.shape.first) << "-"
                        << int(c.shape.last) << ", window row " << y;
                }
                lit += want;
            }
            // A shape that should show must have lit at least one row that was checked, and the
            // hidden one none. Otherwise skipped rows could hide a cursor that is missing.
            EXPECT_EQ(lit > 0, c.first <= c.last) << int(c.shape.first);
        }
    }
}

TEST_F(Window, PushedKeyEventsReachTheProgramAsKeyWords) {
    Rig rig(scale(1));
    ASSERT_TRUE(rig.window);
    // Each entry is a list of events that together give one word: a letter needs its key and its
    // text, and the Alt code four events for 66, which is 42h.
    const std::vector<std::pair<std::vector<SDL_Event>, KeyWord>> table = {
        {{down(SDL_SCANCODE_H, SDLK_h), text("h")}, 0x0068},
        {{down(SDL_SCANCODE_E, SDLK_e, kShift), text("\xC3\x89")}, 0x0090},  // É
        {{down(SDL_SCANCODE_RETURN, SDLK_RETURN)}, 0x1C0D},
        {{down(SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE)}, 0x0E08},
        {{down(SDL_SCANCODE_LEFT, SDLK_LEFT)}, 0x4BE0},
        {{down(SDL_SCANCODE_RIGHT, SDLK_RIGHT, kCtrl)}, 0x74E0},
        {{down(SDL_SCANCODE_END, SDLK_END, kCtrl)}, 0x75E0},
        {{down(SDL_SCANCODE_C, SDLK_c, kCtrl), text("c")}, 0x2E03},
        {{down(SDL_SCANCODE_PAUSE, SDLK_PAUSE, kCtrl)}, 0x0000},
        {{down(SDL_SCANCODE_F2, SDLK_F2, kShift)}, 0x5500},
        {{down(SDL_SCANCODE_LALT, SDLK_LALT, kAlt), down(SDL_SCANCODE_KP_6, SDLK_KP_6, kAlt),
          down(SDL_SCANCODE_KP_6, SDLK_KP_6, kAlt), up(SDL_SCANCODE_LALT, SDLK_LALT)},
         0x0042},
    };
    // Everything is queued before the program starts. Eleven words fit in the keyboard buffer of
    // 31 keys, so the order is tested here and not the overflow.
    for (const auto& [events, word] : table) {
        for (const SDL_Event& event : events) push(event);
    }
    std::vector<KeyWord> got;
    rig.run([&](Runtime& rt) {
        // One read per entry. A word too many, such as the c that follows Ctrl-C as text, would
        // shift the later ones and show up as a mismatch there.
        for (std::size_t i = 0; i < table.size(); ++i) got.push_back(rt.machine.read_key(true));
    });
    ASSERT_EQ(got.size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(got[i], table[i].second) << "key " << i;
    }
}

// A long insertion (an input method's commit, dictation) comes as text events
// of up to 31 bytes each, faster than the PC's buffer of 31 keys takes them.
TEST_F(Window, ALongInsertionReachesTheProgramWhole) {
    Rig rig(scale(1));
    ASSERT_TRUE(rig.window);
    const std::string name = "Bartholomew Maximilian Fitzgerald-Wolfenstein the Magnific";
    // The length matters: 58 is more than one text event holds and more than the buffer takes at
    // once, so some keys have to wait in the window until there is room.
    ASSERT_EQ(name.size(), 58u);
    // Cuts the name into 31 and 27 bytes. It is plain ASCII, so no character is split between two
    // events.
    for (std::size_t at = 0; at < name.size(); at += 31) push(text(name.substr(at, 31).c_str()));
    std::string got;
    rig.run([&](Runtime& rt) {
        // The keys go in as the program takes them; more idles than needed.
        for (int round = 0; round < 20 && got.size() < name.size(); ++round) {
            // Idling is what moves waiting text into the buffer, and emptying the buffer makes
            // room for the next part. The limit on the rounds lets lost keys end in a failed
            // comparison and not in an endless loop.
            rig.window->idle(rt.machine, 10);
            while (!rt.machine.keyboard.empty()) {
                // Taking a key gives an optional, which is read directly because the loop has just
                // seen that the buffer is not empty.
                got += static_cast<char>(key_char(*rt.machine.keyboard.take(true)));
            }
        }
    });
    EXPECT_EQ(got, name);
}

// Overlong forms of U+0000 and U+0003 would be Ctrl-Break and Ctrl-C.
TEST_F(Window, IllFormedTextTypesNothingAndBreaksNothing) {
    Rig rig(scale(1));
    ASSERT_TRUE(rig.window);
    // The third piece is the overlong U+0003 and the fourth begins with F8h, which UTF-8 does not
    // allow as a first byte. The good letters stand after bad pieces, so they also show that the
    // text following an error is still taken.
    for (const char* piece : {"\xC0\x80", "B", "\xE0\x80\x83", "\xF8\x80\x80\x80", "b"}) {
        push(text(piece));
    }
    std::vector<KeyWord> got;
    const int status = rig.run([&](Runtime& rt) {
        for (int i = 0; i < 2; ++i) got.push_back(rt.machine.read_key(true));
    });
    // Had an overlong form been decoded, its Ctrl-Break or Ctrl-C could have ended the program
    // before both keys were read.
    EXPECT_EQ(status, 0);
    EXPECT_EQ(got, (std::vector<KeyWord>{0x0042, 0x0062}));
}

TEST_F(Window, HotkeysActInsteadOfReachingTheProgram) {
    const fs::path dir = fresh_dir("window-shots");
    Options options = scale(1);
    options.capture_dir = dir;
    Rig rig(options);
    ASSERT_TRUE(rig.window);
    // The hotkeys are queued ahead of the letter, so by the time the program has its key they have
    // all been acted on. Ctrl+F5 comes twice to see the second picture get a number of its own.
    push(down(SDL_SCANCODE_F8, SDLK_F8, kCtrl));
    push(down(SDL_SCANCODE_RETURN, SDLK_RETURN, kAlt));
    push(down(SDL_SCANCODE_F5, SDLK_F5, kCtrl));
    push(down(SDL_SCANCODE_F5, SDLK_F5, kCtrl));
    push(down(SDL_SCANCODE_Y, SDLK_y));
    push(text("y"));
    KeyWord key = 0;
    rig.run([&](Runtime& rt) { key = rt.machine.read_key(true); });
    // The first word the program reads is the y: none of the four hotkeys left one in front of it.
    EXPECT_EQ(key, 0x0079);
    EXPECT_TRUE(SDL_GetWindowFlags(rig.window->sdl_window()) & SDL_WINDOW_FULLSCREEN);
    EXPECT_TRUE(rig.window->muted());
    EXPECT_NE(rig.window->title().find("muted"), std::string::npos);
    rig.window->sound_unavailable("no device");
    // Missing sound is told in the title even though the window is muted at this point.
    EXPECT_NE(rig.window->title().find("(no sound)"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir / "screenshot-001.png"));
    EXPECT_TRUE(fs::exists(dir / "screenshot-002.png"));
    fs::remove_all(dir);
}

TEST_F(Window, WithoutACaptureFolderAScreenshotGoesToThePicturesFolderAndTheTitleNamesIt) {
    const fs::path pictures = fresh_dir("window-pictures");
    ::setenv("XDG_PICTURES_DIR", pictures.c_str(), 1);
    Rig rig(scale(1));
    ASSERT_TRUE(rig.window);
    // The letter after the hotkey gives the program something to read, so its run ends once the
    // screenshot has been taken.
    push(down(SDL_SCANCODE_F5, SDLK_F5, kCtrl));
    push(down(SDL_SCANCODE_Y, SDLK_y));
    push(text("y"));
    rig.run([&](Runtime& rt) { rt.machine.read_key(true); });
    ::unsetenv("XDG_PICTURES_DIR");
    const fs::path shot = pictures / "screenshot-001.png";
    EXPECT_TRUE(fs::exists(shot));
    EXPECT_EQ(rig.window->title(), "JIBESTER: screenshot saved as " + shot.string());
    // The screen at its own size, as captures are: 720x400 in text mode.
    std::ifstream png(shot, std::ios::binary);
    // A PNG begins with 8 bytes of signature, then the length and the name of its first chunk, 4
    // bytes each. The width therefore lies at 16 and the height at 20, and 24 bytes are enough.
    char header[24] = {};
    png.read(header, sizeof header);
    // PNG numbers have their highest byte first. Each char becomes unsigned before it is shifted,
    // since a negative one would set all the bits above it.
    const auto be32 = [&](int at) {
        return (std::uint8_t(header[at]) << 24) | (std::uint8_t(header[at + 1]) << 16) |
               (std::uint8_t(header[at + 2]) << 8) | std::uint8_t(header[at + 3]);
    };
    EXPECT_EQ(be32(16), 720);
    EXPECT_EQ(be32(20), 400);
    fs::remove_all(pictures);
}

// In full screen the end shows on the screen itself, and the cursor stops.
TEST_F(Window, InFullScreenTheEndShowsInABarBelowThePictureAndTheCursorIsGone) {
    Options options;
    options.fullscreen = true;
    Rig rig(options);
    ASSERT_TRUE(rig.window);
    Video& video = rig.machine->video;
    std::uint8_t* cells = video.text_buffer();
    for (int i = 0; i < 80 * 25; ++i) {
        cells[2 * i] = ' ';
        cells[2 * i + 1] = 0x07;
    }
    video.set_cursor_position(3, 10);
    video.set_cursor_shape({0, 7});  // a whole block, lit in its on phase
    video.mark_written();
    // The sums run over all the frames shown after the end. One lit pixel of the cursor in a
    // single frame is enough to make the first of them differ from 0.
    long lit_in_picture = 0, bar = 0, text = 0;
    int width = 0, height = 0;
    // Called as each frame is shown, while program_ended still waits for its key. The frames have
    // to be read here, because the call returns after the last of them.
    rig.window->on_present = [&] {
        SDL_Surface* surface = SDL_GetWindowSurface(rig.window->sdl_window());
        ASSERT_TRUE(surface);
        width = surface->w;
        height = surface->h;
        // The same layout function the window uses, so the bar is looked for where it belongs at
        // whatever size the offscreen screen has.
        const EndBarLayout layout = end_bar_layout(width, height, 44);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                std::uint32_t pixel = 0;
                // Converts one pixel at a time from the surface's own format, whose order and size
                // of bytes are not known beforehand.
                SDL_ConvertPixels(1, 1, surface->format->format,
                                  static_cast<std::uint8_t*>(surface->pixels) + y * surface->pitch +
                                      x * surface->format->BytesPerPixel,
                                  surface->pitch, SDL_PIXELFORMAT_ARGB8888, &pixel, 4);
                // A surface without an alpha channel and one with it should compare alike, so the
                // top byte is cleared.
                pixel &= 0xFFFFFF;
                if (y >= layout.bar.y) {
                    bar += pixel == 0x404040;
                    text += pixel == 0xFFFFFF;
                } else {
                    // The cells are blank and the cursor should have stopped, so the picture and
                    // its border must be black throughout.
                    lit_in_picture += pixel != 0;
                }
            }
        }
    };
    // Long enough for the cursor's blink to come round more than once.
    std::thread presser([] {
        // SDL_PushEvent may be called from another thread, which is how a key can come while the
        // main thread waits in program_ended.
        SDL_Delay(700);
        SDL_Event event = down(SDL_SCANCODE_SPACE, SDLK_SPACE);
        SDL_PushEvent(&event);
    });
    rig.window->program_ended(*rig.machine, false);
    presser.join();
    EXPECT_TRUE(SDL_GetWindowFlags(rig.window->sdl_window()) & SDL_WINDOW_FULLSCREEN);
    EXPECT_GT(width, 0);
    EXPECT_EQ(lit_in_picture, 0);
    EXPECT_GT(bar, 1000);
    EXPECT_GT(text, 100);
}

TEST_F(Window, ClosingTheWindowEndsTheProgramWithStatusZero) {
    Rig rig(scale(1));
    ASSERT_TRUE(rig.window);
    // What SDL sends when the last window is closed. It is queued before the run, so the program's
    // first wait meets it.
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    push(quit);
    bool returned = false;
    const int status = rig.run([&](Runtime& rt) {
        rt.machine.read_key(true);
        // Not reached: the wait for a key leaves the program by an exception, so the code after it
        // does not run although the status is 0.
        returned = true;
    });
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(returned);
    // Later waits end at once, and the end does not wait for a key.
    EXPECT_THROW(rig.window->idle(*rig.machine, 0), PowerOff);
    // False asks for the wait after the end, yet no key is pushed. It has to return because the
    // window is already closed; otherwise the test would hang here.
    rig.window->program_ended(*rig.machine, false);
}

TEST_F(Window, AfterTheEndTheWindowWaitsForAKeyUnlessThePauseTookOne) {
    Rig rig(scale(1));
    ASSERT_TRUE(rig.window);
    rig.window->program_ended(*rig.machine, true);  // returns at once: no key is pushed
    EXPECT_EQ(rig.window->title(), "JIBESTER");

    // A key pressed before the end, and a lone modifier, do not close it.
    push(down(SDL_SCANCODE_A, SDLK_a));
    std::thread presser([] {
        // The delay lets the wait begin first. Shift comes before Space to see that a lone
        // modifier is passed over, and Space is the key that ends the wait.
        SDL_Delay(100);
        SDL_Event event = down(SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, kShift);
        SDL_PushEvent(&event);
        event = down(SDL_SCANCODE_SPACE, SDLK_SPACE);
        SDL_PushEvent(&event);
    });
    std::string title;
    // The title is noted while the window waits, from the last frame shown then.
    rig.window->on_present = [&] { title = rig.window->title(); };
    rig.window->program_ended(*rig.machine, false);
    presser.join();
    EXPECT_NE(title.find("ended"), std::string::npos) << title;
}

TEST(WindowProgram, WithoutADisplayTheWindowFailsAtOnce) {
    // The child process inherits this environment. The variable for the video driver goes too,
    // because the offscreen driver would open a window without any display.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) ::unsetenv(name);
    const auto done = testing::run_binary({"--window", "--fast"});
    EXPECT_EQ(done.status, 1);
    EXPECT_NE(done.err.find("no display"), std::string::npos) << done.err;
}

TEST(WindowProgram, StandardInputIsRedirectedOnlyWhenItIsAPipeOrAFile) {
    int pipe_ends[2], sockets[2], master = -1, slave = -1;
    ASSERT_EQ(::pipe(pipe_ends), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const fs::path file = fresh_dir("stdin-file");
    { std::ofstream(file) << "25\r"; }
    // The writer above was closed at the end of its own block, so the text is in the file before
    // it is opened here.
    const int regular = ::open(file.c_str(), O_RDONLY);
    const int null = ::open("/dev/null", O_RDONLY);
    const struct {
        const char* what;
        // Descriptor 1000 is not open in the test, which makes it the case in which asking for the
        // kind of file fails. That must count as not redirected.
        int fd;
        bool redirected;
    } cases[] = {
        {"a pipe", pipe_ends[0], true}, {"a regular file", regular, true},
        {"/dev/null", null, false},     {"a socket", sockets[0], false},
        {"a terminal", slave, false},   {"a closed descriptor", 1000, false},
    };
    for (const auto& c : cases) EXPECT_EQ(stdin_counts_as_redirected(c.fd), c.redirected) << c.what;
    for (int fd :
         {pipe_ends[0], pipe_ends[1], sockets[0], sockets[1], master, slave, regular, null})
        ::close(fd);
    fs::remove(file);
}

// A display number with no server behind it.
std::string display_without_server() {
    // Starts high, where displays are seldom numbered, and goes up to the first number with
    // neither a socket nor a lock file. A lock alone also rules a number out, since a server may
    // be about to open its socket.
    for (int n = 250;; ++n) {
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        if (!fs::exists(socket) && !fs::exists(lock)) return ":" + std::to_string(n);
    }
}

TEST(WindowProgram, ADisplayWithoutAServerFailsAtOnceAndTheDefaultTakesTheTerminal) {
    for (const char* name : {"WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) ::unsetenv(name);
    const std::string display = display_without_server();
    ::setenv("DISPLAY", display.c_str(), 1);
    // The steady clock is not moved by changes to the system's time, which could otherwise make
    // the limit fail.
    const auto start = std::chrono::steady_clock::now();
    const auto done = testing::run_binary({"--window", "--fast", "--mute"});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(done.status, 1);
    // At once: well before the 2 s a server that takes the connection and
    // never answers is given, even under a sanitizer.
    EXPECT_LT(took, std::chrono::milliseconds(1900));
    EXPECT_NE(done.err.find("no display server answers (DISPLAY=" + display + ")"),
              std::string::npos)
        << done.err;

    // The same display, but without --window: the program is then free to fall back, and it needs
    // a pseudoterminal to find a terminal there. Its first question on that terminal shows that it
    // did.
    testing::PtyProgram program({JIBESTER_BINARY, "--fast", "--mute"});
    EXPECT_TRUE(program.read_until("how old are you?", std::chrono::seconds(10)))
        << program.received();
}

TEST(WindowProgram, AStopSignalEndsTheWindowedProgramWithItsStatus) {
    ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    ::setenv("SDL_RENDER_DRIVER", "software", 1);  // as the window would choose here
    // Carries the child's standard error to the test, which needs the message as well as the
    // status.
    int err[2];
    ASSERT_EQ(::pipe(err), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(err[1], 2);
        ::close(err[0]);
        ::close(err[1]);
        // Strings of the child's own, because execv takes pointers to characters that are not
        // const.
        std::string program = JIBESTER_BINARY;
        std::string window = "--window", mute = "--mute";
        char* argv[] = {program.data(), window.data(), mute.data(), nullptr};
        ::execv(program.c_str(), argv);
        ::_exit(127);
    }
    ::close(err[1]);
    // The title is playing in real time, waiting in the window.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(pid, SIGTERM);
    // Reads until the pipe has no writer left. The parent has closed its copy of that end, so this
    // returns when the child is gone; with the copy still open it would wait for ever.
    const std::string message = testing::read_all(err[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The signal must be handled and turned into an ordinary exit. A child killed by it would fail
    // here, before its status is looked at.
    ASSERT_TRUE(WIFEXITED(status)) << message;
    // The shell's convention for a signal: 128 + 15 = 143. A failed execv would give 127 and be
    // told apart.
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM) << message;
    EXPECT_NE(message.find("stopped by signal"), std::string::npos) << message;
}

TEST(WindowProgram, HelpListsTheWindowsKeys) {
    const auto help = testing::run_binary({"--help"});
    // Searched for as the help prints them, so a changed wording or spacing there has to be
    // changed here too.
    for (const char* key : {"Alt+Enter, F11", "Ctrl+F5", "Ctrl+F8"}) {
        EXPECT_NE(help.out.find(key), std::string::npos) << key;
    }
}

}  // namespace
}  // namespace jibester
