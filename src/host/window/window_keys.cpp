/*
 * Turns SDL key and text events into the machine's key words and the window's own hotkeys. A key
 * press is tried first as a hotkey, then as a digit of an Alt+keypad code, then as a key word; a
 * press that gives no word is left to the text event that follows it, whose characters are
 * converted to code page 437. The translator carries state between events: the last modifiers, the
 * code being composed and a right-Alt key held until its text is known. Events must therefore be
 * taken in the order they came, and end_batch must follow the last of them, or a held key stays
 * unsent.
 */
#include "host/window/window_keys.hpp"

#include "host/cp437.hpp"
#include "host/pc_keys.hpp"
#include "input/keys.hpp"

namespace jibester {

namespace {

constexpr std::uint16_t kShift = KMOD_SHIFT;
constexpr std::uint16_t kCtrl = KMOD_CTRL;
constexpr std::uint16_t kAlt = KMOD_ALT;

// The letter a key shows in the person's layout, or by its place when the
// layout gives no Latin letter there.
std::optional<char> letter_of(SDL_Scancode scancode, SDL_Keycode keycode) {
    // SDL key codes for letters are lower-case ASCII, so the result is a capital whatever Shift
    // says. The layout wins over the place: on a French keyboard the key at the place of Q gives
    // 'A'.
    if (keycode >= SDLK_a && keycode <= SDLK_z) return static_cast<char>('A' + (keycode - SDLK_a));
    if (keycode < 0x80 && keycode > 0x20) return std::nullopt;  // a layout's own punctuation
    // Reached by key codes from 0x80 up, such as a Cyrillic letter: the key at the place of A then
    // still counts as 'A', so Alt and Ctrl combinations work in such layouts.
    if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z) {
        return static_cast<char>('A' + (scancode - SDL_SCANCODE_A));
    }
    return std::nullopt;
}

// The PC's key at the place of each SDL scan code that is not a letter.
struct KeyPlace {
    SDL_Scancode scancode;
    PcKey key;
};

constexpr KeyPlace kKeyPlaces[] = {
    {SDL_SCANCODE_INSERT, PcKey::insert},
    {SDL_SCANCODE_HOME, PcKey::home},
    {SDL_SCANCODE_PAGEUP, PcKey::page_up},
    {SDL_SCANCODE_DELETE, PcKey::delete_key},
    {SDL_SCANCODE_END, PcKey::end},
    {SDL_SCANCODE_PAGEDOWN, PcKey::page_down},
    {SDL_SCANCODE_RIGHT, PcKey::right},
    {SDL_SCANCODE_LEFT, PcKey::left},
    {SDL_SCANCODE_DOWN, PcKey::down},
    {SDL_SCANCODE_UP, PcKey::up},
    {SDL_SCANCODE_KP_0, PcKey::pad_0},
    {SDL_SCANCODE_KP_1, PcKey::pad_1},
    {SDL_SCANCODE_KP_2, PcKey::pad_2},
    {SDL_SCANCODE_KP_3, PcKey::pad_3},
    {SDL_SCANCODE_KP_4, PcKey::pad_4},
    {SDL_SCANCODE_KP_5, PcKey::pad_5},
    {SDL_SCANCODE_KP_6, PcKey::pad_6},
    {SDL_SCANCODE_KP_7, PcKey::pad_7},
    {SDL_SCANCODE_KP_8, PcKey::pad_8},
    {SDL_SCANCODE_KP_9, PcKey::pad_9},
    {SDL_SCANCODE_KP_PERIOD, PcKey::pad_decimal},
    {SDL_SCANCODE_RETURN, PcKey::enter},
    {SDL_SCANCODE_RETURN2, PcKey::enter},
    {SDL_SCANCODE_KP_ENTER, PcKey::enter},
    {SDL_SCANCODE_BACKSPACE, PcKey::backspace},
    {SDL_SCANCODE_TAB, PcKey::tab},
    {SDL_SCANCODE_ESCAPE, PcKey::escape},
    {SDL_SCANCODE_PRINTSCREEN, PcKey::print_screen},
    {SDL_SCANCODE_SPACE, PcKey::space},
    {SDL_SCANCODE_1, PcKey::digit_1},
    {SDL_SCANCODE_2, PcKey::digit_2},
    {SDL_SCANCODE_3, PcKey::digit_3},
    {SDL_SCANCODE_4, PcKey::digit_4},
    {SDL_SCANCODE_5, PcKey::digit_5},
    {SDL_SCANCODE_6, PcKey::digit_6},
    {SDL_SCANCODE_7, PcKey::digit_7},
    {SDL_SCANCODE_8, PcKey::digit_8},
    {SDL_SCANCODE_9, PcKey::digit_9},
    {SDL_SCANCODE_0, PcKey::digit_0},
    {SDL_SCANCODE_MINUS, PcKey::minus},
    {SDL_SCANCODE_EQUALS, PcKey::equals},
    {SDL_SCANCODE_LEFTBRACKET, PcKey::bracket_left},
    {SDL_SCANCODE_RIGHTBRACKET, PcKey::bracket_right},
    {SDL_SCANCODE_SEMICOLON, PcKey::semicolon},
    {SDL_SCANCODE_APOSTROPHE, PcKey::quote},
    {SDL_SCANCODE_GRAVE, PcKey::backquote},
    {SDL_SCANCODE_BACKSLASH, PcKey::backslash},
    {SDL_SCANCODE_COMMA, PcKey::comma},
    {SDL_SCANCODE_PERIOD, PcKey::period},
    {SDL_SCANCODE_SLASH, PcKey::slash},
    {SDL_SCANCODE_F1, PcKey::f1},
    {SDL_SCANCODE_F2, PcKey::f2},
    {SDL_SCANCODE_F3, PcKey::f3},
    {SDL_SCANCODE_F4, PcKey::f4},
    {SDL_SCANCODE_F5, PcKey::f5},
    {SDL_SCANCODE_F6, PcKey::f6},
    {SDL_SCANCODE_F7, PcKey::f7},
    {SDL_SCANCODE_F8, PcKey::f8},
    {SDL_SCANCODE_F9, PcKey::f9},
    {SDL_SCANCODE_F10, PcKey::f10},
    {SDL_SCANCODE_F11, PcKey::f11},
    {SDL_SCANCODE_F12, PcKey::f12},
};

// Letters are not in the table and come back as `other`, so callers pass letter_of's answer along
// with this one.
PcKey pc_key(SDL_Scancode scancode) {
    for (const KeyPlace& place : kKeyPlaces) {
        if (place.scancode == scancode) return place.key;
    }
    return PcKey::other;
}

bool is_modifier(SDL_Scancode scancode) {
    // Relies on SDL numbering the eight modifier keys, left and right, without a gap.
    return scancode >= SDL_SCANCODE_LCTRL && scancode <= SDL_SCANCODE_RGUI;
}

bool is_lock(SDL_Scancode scancode) {
    return scancode == SDL_SCANCODE_NUMLOCKCLEAR || scancode == SDL_SCANCODE_CAPSLOCK ||
           scancode == SDL_SCANCODE_SCROLLLOCK;
}

// Text events carry printable characters; the control keys come as key presses.
bool is_control(char32_t c) {
    return c < 0x20 || c == 0x7F;
}

bool same_letter(char32_t typed, SDL_Keycode keycode) {
    // Key codes are lower case, so a capital typed with Shift or Caps Lock must be folded before
    // comparing; only ASCII letters are.
    if (typed >= U'A' && typed <= U'Z') typed += U'a' - U'A';
    return static_cast<SDL_Keycode>(typed) == keycode;
}

}  // namespace

