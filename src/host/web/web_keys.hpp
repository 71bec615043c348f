#pragma once
// The page's keyboard: the browser's key events (KeyboardEvent.code for the
// key's place, .key for what the layout makes of it) and the text of the
// on-screen keyboard become PC key words, the way the PC's firmware builds
// them from the keys it sees.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "machine/keyboard.hpp"

namespace jibester::web {

// One keydown or keyup as the browser reports it.
struct BrowserKey {
    std::string_view code;  // "KeyA", "ArrowLeft", "Numpad4", "F1", ...
    std::string_view key;   // "a", "A", "Enter", "End", "Dead", ...
    bool shift = false, ctrl = false, alt = false;
    bool alt_graph = false;  // the layout's AltGr is held: .key is its character
    bool repeat = false;
};

// What some events mean to the program.
struct KeyInput {
    std::vector<KeyWord> keys;  // in the order they were typed
    int refused = 0;            // characters with no code-page-437 form
};

// The key word of a key pressed that types no text: Enter, Backspace, Tab,
// Esc, the cursor and editing keys, the F-keys, and keys with Ctrl or Alt.
// Nothing for a key that types text (its character is taken from .key) and
// for keys the PC gives no key word. Letters follow the layout (.key), so
// Ctrl-C is where the person's C is; other keys their place (.code), as the
// PC's scan codes do. With `enhanced`, the grey cursor keys have character E0h.
std::optional<KeyWord> key_word_for(const BrowserKey& key, bool enhanced);

// Follows the key events of the page: Alt with keypad digits composes a
// character code that is sent when Alt is let go.
class KeyTranslator {
public:
    void set_enhanced(bool enhanced) { enhanced_ = enhanced; }

    void key_down(const BrowserKey& key, KeyInput& out);
    void key_up(const BrowserKey& key, KeyInput& out);
    // Text that came without a key of its own (an on-screen keyboard, an input
    // method), in UTF-8.
    void text(std::string_view utf8, KeyInput& out);
    // Forgets a code being composed (the page lost the keyboard).
    void reset() { composed_.reset(); }

private:
    bool enhanced_ = true;
    std::optional<int> composed_;
};

}  // namespace jibester::web
