#pragma once
// The window's keyboard: SDL key and text events become PC key words, the way
// the PC's firmware builds them from the keys it sees, and the front end's own
// hotkeys are picked out first.

#include <SDL.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "machine/keyboard.hpp"

namespace jibester {

enum class Hotkey { none, fullscreen, screenshot, video, mute };

// The hotkey a key press stands for: Alt+Enter and F11 (fullscreen), Ctrl+F5
// (screenshot), Ctrl+F7 (a video started or stopped), Ctrl+F8 (mute).
Hotkey hotkey_for(SDL_Scancode scancode, std::uint16_t mod);

// The key word of a key pressed with the modifiers `mod`, for keys whose key
// word does not come from text input: Enter, Backspace, Tab, Esc, the cursor
// and editing keys, the F-keys, and any key with Ctrl or Alt. Nothing for keys
// that type text (their text comes as SDL_TEXTINPUT) and for keys the PC
// gives no key word. Letters are taken from the layout (`keycode`), so Ctrl-C
// is where the person's C is; other keys by their place (`scancode`), as the
// PC's own scan codes are. With `enhanced`, the grey cursor keys have
// character E0h.
std::optional<KeyWord> key_word_for(SDL_Scancode scancode, SDL_Keycode keycode, std::uint16_t mod,
                                    bool enhanced);

// What a batch of SDL events means to the front end.
struct KeyInput {
    std::vector<KeyWord> keys;  // in the order they were typed
    int refused = 0;            // characters with no code-page-437 form
    Hotkey hotkey = Hotkey::none;
};

// Follows the key and text events of one window: the modifiers held, Alt with
// keypad digits (a character code, sent when Alt is let go), and Right Alt as
// AltGr on layouts where it types characters.
class KeyTranslator {
public:
    void set_enhanced(bool enhanced) { enhanced_ = enhanced; }

    // Takes SDL_KEYDOWN, SDL_KEYUP and SDL_TEXTINPUT; other events are ignored.
    void take(const SDL_Event& event, KeyInput& out);
    // After the last event that is waiting: a Right-Alt key held back in case
    // its text follows goes out as an Alt key.
    void end_batch(KeyInput& out);
    // Forgets what is held and composed (the window lost the keyboard).
    void reset();

private:
    void key_down(const SDL_Keysym& key, bool repeat, KeyInput& out);
    void key_up(const SDL_Keysym& key, KeyInput& out);
    void text(const char* utf8, KeyInput& out);

    bool enhanced_ = true;
    std::uint16_t mod_ = 0;  // as of the last key event
    std::optional<int> composed_;
    // A Right-Alt key whose text, if any, tells whether it was AltGr.
    struct HeldAlt {
        KeyWord word;
        SDL_Keycode keycode;
    };
    std::optional<HeldAlt> held_alt_;
};

}  // namespace jibester