// Either side's modifier counts. Shift matters only for F11; the other combinations are taken with
// or without it.
Hotkey hotkey_for(SDL_Scancode scancode, std::uint16_t mod) {
    const bool ctrl = mod & kCtrl, alt = mod & kAlt, shift = mod & kShift;
    if (alt && !ctrl && (scancode == SDL_SCANCODE_RETURN || scancode == SDL_SCANCODE_KP_ENTER)) {
        return Hotkey::fullscreen;
    }
    if (scancode == SDL_SCANCODE_F11 && !ctrl && !alt && !shift) return Hotkey::fullscreen;
    if (ctrl && !alt && scancode == SDL_SCANCODE_F5) return Hotkey::screenshot;
    if (ctrl && !alt && scancode == SDL_SCANCODE_F7) return Hotkey::video;
    if (ctrl && !alt && scancode == SDL_SCANCODE_F8) return Hotkey::mute;
    return Hotkey::none;
}

// An empty result means that the press itself sends nothing; a character it types, if there is
// one, arrives as text.
std::optional<KeyWord> key_word_for(SDL_Scancode scancode, SDL_Keycode keycode, std::uint16_t mod,
                                    bool enhanced) {
    const bool shift = mod & kShift, ctrl = mod & kCtrl, alt = mod & kAlt;
    const bool num_lock = mod & KMOD_NUM;

    // Tested before the table, which has neither key and would make both `other`.
    if (ctrl && (scancode == SDL_SCANCODE_PAUSE || scancode == SDL_SCANCODE_SCROLLLOCK)) {
        return keys::kCtrlBreak;
    }
    // With Num Lock on, keypad 7 is left to the text event, while Shift with it gives Home; with
    // Num Lock off it is the other way round.
    const PcKey key = pc_key(scancode);
    // The keypad types digits, as text, when Num Lock and Shift disagree.
    if (on_keypad(key) && num_lock != shift) return std::nullopt;
    return pc_key_word(key, letter_of(scancode, keycode), {shift, ctrl, alt}, enhanced);
}

