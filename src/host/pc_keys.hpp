#pragma once
// The PC keyboard's keys by their place, and the key words its firmware makes
// of them with Shift, Ctrl and Alt held. Every front end that sees key presses
// (SDL's scan codes, a browser's key codes) names the key and asks here.

#include <cstdint>
#include <optional>

#include "machine/keyboard.hpp"

namespace jibester {

enum class PcKey : std::uint8_t {
    other,  // a letter, a modifier, or a key the PC lacks
    // The grey cursor and editing keys.
    insert,
    home,
    page_up,
    delete_key,
    end,
    page_down,
    right,
    left,
    down,
    up,
    // The keypad's keys, which type digits with Num Lock.
    pad_0,
    pad_1,
    pad_2,
    pad_3,
    pad_4,
    pad_5,
    pad_6,
    pad_7,
    pad_8,
    pad_9,
    pad_decimal,
    enter,
    backspace,
    tab,
    escape,
    print_screen,
    space,
    // The typing area's keys that are not letters.
    digit_1,
    digit_2,
    digit_3,
    digit_4,
    digit_5,
    digit_6,
    digit_7,
    digit_8,
    digit_9,
    digit_0,
    minus,
    equals,
    bracket_left,
    bracket_right,
    semicolon,
    quote,
    backquote,
    backslash,
    comma,
    period,
    slash,
    f1,
    f2,
    f3,
    f4,
    f5,
    f6,
    f7,
    f8,
    f9,
    f10,
    f11,
    f12,
};

struct HeldModifiers {
    bool shift = false, ctrl = false, alt = false;
};

// The key word of `key` pressed with `held`, for what types no text of its
// own: Enter, Backspace, Tab, Esc, the cursor and editing keys (the keypad's
// only when it is not typing digits, which the caller tells), F1-F12, and
// keys with Ctrl or Alt. `letter` is the letter (A-Z) the person's layout
// puts on the key, so that Ctrl-C is where the person's C is. Nothing for a
// key that types text and for what the PC gives no key word. With `enhanced`,
// the grey cursor keys have character E0h.
std::optional<KeyWord> pc_key_word(PcKey key, std::optional<char> letter, HeldModifiers held,
                                   bool enhanced);

// The digit of a keypad key, for Alt with keypad digits; nothing elsewhere.
std::optional<int> keypad_digit(PcKey key);
bool on_keypad(PcKey key);
// Whether Alt with this key makes a key word (a letter or a typing key).
bool alt_makes_key(PcKey key, std::optional<char> letter);

}  // namespace jibester