void KeyTranslator::take(const SDL_Event& event, KeyInput& out) {
    switch (event.type) {
        case SDL_KEYDOWN:
            key_down(event.key.keysym, event.key.repeat != 0, out);
            break;
        case SDL_KEYUP:
            key_up(event.key.keysym, out);
            break;
        case SDL_TEXTINPUT:
            text(event.text.text, out);
            break;
        default:
            break;
    }
}

// No text followed the held key, so it was a plain Alt key and its word goes out now. Does nothing
// when no key is held.
void KeyTranslator::end_batch(KeyInput& out) {
    if (held_alt_) out.keys.push_back(held_alt_->word);
    held_alt_.reset();
}

// Unlike end_batch, this drops a held key without sending it, along with a half-composed code.
void KeyTranslator::reset() {
    mod_ = 0;
    composed_.reset();
    held_alt_.reset();
}

void KeyTranslator::key_down(const SDL_Keysym& key, bool repeat, KeyInput& out) {
    // A key still held goes out before this one, which keeps the order of typing.
    end_batch(out);
    // Text events carry no modifiers, so text() relies on this copy.
    mod_ = key.mod;
    if (is_modifier(key.scancode)) return;

    if (const Hotkey hotkey = hotkey_for(key.scancode, key.mod); hotkey != Hotkey::none) {
        // Auto-repeat is swallowed, or holding Alt+Enter would keep switching full screen on and
        // off.
        if (!repeat) out.hotkey = hotkey;
        return;
    }
    const bool alt = key.mod & kAlt, ctrl = key.mod & kCtrl;
    if (alt && !ctrl) {
        if (auto digit = keypad_digit(pc_key(key.scancode))) {
            // The code wraps at a byte: 3, 2, 1 gives 3, then 32, then 321 % 256 = 65. Digits
            // count by place, whatever Num Lock says, and a repeat adds none.
            if (!repeat) composed_ = (composed_.value_or(0) * 10 + *digit) % 256;
            return;
        }
    }
    // Any other key spoils a code being composed; the lock keys do not.
    if (!is_lock(key.scancode)) composed_.reset();

    const auto word = key_word_for(key.scancode, key.sym, key.mod, enhanced_);
    if (!word) return;
    // Right Alt alone may be AltGr: whether it types a character shows once
    // the text event that follows the key has come, or has not.
    const bool right_alt_only = (key.mod & KMOD_RALT) && !(key.mod & KMOD_LALT) && !ctrl;
    // The key code is kept with the word so that text() can compare it with the character that
    // arrives. With left Alt the word goes out at once.
    if (right_alt_only && alt_makes_key(pc_key(key.scancode), letter_of(key.scancode, key.sym))) {
        held_alt_ = HeldAlt{*word, key.sym};
        return;
    }
    out.keys.push_back(*word);
}

void KeyTranslator::key_up(const SDL_Keysym& key, KeyInput& out) {
    end_batch(out);
    mod_ = key.mod;
    // The modifiers here are those left after the release, so with both Alt keys down the code
    // waits until the second is let go.
    const bool alt_let_go =
        (key.scancode == SDL_SCANCODE_LALT || key.scancode == SDL_SCANCODE_RALT) &&
        !(key.mod & kAlt);
    // A composed 65 is sent as the character 'A'. The code is cleared even when it is 0, so that
    // the next one starts afresh.
    if (alt_let_go && composed_) {
        // Code 0 would read as Ctrl-Break; the firmware sends nothing for it.
        if (*composed_ != 0)
            out.keys.push_back(keys::character(static_cast<std::uint8_t>(*composed_)));
        composed_.reset();
    }
}

void KeyTranslator::text(const char* utf8, KeyInput& out) {
    const std::string_view text = utf8;
    std::size_t at = 0;
    if (held_alt_) {
        std::size_t peek = 0;
        const char32_t first = text.empty() ? 0 : next_code_point(text, peek);
        // Right Alt+Q that types "q" was an Alt key, and its word replaces the text. On a German
        // layout it types "@", which differs from the key code, so the word is dropped and "@"
        // goes on to the loop below.
        if (same_letter(first, held_alt_->keycode)) {
            end_batch(out);  // Alt with the key's own character: an Alt key after all
            return;
        }
        held_alt_.reset();  // AltGr: the layout's character stands
    } else if (mod_ & (kCtrl | kAlt)) {
        // key_down has already dealt with a press under Ctrl or Alt, and its text would count as a
        // second key.
        return;
    }
    // One event may bring several characters. Each is judged alone, so one that code page 437
    // lacks, such as a Cyrillic letter, adds to `refused` without stopping the rest.
    while (at < text.size()) {
        const char32_t c = next_code_point(text, at);
        if (auto code = is_control(c) ? std::nullopt : unicode_to_cp437(c)) {
            out.keys.push_back(keys::character(*code));
        } else {
            ++out.refused;
        }
    }
}

}  // namespace jibester
